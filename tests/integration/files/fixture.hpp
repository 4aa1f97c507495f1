/*
 * Provides the environment that the tests of this binary share: a running server, direct access to
 * its database, and helpers that put users and files where the server finds them. It is built on
 * the first call of Env::get() and lives until the process exits, so rows and files of one test
 * stay visible to the next. The insert helpers report a failure to gtest but still return an id,
 * so a test can go on with an id that has no row.
 */
#pragma once

// One server process over this binary's database, an in-process App and API
// over the same database for calling uploadFile/deleteFile directly, and
// helpers to make users and sign in.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "api/api.hpp"
#include "platform/mysql/pool.hpp"
#include "store/redisstore/redisstore.hpp"
#include "store/sqlstore/files.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "support/app.hpp"
#include "support/http_client.hpp"
#include "support/seed.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"
#include "utils/id.hpp"
#include "utils/password_hash.hpp"

namespace integration_files {

using vd::testing::seed;

namespace files_test {

using vd::testing::HttpClient;
using vd::testing::HttpResponse;

// Whole seconds since the Unix epoch, the unit in which the tests write their time columns.
inline std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class Env {
 public:
  // The static local is constructed once, on the first call, even with several threads. If the
  // constructor throws, it counts as not built and the next call tries again.
  static Env& get() {
    static Env env;
    return env;
  }

  vd::mysql::Pool& db() { return *store_.db; }
  std::shared_ptr<vd::mysql::Pool> dbPtr() { return store_.db; }
  vd::api::API& api() { return *api_; }
  // An area's operations, by its class (with that area's header).
  template <class Area>
  Area& operations() {
    return vd::testing::operations<Area>(*app_);
  }
  // Each call gives a new client without a session; signedIn() is the way to one that has it.
  HttpClient client() const { return HttpClient("127.0.0.1", static_cast<std::uint16_t>(port_)); }
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_->path(); }

  std::string addUser(const std::string& email, const std::string& role, const std::string& password = "pw") {
    const std::string id = vd::utils::NewID();
    // 4 is the lowest cost bcrypt allows, which keeps the many users of the tests cheap to create.
    const std::string hash = vd::utils::HashPassword(password, 4).value();
    auto r = seed(db(), "users",
                  {{"id", id},
                   {"email", email},
                   {"role", role},
                   {"password", hash},
                   {"storage", email},
                   {"username", email},
                   {"name", "Test"},
                   {"lastname", "User"},
                   {"timezone", R"({"automaticTimezone":"Europe/Helsinki","manualTimezone":"",)"
                                R"("useAutomaticTimezone":"true"})"},
                   {"created", now()}});
    EXPECT_TRUE(r) << r.error().message;
    return id;
  }

  // A signed-in client of a new user with this role.
  HttpClient signedIn(const std::string& role, std::string* user_id = nullptr) {
    // A new id in the address keeps users apart, so a test can sign in as many as it needs.
    std::string email = vd::utils::NewID() + "@example.test";
    std::string id = addUser(email, role);
    if (user_id) *user_id = id;
    HttpClient c = client();
    // The password here must equal the default of addUser(), which signedIn() relies on. The login
    // goes through the server's own route, and the client keeps the cookies it gets for its later
    // requests.
    auto r = c.post("/api/auth/login", R"({"email":")" + email + R"(","password":"pw"})");
    EXPECT_EQ(r.status, 200) << r.body;
    return c;
  }

  // A stored file and its row; returns the id.
  std::string addFile(const std::string& folder, const std::string& name, const std::string& content) {
    std::filesystem::path path = dir() / "data" / folder;
    std::filesystem::create_directories(path);
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the row that points to it exists.
    std::ofstream(path / name, std::ios::binary) << content;
    std::string id = vd::utils::NewID();
    // `path` holds the folder and `name` the file within it, the same split that an upload stores.
    // The display name differs from `name`, so a test can tell which of the two an answer used.
    auto r = seed(db(), "file_cache",
                  {{"id", id},
                   {"owner", "owner"},
                   {"path", path.string()},
                   {"name", name},
                   {"displayname", "shown.pdf"},
                   {"size", static_cast<std::int64_t>(content.size())},
                   {"type", "pdf"},
                   {"created_at", now()},
                   {"updated_at", now()}});
    EXPECT_TRUE(r) << r.error().message;
    return id;
  }

 private:
  Env() {
    vd::utils::setBcryptCostForTests(4);
    dir_ = std::make_unique<vd::testing::WorkDir>();
    port_ = vd::testing::freePort();
    server_ = std::make_unique<vd::testing::ServerProcess>(
        dir_->path(), std::vector<std::string>{"start", "--port", std::to_string(port_)});
    // ADD_FAILURE records the server's output but does not leave the constructor, so the rest is
    // still set up and the tests go on to fail one by one.
    if (!server_->waitForPort(port_)) ADD_FAILURE() << server_->err() << server_->out();

    // The order counts: the pool is in the store before the repositories are filled, the Redis
    // client before the repository built on it, and the whole store before the App is made from
    // it.
    store_.db = vd::mysql::Pool::open(vd::testing::dataSource()).value();
    vd::sqlstore::FillRepositories(store_);
    store_.redis = vd::store::NewRedisClient(vd::testing::redisAddress(), vd::testing::redisPassword());
    store_.Auth = vd::redisstore::NewRedisRepository(store_.redis);
    app_ = vd::testing::makeApp(store_);
    vd::testing::setFileCache(*app_, vd::sqlstore::NewFileCacheRepository(store_.db));
    api_ = std::make_unique<vd::api::API>(*app_);
  }

  // Members are destroyed in reverse order, so the API goes before the App it refers to, and the
  // server process before the working directory it was started in.
  std::unique_ptr<vd::testing::WorkDir> dir_;
  std::unique_ptr<vd::testing::ServerProcess> server_;
  int port_ = 0;
  vd::store::Store store_;
  vd::testing::AppPtr app_;
  std::unique_ptr<vd::api::API> api_;
};

}  // namespace files_test

}  // namespace integration_files
