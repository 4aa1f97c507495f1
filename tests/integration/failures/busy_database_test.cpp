// Requests whose reads find no free database connection in time are answered
// 503 "Server busy", never as a missing row, a permission not held or a bad
// request; once connections are free again the same requests get their
// ordinary answers.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "api/auth.hpp"
#include "api/reply.hpp"
#include "app/access.hpp"
#include "app/auth.hpp"
#include "domain/permissions.hpp"
#include "domain/user.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/mysql/pool.hpp"
#include "support/handlers.hpp"
#include "utils/id.hpp"

namespace integration_failures {

namespace {

using vd::testing::handlers::Env;

// Every connection of the application's pool held by the test, the wait for
// one cut short: a read of a request fails as soon as that wait is over.
class DryPool {
 public:
  DryPool() : pool_(*Env::get().store().db) {
    vd::mysql::PoolOptions small;
    small.max_open = 2;
    small.wait_timeout = std::chrono::milliseconds(100);
    saved_ = pool_.swapOptionsForTests(small);
    while (auto c = pool_.connection()) held_.push_back(std::move(*c));
  }
  ~DryPool() {
    held_.clear();
    pool_.swapOptionsForTests(saved_);
  }
  DryPool(const DryPool&) = delete;
  DryPool& operator=(const DryPool&) = delete;

 private:
  vd::mysql::Pool& pool_;
  vd::mysql::PoolOptions saved_;
  std::vector<vd::mysql::Conn> held_;
};

// The permission check and the session middleware are asked on their own,
// outside a handler's failure scope: they must tell a failed read apart
// themselves.
enum class Way { PermissionCheck, Handler, SessionMiddleware };
// What the request has read before the pool runs dry (kept on the request,
// as the session middleware leaves it for the handler).
enum class Read { Nothing, CurrentUser };

struct Case {
  const char* what;
  Way way;
  const char* handler;  // a bound handler's name
  const char* target;
  std::string authorization;
  std::string session;  // VDAUTH cookie value
  Read read_first;
  int ordinary_status;  // with free connections
  const char* ordinary_body;
};

vd::http::Request request(const Case& c) {
  auto r = vd::http::Request::make("GET", c.target).value();
  if (!c.authorization.empty()) r.headers().set("Authorization", c.authorization);
  if (!c.session.empty()) r.headers().set("Cookie", "VDAUTH=" + c.session);
  r.setPathValues({{"token", "no-such-link"}});
  if (c.read_first == Read::CurrentUser) {
    EXPECT_TRUE(Env::get().operations<vd::app::Auth>().resolveCurrentUser(r)) << c.what;
  }
  return r;
}

vd::http::ResponseWriter answer(const Case& c, vd::http::Request& r) {
  vd::http::ResponseWriter w;
  if (c.way == Way::PermissionCheck) {
    auto ok = Env::get().operations<vd::app::Access>().SessionHasPermission(r, vd::domain::PermissionViewProducts);
    if (ok) w.writeHeader(200);
    else vd::api::writeError(w, ok.error());
  } else if (c.way == Way::SessionMiddleware) {
    auto admitted = [](vd::http::ResponseWriter& w, vd::http::Request&) { w.writeHeader(200); };
    Env::get().api().area<vd::api::Auth>().RequireSession(admitted)(w, r);
  } else {
    const vd::http::Handler* h = Env::get().api().bindings().find(c.handler);
    EXPECT_NE(h, nullptr) << c.handler;
    if (h) (*h)(w, r);
  }
  return w;
}

std::string session(const std::string& user_id) {
  vd::domain::SessionDetails s;
  s.AccessToken = vd::testing::redisKeyPrefix() + vd::utils::NewUUID();
  s.UserID = user_id;
  s.Authorized = true;
  s.Created = s.LastActivity = vd::testing::handlers::now();
  s.Expires = s.Created + 86400;
  auto stored = Env::get().store().Auth->Set(s.AccessToken, 1, s);
  EXPECT_TRUE(stored) << stored.error().message;
  return s.AccessToken;
}

TEST(BusyDatabase, ReadsWithoutAConnectionAreAnsweredServerBusy) {
  using vd::testing::handlers::admin;
  using vd::testing::handlers::callerWith;
  const std::string holder = "Bearer " + callerWith("view_products").token;
  const std::string lacking = "Bearer " + callerWith("view_routes").token;
  const std::string cookie = session(vd::testing::handlers::addUser(vd::utils::NewID() + "@session.lv"));
  const Case cases[] = {
      {"the permission check's token read", Way::PermissionCheck, "", "/api/fendo/products", lacking, "", Read::Nothing,
       403, "jums nav piešķirta pieeja šim resursam\n"},
      {"the permission check's role read", Way::PermissionCheck, "", "/api/fendo/products", lacking, "",
       Read::CurrentUser, 403, "jums nav piešķirta pieeja šim resursam\n"},
      {"the permission check's user read of a session", Way::PermissionCheck, "", "/api/fendo/products", "", cookie,
       Read::Nothing, 403, "jums nav piešķirta pieeja šim resursam\n"},
      {"a handler's permission check", Way::Handler, "getProducts", "/api/fendo/products", holder, "", Read::Nothing,
       200, nullptr},
      {"an operation's read after the check", Way::Handler, "getProducts", "/api/fendo/products",
       "Bearer " + admin().token, "", Read::CurrentUser, 200, nullptr},
      {"a reset link's read", Way::Handler, "isValidLink", "/api/res/no-such-link", "", "", Read::Nothing, 404,
       "Not found\n"},
      {"the middleware's token read", Way::SessionMiddleware, "", "/api/fendo/products", holder, "", Read::Nothing, 200,
       nullptr},
      {"the middleware's user read of a session", Way::SessionMiddleware, "", "/api/fendo/products", "", cookie,
       Read::Nothing, 200, nullptr},
  };
  for (const Case& c : cases) {
    {
      auto r = request(c);
      DryPool dry;
      auto w = answer(c, r);
      EXPECT_EQ(w.status(), 503) << c.what << ": " << w.body();
      EXPECT_EQ(w.body(), "Server busy\n") << c.what;
    }
    auto r = request(c);
    auto w = answer(c, r);
    EXPECT_EQ(w.status(), c.ordinary_status) << c.what << ": " << w.body();
    if (c.ordinary_body) {
      EXPECT_EQ(w.body(), c.ordinary_body) << c.what;
    }
  }
  (void)Env::get().store().Auth->Delete(cookie);
}

}  // namespace

}  // namespace integration_failures
