// The map services as the running server finds them in config/services.json.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "support/http_client.hpp"
#include "support/workdir.hpp"

namespace integration_maps {

namespace maps_test {

TEST(MapServer, SettingsAreReadAtStartAndThePublicRouteNeedsNoSession) {
  FakeMaps maps;
  db();
  vd::testing::WorkDir dir;
  dir.write("config/services.json", maps.servicesJson());  // the routing address ends in "/"
  const int port = vd::testing::freePort();
  vd::testing::ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
  ASSERT_TRUE(server.waitForPort(port)) << server.err();
  vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(port));

  auto routed = client.post("/api/public/routing/here", R"({"coordinates":[[56.95,24.1],[56.8,24.3]]})");
  EXPECT_EQ(routed.status, 200) << routed.body;
  EXPECT_EQ(routed.header("Content-Type"), "application/json");
  auto requests = maps.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].target.starts_with("/v8/routes?apiKey=" + std::string(FakeMaps::kRoutingKey) + "&"))
      << requests[0].target;

  // The tiles and the map's places are behind the session gate.
  for (const char* path : {"/api/fendo/map/get?z=1&x=2&y=3", "/api/fendo/map/data/x"}) {
    EXPECT_EQ(client.get(path).status, 401) << path;
  }
  EXPECT_EQ(maps.requests().size(), 1u);
}

}  // namespace maps_test

}  // namespace integration_maps
