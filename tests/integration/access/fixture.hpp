#pragma once

// One server process over this binary's database (it applies the
// migrations), an in-process App over the same database and Redis for
// calling operations directly, and helpers to make users and sign in.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/request.hpp"
#include "platform/mysql/pool.hpp"
#include "store/redisstore/redisstore.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "support/app.hpp"
#include "support/http_client.hpp"
#include "support/seed.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"
#include "utils/id.hpp"
#include "utils/password_hash.hpp"

namespace integration_access {

using vd::testing::seed;

namespace access_test {

using vd::testing::HttpClient;
using vd::testing::HttpResponse;

inline std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class Env {
 public:
  static Env& get() {
    static Env env;
    return env;
  }

  vd::mysql::Pool& db() { return *store_.db; }
  vd::store::AdministrationStore& admin() { return *store_.Administration; }
  vd::store::Store& store() { return vd::testing::storeOf(*app_); }
  // An area's operations, by its class (with that area's header).
  template <class Area>
  Area& operations() {
    return vd::testing::operations<Area>(*app_);
  }
  HttpClient client() const { return HttpClient("127.0.0.1", static_cast<std::uint16_t>(port_)); }
  const vd::testing::ServerProcess& server() const { return *server_; }

  // Inserts an active user straight into the table (cheap password hash);
  // returns its id.
  std::string addUser(const std::string& email, const std::string& role, const std::string& password = "pw") {
    const std::string id = vd::utils::NewID();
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

  // A stored role inserted with an explicit creation time; returns its id.
  std::string addRole(const std::string& name, const std::string& permissions, std::int64_t created_at = 0,
                      std::int64_t deleted_at = 0) {
    const std::string id = vd::utils::NewID();
    if (created_at == 0) created_at = now();
    auto r = seed(db(), "roles",
                  {{"id", id},
                   {"name", name},
                   {"display_name", name},
                   {"permissions", permissions},
                   {"created_at", created_at},
                   {"updated_at", created_at},
                   {"deleted_at", deleted_at}});
    EXPECT_TRUE(r) << r.error().message;
    return id;
  }

  // Signs in over HTTP; the client keeps the cookies.
  static HttpResponse signIn(HttpClient& c, const std::string& email, const std::string& password = "pw",
                             const std::string& code = "") {
    std::string body = R"({"email":")" + email + R"(","password":")" + password + R"(")";
    if (!code.empty()) body += R"(,"token":")" + code + R"(")";
    body += "}";
    return c.post("/api/auth/login", body);
  }

  // A POST with the session's CSRF header.
  static HttpResponse sessionPost(HttpClient& c, const std::string& target, const std::string& body = "") {
    return c.post(target, body, {{"X-CSRF-TOKEN", c.cookie("VDCSRF")}});
  }

 private:
  Env() {
    vd::utils::setBcryptCostForTests(4);
    dir_ = std::make_unique<vd::testing::WorkDir>();
    port_ = vd::testing::freePort();
    server_ = std::make_unique<vd::testing::ServerProcess>(
        dir_->path(), std::vector<std::string>{"start", "--port", std::to_string(port_)});
    if (!server_->waitForPort(port_)) ADD_FAILURE() << server_->err() << server_->out();

    store_.db = vd::mysql::Pool::open(vd::testing::dataSource()).value();
    vd::sqlstore::FillRepositories(store_);
    store_.redis = vd::store::NewRedisClient(vd::testing::redisAddress(), vd::testing::redisPassword());
    store_.Auth = vd::redisstore::NewRedisRepository(store_.redis);
    app_ = vd::testing::makeApp(store_);
  }

  std::unique_ptr<vd::testing::WorkDir> dir_;
  std::unique_ptr<vd::testing::ServerProcess> server_;
  int port_ = 0;
  vd::store::Store store_;
  vd::testing::AppPtr app_;
};

}  // namespace access_test

}  // namespace integration_access
