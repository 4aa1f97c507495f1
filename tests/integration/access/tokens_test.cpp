// User API tokens over HTTP: creation rules, listing, bearer admission and
// revocation.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "platform/json/value.hpp"

namespace integration_access {

namespace access_test {
namespace {

struct TokenReply {
  std::string id, token, role;
};

TokenReply parseToken(const std::string& body) {
  auto v = vd::json::parse(body);
  EXPECT_TRUE(v) << body;
  if (!v) return {};
  auto text = [&](const char* key) {
    const auto* s = v->find(key) ? v->find(key)->asString() : nullptr;
    return s ? *s : std::string();
  };
  return {text("id"), text("token"), text("role")};
}

class Tokens : public ::testing::Test {
 protected:
  void SetUp() override {
    tag_ = vd::utils::NewID().substr(0, 8);
    viewer_ = "viewer_" + tag_;
    env().addRole(viewer_, "view_user_token view_routes");
  }
  static Env& env() { return Env::get(); }
  HttpClient signedIn(const std::string& email) {
    HttpClient c = env().client();
    auto r = Env::signIn(c, email);
    EXPECT_EQ(r.status, 200) << r.body;
    return c;
  }
  std::string tag_, viewer_;
};

TEST_F(Tokens, ViewRoleTokenActsWithTheRoleAloneUntilDeleted) {
  const std::string email = "owner-" + tag_ + "@x.lv";
  env().addUser(email, "system_admin");
  HttpClient owner = signedIn(email);

  auto created = Env::sessionPost(owner, "/api/users/token/create", R"({"role":")" + viewer_ + R"("})");
  ASSERT_EQ(created.status, 200) << created.body;
  const TokenReply t = parseToken(created.body);
  EXPECT_EQ(t.role, viewer_);
  ASSERT_EQ(t.token.size(), 42u);

  // No cookie, no CSRF header: only the bearer token.
  HttpClient program = env().client();
  const vd::testing::HeaderList bearer{{"Authorization", "Bearer " + t.token}};
  auto listed = program.get("/api/users/token/get", bearer);
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find(t.token), std::string::npos);

  // A POST is admitted, and refused for a permission outside the role
  // although the owner is system_admin.
  auto minted = program.post("/api/users/token/create", "{}", bearer);
  EXPECT_EQ(minted.status, 403);
  EXPECT_EQ(minted.body, "jums nav piešķirta pieeja šim resursam\n");

  // Without the "Bearer " word the middleware does not admit it.
  auto bare = program.get("/api/users/token/get", {{"Authorization", t.token}});
  EXPECT_EQ(bare.status, 401);

  auto deleted = Env::sessionPost(owner, "/api/users/token/" + t.id + "/delete");
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.body, "");
  auto after = program.get("/api/users/token/get", bearer);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, "Not authorized\n");
}

TEST_F(Tokens, CreationRefusesRolesBeyondViewRightsAndTheCreatorsOwn) {
  // A plain user who may manage tokens and view tokens, but not view_routes.
  const std::string email = "clerk-" + tag_ + "@x.lv";
  const std::string clerk = env().addUser(email, "system_user");
  const std::string manager = env().addRole("tokens_" + tag_, "create_user_token view_user_token delete_user_token");
  ASSERT_TRUE(env().admin().UpdateUserRole(clerk, manager));
  env().addRole("own_" + tag_, "view_user_token");
  env().addRole("mixed_" + tag_, "view_routes create_routes");
  env().addRole("empty_" + tag_, "");
  HttpClient c = signedIn(email);

  struct Case {
    std::string body;
    int status;
    std::string answer;  // "" when a token is expected
  } cases[] = {
      {R"({"role":"own_)" + tag_ + R"("})", 200, ""},
      {R"({"role":")" + viewer_ + R"("})", 403, "jums nav piešķirta pieeja šim resursam\n"},
      {R"({"role":"mixed_)" + tag_ + R"("})", 403, "token role may only contain view permissions\n"},
      {R"({"role":"empty_)" + tag_ + R"("})", 403, "token role may only contain view permissions\n"},
      {R"({"role":"driver"})", 400, "role not found\n"},
      {R"({"role":"no_such_)" + tag_ + R"("})", 400, "role not found\n"},
  };
  for (const Case& k : cases) {
    auto r = Env::sessionPost(c, "/api/users/token/create", k.body);
    EXPECT_EQ(r.status, k.status) << k.body << " -> " << r.body;
    if (!k.answer.empty()) {
      EXPECT_EQ(r.body, k.answer) << k.body;
    }
  }
}

TEST_F(Tokens, ATokenMintsOnlyWhatItsOwnRoleHolds) {
  const std::string email = "minter-" + tag_ + "@x.lv";
  env().addUser(email, "system_admin");
  HttpClient owner = signedIn(email);
  const std::string minter = "minter_" + tag_;
  env().addRole(minter, "view_user_token");
  env().addRole("maps_" + tag_, "view_map");
  env().addRole("routes_" + tag_, "view_routes");
  auto created = Env::sessionPost(owner, "/api/users/token/create", R"({"role":")" + minter + R"("})");
  ASSERT_EQ(created.status, 200) << created.body;
  const TokenReply t = parseToken(created.body);
  // The role is widened later, which the token creation rule cannot prevent.
  ASSERT_TRUE(env().db().exec(
      "UPDATE roles SET permissions = 'view_user_token create_user_token view_map' WHERE name = ?", minter));

  HttpClient program = env().client();
  const vd::testing::HeaderList bearer{{"Authorization", "Bearer " + t.token}};
  auto maps = program.post("/api/users/token/create", R"({"role":"maps_)" + tag_ + R"("})", bearer);
  EXPECT_EQ(maps.status, 200) << maps.body;
  // The owner is system_admin, but the token holds only its role's rights.
  auto routes = program.post("/api/users/token/create", R"({"role":"routes_)" + tag_ + R"("})", bearer);
  EXPECT_EQ(routes.status, 403);
  EXPECT_EQ(routes.body, "jums nav piešķirta pieeja šim resursam\n");
}

