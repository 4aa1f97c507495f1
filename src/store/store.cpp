/*
 * Brings up the Redis client and the MySQL pool, builds the repositories over them and applies the
 * schema migrations. Both connections are tested by the same bounded retry loop, which ends the
 * process when the server never answers, so a caller gets back either a tested connection or, for
 * MySQL only, an error from opening the pool. Store assembly and migration open separate pools:
 * the first with a read time-out and a write guard, the second accepting several statements per
 * query. Neither entry point calls the other.
 */
#include "store/store.hpp"
#include "store/redisstore/redisstore.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "config/config.hpp"
#include "domain/config.hpp"
#include "interfaces/logger/logger.hpp"
#include "platform/migrate/runner.hpp"
#include "platform/mysql/dsn.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::store {

namespace detail_store {

// The loops pause between attempts but not after the last, so 18 attempts mean 17 pauses, or 170 s
// of waiting besides the time the pings take.
constexpr int kAttempts = 18;
constexpr int kPauseSeconds = 10;
constexpr int kUnreachableExitStatus = 102;

// The pause between attempts. Tests shorten it with VD_TEST_RETRY_PAUSE_MS;
// the variable is only looked at when set, and the logged texts keep the
// production figure.
std::chrono::milliseconds retryPause() {
  // An empty value counts as unset. atoll gives 0 for text that does not start with a number, so
  // such a value removes the pause.
  if (const char* v = std::getenv("VD_TEST_RETRY_PAUSE_MS"); v && *v) return std::chrono::milliseconds(std::atoll(v));
  return std::chrono::seconds(kPauseSeconds);
}

std::chrono::milliseconds exitPause() {
  // The explicit type is needed because std::min takes two arguments of one type and these
  // durations differ. The 10 s pause is cut to 1 s; a test pause of 5 ms stays 5 ms.
  return std::min<std::chrono::milliseconds>(retryPause(), std::chrono::seconds(1));
}

[[noreturn]] void stopUnreachable() {
  std::this_thread::sleep_for(exitPause());
  // std::exit does not unwind the stack, so the callers' local pool or client is not destroyed on
  // this path.
  std::exit(kUnreachableExitStatus);
}

std::string valueOr(const std::optional<std::string>& v) { return v.value_or(std::string()); }

}  // namespace detail_store

Result<std::shared_ptr<mysql::Pool>> SetupConnection(std::string_view dataSource, bool multiStatements) {
  std::string text(dataSource);
  // A data source that already has parameters gets "&multiStatements=true".
  if (multiStatements) text = mysql::AppendDataSourceParam(text, "multiStatements=true");
  mysql::PoolOptions options;
  if (!multiStatements) options.read_timeout = kDatabaseAnswerWait;
  auto pool = mysql::Pool::open(text, options);
  // A failure to open is returned at once; only failed pings are retried.
  if (!pool) return std::unexpected(pool.error());
  // The log lines use this form because the data source itself can hold the password.
  const std::string shown = mysql::RedactDataSource(text);
  for (int attempt = 1; attempt <= detail_store::kAttempts; ++attempt) {
    if ((*pool)->ping(std::chrono::seconds(10))) return *pool;
    if (attempt < detail_store::kAttempts) {
      vdlog::Warn("failed to reach database: %s. retrying in %d seconds", shown, detail_store::kPauseSeconds);
      std::this_thread::sleep_for(detail_store::retryPause());
    }
  }
  vdlog::Error("failed to reach database: %s. exiting", shown);
  detail_store::stopUnreachable();
}

std::shared_ptr<redis::Client> NewRedisClient(std::string_view address, std::string_view password) {
  redis::Options opts;
  opts.address = std::string(address);
  opts.password = std::string(password);
  opts.db = 0;
  auto client = std::make_shared<redis::Client>(std::move(opts));
  for (int attempt = 1; attempt <= detail_store::kAttempts; ++attempt) {
    auto pong = client->ping();
    // An empty reply counts as a failed attempt, just like an error.
    if (pong && !pong->empty()) return client;
    if (attempt < detail_store::kAttempts) {
      vdlog::Warn("failed to reach redis at %s. retrying in %d seconds", address, detail_store::kPauseSeconds);
      std::this_thread::sleep_for(detail_store::retryPause());
    }
  }
  vdlog::Error("failed to reach redis at %s. exiting", address);
  detail_store::stopUnreachable();
}

Result<Store> NewNewStore(const domain::ServerConfig& cfg) {
  Store s;
  s.redis = NewRedisClient(detail_store::valueOr(cfg.RedisSettings.Address),
                           detail_store::valueOr(cfg.RedisSettings.Password));
  s.Auth = redisstore::NewRedisRepository(s.redis);
  const std::string driver = detail_store::valueOr(cfg.SqlSettings.DriverName);
  // This check comes after the Redis connection, so a wrong driver name is reported only once
  // Redis has answered. An unset name arrives here as empty text and is refused too.
  if (driver != "mysql")
    return std::unexpected(Error{"unsupported database driver \"" + driver + "\": only \"mysql\" is supported", 0});
  auto pool = SetupConnection(detail_store::valueOr(cfg.SqlSettings.DataSource), false);
  if (!pool) return std::unexpected(pool.error());
  s.db = *pool;
  // A write that stamps rows peers pull by cursor outside a publishing write
  // is named on standard error (refused where the tests ask for it).
  const char* strict = std::getenv("VD_TEST_STRICT_PUBLISHING");
  // Any non-empty value turns strict mode on, even "0".
  s.db->guard(sqlstore::PublishingGuard(strict != nullptr && *strict != '\0'));
  sqlstore::FillRepositories(s);
  return s;
}

Result<void> migrateUp(const config::ConfigStore& cfg) { return migrateUp(*cfg.Get()); }

Result<void> migrateUp(const domain::ServerConfig& cfg) {
  const interfaces::logger::Logger log = interfaces::logger::NewLogger();
  std::error_code ec;
  std::filesystem::path wd = std::filesystem::current_path(ec);
  if (ec) {
    vdlog::plain::Printf("Error getting working dir: %s\n", ec.message());
    wd.clear();
  }
  // Another driver is a success with nothing migrated here, whereas NewNewStore refuses it.
  if (cfg.SqlSettings.DriverName.value_or("") != "mysql") return {};

  auto pool = SetupConnection(detail_store::valueOr(cfg.SqlSettings.DataSource), true);
  if (!pool) {
    log.Error(pool.error().message);
    return std::unexpected(pool.error());
  }
  auto runner = migrate::Runner::New(*pool, "file://" + wd.string() + "/migrations");
  if (!runner) {
    log.Error(runner.error().message);
    return std::unexpected(runner.error());
  }
  std::uint64_t before = 0;
  // A failed or absent version read leaves 0. The two versions only decide whether the update is
  // logged: 0 then 7 logs it, 7 then 7 does not.
  if (auto v = runner->version(); v && *v) before = (*v)->version;
  auto up = runner->up();
  if (!up) {
    log.Error(up.error().message);
    return std::unexpected(up.error());
  }
  std::uint64_t after = 0;
  if (auto v = runner->version(); v && *v) after = (*v)->version;
  if (after > before) log.Info("%s", "database version updated");
  return {};
}

}  // namespace vd::store
