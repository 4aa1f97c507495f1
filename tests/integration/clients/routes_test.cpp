// The client, product and product attribute routes reach their handlers
// through the running server.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "support/http_client.hpp"

namespace integration_clients {

namespace clients_test {

// Starts the server as a separate process and sends one request to each client, product and
// product attribute route as a caller without permissions. The refusal text of the handlers shows
// that the request arrived. Product groups differ: the same caller gets the list.
TEST(ClientAndProductRoutes, EveryRowIsServedByItsHandler) {
  db();
  vd::testing::WorkDir dir;
  const int port = vd::testing::freePort();
  vd::testing::ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
  ASSERT_TRUE(server.waitForPort(port)) << server.err();
  vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(port));
  const vd::testing::HeaderList nobody{{"Authorization", "Bearer " + callerWith("").token}};

  // A user without rights is refused by each handler's own check.
  const char* guarded[][2] = {
      {"POST", "/api/fendo/clients/create"},
      {"GET", "/api/fendo/clients/get?type=forestry"},
      {"POST", "/api/fendo/clients/2/delete/x"},
      {"POST", "/api/fendo/clients/x/update"},
      {"GET", "/api/fendo/clients/x/get"},
      {"POST", "/api/fendo/products/create"},
      {"GET", "/api/fendo/products"},
      {"POST", "/api/fendo/products/x/delete"},
      {"POST", "/api/fendo/products/x/update"},
      {"POST", "/api/fendo/products-attributes/create"},
      {"GET", "/api/fendo/sources/specifications/x/products-attribute"},
      {"GET", "/api/fendo/products-attributes"},
      {"POST", "/api/fendo/products-attributes/x/delete"},
      {"POST", "/api/fendo/products-attributes/x/update"},
  };
  for (const auto& [method, target] : guarded) {
    // Client creation decodes its body before it checks the permission, so the body has to be
    // valid JSON; otherwise the answer would be 400 and not 403.
    auto r = client.request(method, target, "{}", nobody);
    EXPECT_EQ(r.status, 403) << method << " " << target;
    EXPECT_EQ(r.body, "jums nav piešķirta pieeja šim resursam\n") << method << " " << target;
  }
  // This route asks for no particular permission, so an answer with content stands in for the
  // refusal. The comparison includes the newline that ends the body.
  auto groups = client.get("/api/fendo/product-groups", nobody);
  EXPECT_EQ(groups.status, 200);
  EXPECT_EQ(groups.body, "[{\"id\":1,\"name\":\"koksne\"}]\n");
}

}  // namespace clients_test

}  // namespace integration_clients