TEST_F(Tokens, ARoleTokenReadsAsItsUserButChangesOnlyWhatItsRoleGrants) {
  const std::string email = "admin-" + tag_ + "@x.lv";
  const std::string admin = env().addUser(email, "system_admin");
  const std::string victim = env().addUser("victim-" + tag_ + "@x.lv", "system_user");
  HttpClient owner = signedIn(email);
  auto with_role =
      parseToken(Env::sessionPost(owner, "/api/users/token/create", R"({"role":")" + viewer_ + R"("})").body);
  auto without_role = parseToken(Env::sessionPost(owner, "/api/users/token/create", "{}").body);
  ASSERT_FALSE(with_role.token.empty());
  ASSERT_FALSE(without_role.token.empty());

  const std::string make_admin = R"({"ID":")" + victim + R"(","Email":"victim-)" + tag_ +
                                 R"(@x.lv","Role":"system_admin","Name":"V","LastName":"V"})";
  // The settings as they are: the token without a role writes them back unchanged.
  const std::string security = owner.get("/api/settings/security-settings").body;
  const std::string rename = R"({"ID":")" + admin + R"(","Name":"A","Lastname":"B"})";
  struct Case {
    std::string method, target, body;
    int with_role;     // the view-only token
    int without_role;  // a token of the same administrator without a role
  } cases[] = {
      // Reads of the user and reads its role allows.
      {"GET", "/api/auth/session", "", 200, 200},
      {"GET", "/api/users/sessions", "", 200, 200},
      {"GET", "/api/users/token/get", "", 200, 200},
      {"GET", "/api/fendo/departments", "", 200, 200},
      // Reserved to the system administrator, whatever the method.
      {"POST", "/api/users/edit-user", make_admin, 403, 200},
      {"GET", "/api/settings/security-settings", "", 403, 200},
      {"POST", "/api/settings/security-settings", security, 403, 200},
      // Changes that check no permission.
      {"POST", "/api/users/mfa", R"({"Activate":false})", 403, 200},
      {"POST", "/api/users/update-name", rename, 403, 200},
      {"POST", "/api/users/sessions/no-such-handle/log-out", "", 403, 200},
      // A change whose permission lies outside the role.
      {"POST", "/api/users/token/create", "{}", 403, 200},
  };
  for (const Case& k : cases) {
    for (const auto& [token, status] :
         {std::pair{with_role.token, k.with_role}, {without_role.token, k.without_role}}) {
      auto r = env().client().request(k.method, k.target, k.body, {{"Authorization", "Bearer " + token}});
      EXPECT_EQ(r.status, status) << k.method << " " << k.target << (token == with_role.token ? " (role)" : "")
                                  << " -> " << r.body;
      if (status == 403) {
        EXPECT_EQ(r.body, "jums nav piešķirta pieeja šim resursam\n") << k.target;
      }
    }
  }
  // Only the token without a role made the user an administrator.
  auto role = env().db().scalar<std::string>("SELECT role FROM users WHERE id = ?", victim);
  EXPECT_EQ(role.value_or(""), "system_admin");
}

TEST_F(Tokens, ListingDeletionAndBodiesWithoutRole) {
  const std::string email = "lister-" + tag_ + "@x.lv";
  env().addUser(email, "system_admin");
  const std::string other_email = "other-" + tag_ + "@x.lv";
  env().addUser(other_email, "system_admin");
  HttpClient c = signedIn(email);
  HttpClient other = signedIn(other_email);

  auto none = c.get("/api/users/token/get");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "null\n");

  // No body, an empty object and an undecodable body all make a token without a role.
  std::vector<TokenReply> made;
  for (const char* body : {"", "{}", "{\"role\":5}"}) {
    auto r = Env::sessionPost(c, "/api/users/token/create", body);
    ASSERT_EQ(r.status, 200) << body << " -> " << r.body;
    made.push_back(parseToken(r.body));
    EXPECT_EQ(made.back().role, "") << body;
  }
  auto listed = c.get("/api/users/token/get");
  for (const TokenReply& t : made) EXPECT_NE(listed.body.find(t.token), std::string::npos);

  // Another user's delete of this token answers 200 and changes nothing.
  auto foreign = Env::sessionPost(other, "/api/users/token/" + made[0].id + "/delete");
  EXPECT_EQ(foreign.status, 200);
  auto still = env().client().get("/api/users/token/get", {{"Authorization", "Bearer " + made[0].token}});
  EXPECT_EQ(still.status, 200) << still.body;
}

}  // namespace
}  // namespace access_test

}  // namespace integration_access
