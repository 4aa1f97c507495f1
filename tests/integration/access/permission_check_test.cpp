// The permission check against a real database: every kind of caller of the
// outcome table, built-in and stored roles, system_admin, tokens with and
// without a role.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "app/access.hpp"
#include "app/access_rules.hpp"
#include "domain/permissions.hpp"
#include "fixture.hpp"

namespace integration_access {

namespace access_test {
namespace {

using vd::app::kNoPermissionAccess;
using vd::app::kPermissionDenied;
namespace d = vd::domain;

// Sends hand-built requests through the permission check against the real database and Redis, and
// compares one word per check: `granted`, or the message of the 403 refusal. A Caller carries the
// two credentials a request may have, and outcome() turns a Caller and a permission into that
// word. The fixture makes the credentials, sessions written to Redis and tokens added through the
// repository, and deletes the sessions afterwards. The test seeds users, roles and assignments
// first, walks a table of cases, and last changes roles and assignments to see that the next
// checks follow.
constexpr std::string_view kGranted = "granted";

struct Caller {
  std::string authorization;  // header value, "" for none
  std::string session;        // VDAUTH cookie value, "" for none
};

// An empty field sets no header, so Caller{} is a request without credentials. The header value
// goes in as given, which lets cases drop the Bearer word or add a trailing blank. A refusal with
// a status other than 403 fails the test, but its message is still returned for the table to
// compare.
std::string outcome(const Caller& c, const d::SystemPermission& p) {
  auto r = vd::http::Request::make("POST", "/api/anything").value();
  if (!c.authorization.empty()) r.headers().set("Authorization", c.authorization);
  if (!c.session.empty()) r.headers().set("Cookie", "VDAUTH=" + c.session);
  auto ok = Env::get().operations<vd::app::Access>().SessionHasPermission(r, p);
  if (ok) return std::string(kGranted);
  EXPECT_EQ(ok.error().status, 403);
  return ok.error().message;
}

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

class PermissionCheck : public ::testing::Test {
 protected:
  void TearDown() override {
    // The result is dropped, so a session that cannot be deleted does not fail the test. Users and
    // roles stay in the database, which is why their names carry a tag.
    for (const std::string& key : sessions_) (void)Env::get().store().Auth->Delete(key);
  }
  // A session in Redis for the user id; returns the cookie value.
  std::string session(const std::string& user_id) {
    d::SessionDetails s;
    // The same string is the key in Redis and the cookie value, so TearDown can delete by what
    // session() returned.
    s.AccessToken = vd::testing::redisKeyPrefix() + vd::utils::NewUUID();
    s.UserID = user_id;
    s.Authorized = true;
    s.Created = s.LastActivity = now();
    s.Expires = now() + 86400;
    auto r = Env::get().store().Auth->Set(s.AccessToken, 1, s);
    EXPECT_TRUE(r) << r.error().message;
    sessions_.push_back(s.AccessToken);
    return s.AccessToken;
  }
  // An empty role makes a token without a role. Neither the user id nor the role name has to
  // exist: tokens for `vanished` and for misspelt roles are added here too, so their refusal comes
  // from the check itself.
  static std::string token(const std::string& user_id, const std::string& role) {
    const std::string t = vd::utils::NewID() + "0123456789";
    auto r = Env::get().admin().AddUserToken(user_id, t, role);
    EXPECT_TRUE(r) << r.error().message;
    return t;
  }

