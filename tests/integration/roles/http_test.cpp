// The role routes through the running server: the session gate with a user
// API token, and "users" never read as a role id.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixture.hpp"
#include "support/http_client.hpp"

namespace integration_roles {

namespace roles_test {

TEST(RolesOverHttp, TheRouteTableSendsEachPathToItsHandler) {
  db();
  vd::testing::WorkDir dir;
  const int port = vd::testing::freePort();
  vd::testing::ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
  ASSERT_TRUE(server.waitForPort(port)) << server.err();
  vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(port));

  const Caller viewer = callerWith("view_roles");
  assign(viewer.user_id, "forwarder");
  const vd::testing::HeaderList auth{{"Authorization", "Bearer " + viewer.token}};

  auto users = client.get("/api/fendo/roles/users", auth);
  EXPECT_EQ(users.status, 403);  // the overview's permission, not a lookup of the role "users"
  EXPECT_EQ(users.body, "jums nav piešķirta pieeja šim resursam\n");

  auto forwarder = client.get("/api/fendo/roles/forwarder", auth);
  EXPECT_EQ(forwarder.status, 200);
  EXPECT_NE(forwarder.body.find(R"("id":"forwarder")"), std::string::npos) << forwarder.body;

  auto mine = client.get("/api/fendo/me/permissions", auth);
  EXPECT_EQ(mine.status, 200);
  EXPECT_TRUE(mine.body.starts_with(R"(["view_roles",)")) << mine.body;

  EXPECT_EQ(client.get("/api/fendo/me/permissions").status, 401);
}

}  // namespace roles_test

}  // namespace integration_roles
