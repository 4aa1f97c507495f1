#pragma once

// Handlers called in-process: one API object over this binary's database
// (schema applied on first use) and the test Redis. Callers are users with
// API tokens inserted straight into the tables.
//
//   auto who = vd::testing::handlers::callerWith("view_products");
//   auto reply = vd::testing::handlers::call(&vd::api::Products::getProducts, "GET", "/api/fendo/products", who);

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "config/config.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/json/record.hpp"
#include "platform/migrate/runner.hpp"
#include "platform/mysql/pool.hpp"
#include "store/store.hpp"
#include "support/app.hpp"
#include "support/handler.hpp"
#include "support/seed.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"
#include "utils/id.hpp"
#include "utils/password_hash.hpp"

namespace vd::testing::handlers {

inline std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

inline void applySchema() {
  auto pool = vd::mysql::Pool::open(vd::testing::dataSource() + "?multiStatements=true");
  ASSERT_TRUE(pool) << pool.error().message;
  auto runner = vd::migrate::Runner::New(*pool, std::string("file://") + VD_SOURCE_DIR + "/migrations");
  ASSERT_TRUE(runner) << runner.error().message;
  auto up = runner->up();
  ASSERT_TRUE(up) << up.error().message;
}

// This binary's database with the schema applied.
inline vd::mysql::Pool& db() {
  static std::once_flag once;
  std::call_once(once, applySchema);
  static auto pool = *vd::mysql::Pool::open(vd::testing::dataSource());
  return *pool;
}

template <class... A>
void exec(std::string_view statement, const A&... args) {
  auto r = db().exec(statement, args...);
  ASSERT_TRUE(r) << statement << ": " << r.error().message;
}

// A row of this binary's database, its columns named (support/seed.hpp); the
// forms with a database first come along.
using vd::testing::seed;
using vd::testing::SeedColumn;
using vd::testing::seedOnce;
inline vd::mysql::Result<vd::mysql::ExecResult> seed(std::string_view table, vd::testing::SeedRow columns,
                                                     std::span<const vd::testing::SeedColumn> more = {}) {
  return vd::testing::seed(db(), table, columns, more);
}
inline vd::mysql::Result<vd::mysql::ExecResult> seedOnce(std::string_view table, vd::testing::SeedRow columns,
                                                         std::span<const vd::testing::SeedColumn> more = {}) {
  return vd::testing::seedOnce(db(), table, columns, more);
}

template <class T = std::int64_t, class... A>
T scalar(std::string_view statement, const A&... args) {
  auto r = db().scalar<T>(statement, args...);
  EXPECT_TRUE(r) << statement << ": " << (r ? "" : r.error().message);
  return r ? *r : T{};
}

// Waits until a statement on this binary's database that begins with `head`
// is running, as one waiting for a row lock another transaction of the test
// holds; false after 20 s.
inline bool statementRunning(const std::string& head) {
  for (int i = 0; i < 2000; ++i) {
    if (scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND INFO LIKE ?",
               head + "%") > 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One application object for the whole binary, loaded from a working folder
// as the server loads it. It is never destroyed: tasks that outlive a test
// (mails) may still use it. An area's operations are reached by their class,
// with that area's header (support/app.hpp):
//   Env::get().operations<vd::app::Kpdc>().AutoRefreshKpdcToken();
class Env {
 public:
  static Env& get() {
    static Env* env = new Env();
    return *env;
  }
  vd::app::App& app() { return *app_; }
  vd::api::API& api() { return *api_; }
  vd::store::Store& store() { return vd::testing::storeOf(*app_); }
  vd::config::ConfigStore& config() { return vd::testing::configOf(*app_); }
  vd::domain::ServicesConfig& services() { return vd::testing::servicesOf(*app_); }
  template <class Area>
  Area& operations() {
    return vd::testing::operations<Area>(*app_);
  }

 private:
  Env();

  vd::testing::WorkDir dir_;
  vd::testing::AppPtr app_;
  std::unique_ptr<vd::api::API> api_;
};

// An active user inserted with a cheap hash; returns its id.
inline std::string addUser(const std::string& email, const std::string& role = "system_user",
                           std::int64_t deactivated_at = 0, const std::string& name = "Test",
                           const std::string& lastname = "User") {
  const std::string id = vd::utils::NewID();
  seed("users", {{"id", id},
                 {"email", email},
                 {"role", role},
                 {"password", vd::utils::HashPassword("pw", 4).value()},
                 {"username", "u" + id},
                 {"name", name},
                 {"lastname", lastname},
                 {"timezone", "{}"},
                 {"created", now()},
                 {"deactivated_at", deactivated_at}});
  return id;
}

// A stored role with these permissions (ids joined by blanks); returns its id.
inline std::string addRole(const std::string& permissions, std::int64_t deleted_at = 0) {
  const std::string id = vd::utils::NewID();
  seed("roles", {{"id", id},
                 {"name", "r" + id.substr(0, 8)},
                 {"display_name", "R " + id.substr(0, 8)},
                 {"permissions", permissions},
                 {"created_at", now()},
                 {"updated_at", now()},
                 {"deleted_at", deleted_at}});
  return id;
}

// A live assignment of the role to the user.
inline void assign(const std::string& user_id, const std::string& role_id) {
  seed("user_roles", {{"id", vd::utils::NewID()},
                      {"user_id", user_id},
                      {"role_id", role_id},
                      {"created_at", now()},
                      {"updated_at", now()}});
}

struct Caller {
  std::string user_id;
  std::string token;
};

inline Caller callerFor(const std::string& user_id) {
  Caller c{user_id, "tok" + vd::utils::NewID()};
  seed("user_tokens",
       {{"id", vd::utils::NewID()}, {"token", c.token}, {"user_id", c.user_id}, {"created_at", 1}, {"updated_at", 1}});
  return c;
}

// A caller holding a stored role with exactly these permissions (ids joined by blanks).
inline Caller callerWith(const std::string& permissions) {
  Caller c = callerFor(addUser(vd::utils::NewID() + "@caller.lv"));
  assign(c.user_id, addRole(permissions));
  return c;
}

inline Caller admin() { return callerFor(addUser(vd::utils::NewID() + "@admin.lv", "system_admin")); }

struct Reply {
  int status = 0;
  std::string body;
  std::string content_type;
  vd::http::Headers headers;  // every header of the answer

  template <class T>
  T as() const {
    T value{};
    auto decoded = vd::json::decode(body, value);
    EXPECT_TRUE(decoded) << body;
    return value;
  }
};

// Calls a handler as `who` with the path values of the route.
inline Reply call(const Handler& handler, const std::string& method, const std::string& target, const Caller& who,
                  const std::string& body = "", std::vector<std::pair<std::string, std::string>> path_values = {}) {
  auto r = vd::http::Request::make(method, target);
  EXPECT_TRUE(r);
  r->headers().set("Authorization", "Bearer " + who.token);
  r->body() = body;
  r->setPathValues(std::move(path_values));
  vd::http::ResponseWriter w;
  handler(Env::get().api(), w, *r);
  return Reply{w.status(), w.body(), std::string(w.sentHeaders().get("Content-Type")), w.sentHeaders()};
}

}  // namespace vd::testing::handlers