  std::vector<std::string> sessions_;
};

TEST_F(PermissionCheck, OutcomeByKindOfCaller) {
  Env& env = Env::get();
  auto& admin = env.admin();
  // Eight characters of a fresh id keep addresses and role names apart from rows left by earlier
  // runs, which lookups by name would otherwise find.
  const std::string tag = vd::utils::NewID().substr(0, 8);

  const std::string sysadmin = env.addUser("admin-" + tag + "@x.lv", "system_admin");
  const std::string worker = env.addUser("worker-" + tag + "@x.lv", "system_user");
  const std::string nobody = env.addUser("nobody-" + tag + "@x.lv", "system_user");
  const std::string stale = env.addUser("stale-" + tag + "@x.lv", "system_user");
  const std::string vanished = vd::utils::NewID();  // no user row

  // Assignments take a role's id, while tokens take its name. So `dispatch` and `gone_id` keep
  // what addRole returns, and `viewer` and `twin` keep the name.
  const std::string dispatch = env.addRole("dispatch_" + tag, "view_routes create_routes");
  const std::string viewer = "viewer_" + tag;
  env.addRole(viewer, "view_routes view_map");
  const std::string gone = "gone_" + tag;
  // The last argument is the deletion time, so this role is soft-deleted from the start.
  const std::string gone_id = env.addRole(gone, "view_routes view_roles", 0, now());
  // Two live roles of one name: the older one serves tokens.
  const std::string twin = "twin_" + tag;
  // The two roles hold different permissions, so the answers show which one was used: view_map
  // granted and view_routes denied means the row made 100 seconds ago, not the one made 50 seconds
  // ago.
  env.addRole(twin, "view_map", now() - 100);
  env.addRole(twin, "view_routes", now() - 50);

  // The worker holds a stored role and a built-in one at once; create_routes comes from the first,
  // the driver permission from the second.
  ASSERT_TRUE(admin.UpdateUserRole(worker, dispatch));
  ASSERT_TRUE(admin.UpdateUserRole(worker, "driver"));
  // An assignment of a role deleted afterwards (only possible behind the
  // repository's back) grants nothing.
  ASSERT_TRUE(seed(env.db(), "user_roles", {{"id", vd::utils::NewID()}, {"user_id", stale}, {"role_id", gone_id}}));

  const std::string revoked = token(worker, "");
  // token() returns the text alone, so the row id that DeleteUserToken needs is looked up while
  // the token is still valid.
  const std::string revoked_id = admin.ValidToken(revoked).value().ID;
  ASSERT_TRUE(admin.DeleteUserToken(revoked_id, worker));

  const Caller s_admin{"", session(sysadmin)};
  const Caller s_worker{"", session(worker)};
  const Caller s_nobody{"", session(nobody)};
  const Caller s_stale{"", session(stale)};
  const Caller s_vanished{"", session(vanished)};
  const Caller t_admin_viewer{"Bearer " + token(sysadmin, viewer), ""};
  const Caller t_worker_viewer{"Bearer " + token(worker, viewer), ""};
  const Caller t_admin{"Bearer " + token(sysadmin, ""), ""};
  const Caller t_worker{"Bearer " + token(worker, ""), ""};
  const Caller t_gone{"Bearer " + token(sysadmin, gone), ""};
  const Caller t_driver{"Bearer " + token(worker, "driver"), ""};
  const Caller t_vanished{"Bearer " + token(vanished, ""), ""};
  const Caller t_twin{"Bearer " + token(sysadmin, twin), ""};
  const Caller t_wrong_case{"Bearer " + token(sysadmin, "Viewer_" + tag), ""};
  const Caller t_trailing_blank{"Bearer " + token(sysadmin, viewer + " "), ""};
  const std::string raw = token(worker, "");

  const auto& routes = d::PermissionViewRoutes;
  const auto& create = d::PermissionCreateRoutes;
  const auto& map = d::PermissionViewMap;
  const auto& roles = d::PermissionViewRoles;
  const auto& driver_only = d::PermissionViewDriverRoutes;  // held only through `driver`
  const auto& kpdc = d::PermissionViewKpdcToken;            // held by no role here

  // The two refusals mean different things: `denied` is a known caller who lacks the permission,
  // `no_access` a request whose caller or token role could not be established.
  const std::string granted(kGranted), denied(kPermissionDenied), no_access(kNoPermissionAccess);
  struct Case {
    const char* what;
    Caller caller;
    const d::SystemPermission& permission;
    std::string want;
  } cases[] = {
      {"session system_admin, id no role holds", s_admin, kpdc, granted},
      {"session, stored role holds it", s_worker, create, granted},
      {"session, built-in role holds it", s_worker, driver_only, granted},
      {"session, no role holds it", s_worker, roles, denied},
      {"session, no roles at all", s_nobody, routes, denied},
      {"session, only a soft-deleted role", s_stale, routes, denied},
      {"session of a user that no longer exists", s_vanished, routes, no_access},
      {"no session cookie, no header", Caller{}, routes, no_access},
      {"unknown session", Caller{"", "no-such-session"}, routes, no_access},
      {"token role holds it, owner system_admin", t_admin_viewer, map, granted},
      {"token role holds it, owner lacks it", t_worker_viewer, map, granted},
      {"token role lacks it, owner system_admin", t_admin_viewer, create, denied},
      {"token role lacks it, owner holds it", t_worker_viewer, create, denied},
      {"token role soft-deleted", t_gone, routes, no_access},
      {"token role is a built-in role", t_driver, routes, no_access},
      {"token role differs in letter case", t_wrong_case, routes, no_access},
      {"token role with a trailing blank", t_trailing_blank, routes, no_access},
      {"token role name shared: the older role", t_twin, map, granted},
      {"token role name shared: not the newer", t_twin, routes, denied},
      {"token without role, owner system_admin", t_admin, kpdc, granted},
      {"token without role, owner's stored role", t_worker, create, granted},
      {"token without role, owner's built-in role", t_worker, driver_only, granted},
      {"token without role, owner lacks it", t_worker, roles, denied},
      {"token without role, owner no longer exists", t_vanished, routes, no_access},
      {"token revoked", Caller{"Bearer " + revoked, ""}, routes, no_access},
      {"token unknown", Caller{"Bearer 0123abcd", ""}, routes, no_access},
      {"token in upper case", Caller{"Bearer " + upper(raw), ""}, routes, no_access},
      {"token with a trailing blank", Caller{"Bearer " + raw + " ", ""}, create, no_access},
      {"token with a non-ASCII letter", Caller{"Bearer " + raw + "ā", ""}, create, no_access},
      {"token without the Bearer word", Caller{raw, ""}, create, granted},
      {"scheme word only", Caller{"Bearer", ""}, routes, no_access},
      {"other scheme beside a valid session", Caller{"Basic dXNlcjpwdw==", s_admin.session}, routes, no_access},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.caller, c.permission), c.want) << c.what;
  // A non-ASCII letter in the token has to end as a plain not-found and not as a database error, a
  // difference the message compared above need not show.
  auto odd = admin.ValidToken(raw + "ā");
  ASSERT_FALSE(odd);
  EXPECT_TRUE(odd.error().isNoRows()) << odd.error().message;

  // Changes count from the very next check.
  ASSERT_TRUE(admin.UpdateRole(d::Role{admin.GetRoleByName(viewer)->ID, viewer, viewer, {"view_routes"}, 0, 0, 0}));
  // The token was made before the update and names the role, so it loses view_map and keeps
  // view_routes as soon as the role's list shrinks.
  EXPECT_EQ(outcome(t_worker_viewer, map), denied);
  EXPECT_EQ(outcome(t_worker_viewer, routes), granted);
  auto held = admin.GetUserRoles(worker).value();
  for (const d::UserRole& ur : held) ASSERT_TRUE(admin.DeleteUserRole(ur.ID));
  // The user still exists without roles, so the answer is `denied`, not `no_access`.
  EXPECT_EQ(outcome(s_worker, create), denied);
  EXPECT_EQ(outcome(s_worker, driver_only), denied);
}

}  // namespace
}  // namespace access_test

}  // namespace integration_access
