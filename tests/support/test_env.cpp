/*
 * Gives integration tests the database and Redis coordinates they connect to, read from
 * environment variables, and a gtest environment that creates the database and later drops it. One
 * random id, drawn once per process, goes into the database name, the Redis key prefix and the
 * scratch folder, so concurrent binaries stay apart.
 */
#include "support/test_env.hpp"

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/mysql/pool.hpp"

namespace vd::testing {

namespace detail_test_env {

// The fallback covers only an unset variable; one set to an empty string comes back empty.
std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// 64 random bits print as 16 hex digits, which with the terminating zero fill the 17 bytes.
const std::string& runId() {
  static const std::string id = [] {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
    return std::string(buf);
  }();
  return id;
}

std::string serverPart() {
  return env("VD_TEST_DB_USER") + ":" + env("VD_TEST_DB_PASSWORD") + "@tcp(" + env("VD_TEST_DB_HOST", "127.0.0.1") +
         ":" + env("VD_TEST_DB_PORT", "3306") + ")/";
}

class DatabaseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // FAIL returns from here, leaving created_ false, so TearDown does not use the null pool.
    if (std::getenv("VD_TEST_DB_HOST") == nullptr || std::getenv("VD_TEST_DB_PORT") == nullptr)
      FAIL() << "VD_TEST_DB_HOST/VD_TEST_DB_PORT are not set; run the tests through scripts/test";
    // Opened without a current database, since the one named by databaseName() does not exist yet.
    auto pool = mysql::Pool::open(serverDataSource());
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    pool_ = *pool;
    // The name is made here, never taken from input.
    auto r = pool_->exec("CREATE DATABASE `" + databaseName() + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    created_ = true;
  }

  void TearDown() override {
    // Setting VD_TEST_KEEP_DB to any value, even an empty one, leaves the database in place.
    if (created_ && std::getenv("VD_TEST_KEEP_DB") == nullptr) {
      auto r = pool_->exec("DROP DATABASE IF EXISTS `" + databaseName() + "`");
      EXPECT_TRUE(r.has_value()) << r.error().message;
    }
    pool_.reset();
  }

 private:
  std::shared_ptr<mysql::Pool> pool_;
  bool created_ = false;
};

}  // namespace detail_test_env

::testing::Environment* makeDatabaseEnvironment() { return new detail_test_env::DatabaseEnvironment(); }

const std::string& databaseName() {
  static const std::string name = "vdtest_" + detail_test_env::runId();
  return name;
}

std::string dataSource() { return detail_test_env::serverPart() + databaseName(); }

std::string serverDataSource() { return detail_test_env::serverPart(); }

std::string redisAddress() { return detail_test_env::env("VD_TEST_REDIS_ADDR", "127.0.0.1:6379"); }

std::string redisPassword() { return detail_test_env::env("VD_TEST_REDIS_PASSWORD"); }

const std::string& redisKeyPrefix() {
  static const std::string prefix = "vdtest_" + detail_test_env::runId() + ":";
  return prefix;
}

std::string tmpDir() {
  std::string base = detail_test_env::env("VD_TEST_TMP");
  // Here an empty variable counts as unset.
  if (base.empty()) base = std::filesystem::temp_directory_path().string();
  std::filesystem::path dir = std::filesystem::path(base) / ("vdtest_" + detail_test_env::runId());
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace vd::testing
