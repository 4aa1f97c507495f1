// The three rows reach their handlers through the running server; the
// calculator needs no session.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixture.hpp"
#include "support/http_client.hpp"
#include "support/workdir.hpp"

namespace integration_route_create {

namespace route_create_test {

TEST(RouteCreateRoutes, EveryRowIsServedByItsHandler) {
  db();
  // With no fuel price the calculator's own answer is a 400, which the last check relies on.
  exec("DELETE FROM fuel_price");
  vd::testing::WorkDir dir;
  const int port = vd::testing::freePort();
  vd::testing::ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
  // Requests may start only once the port answers; on failure the server's error output is shown.
  ASSERT_TRUE(server.waitForPort(port)) << server.err();
  vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(port));
  // This session is valid but has no permissions, so a 403 shows that the request got past the
  // session check.
  const vd::testing::HeaderList nobody{{"Authorization", "Bearer " + callerWith("").token}};

  auto created = client.post("/api/fendo/routes/create", "{}", nobody);
  EXPECT_EQ(created.status, 403);
  auto points = client.get("/api/fendo/routes/r/waypoints/availability", nobody);
  EXPECT_EQ(points.status, 403);
  EXPECT_EQ(points.body, "jums nav piešķirta pieeja šim resursam\n");
  // Without a session the answer is 401, not 403.
  EXPECT_EQ(client.get("/api/fendo/routes/r/waypoints/availability").status, 401);

  auto calculator = client.get("/api/public/calculator");
  // A 400 instead of a 401 shows that the request reached the calculator without a session.
  EXPECT_EQ(calculator.status, 400);
  EXPECT_EQ(calculator.body, "Bad request\n");
}

}  // namespace route_create_test

}  // namespace integration_route_create
