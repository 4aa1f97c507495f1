// The consumer contract routes reach their handlers through the running
// server: bodies are read before the permission, which each handler checks.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "support/http_client.hpp"

namespace integration_contracts {

namespace contracts_test {

// Starts a server process on a free port and sends each consumer contract route two requests under
// a token from callerWith(""). A well-formed body must end in the handler's own 403 text, which
// shows that the route is wired up. A malformed body then separates the routes that parse their
// body from those that don't.
TEST(ConsumerContractRoutes, EveryRowIsServedByItsHandler) {
  db();
  vd::testing::WorkDir dir;
  const int port = vd::testing::freePort();
  vd::testing::ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
  ASSERT_TRUE(server.waitForPort(port)) << server.err();
  vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(port));
  const vd::testing::HeaderList nobody{{"Authorization", "Bearer " + callerWith("").token}};

  // The body flag marks the routes that parse a request body: create and update do, list and
  // delete don't.
  struct Row {
    const char* method;
    const char* target;
    bool body;
  } rows[] = {
      {"POST", "/api/fendo/clients/k/contracts/consumers/create", true},
      {"GET", "/api/fendo/clients/k/contracts/consumers", false},
      {"POST", "/api/fendo/clients/k/contracts/consumers/c/update", true},
      {"POST", "/api/fendo/clients/k/contracts/consumers/c/delete", false},
      {"POST", "/api/fendo/clients/k/contracts/c/details/consumers/create", true},
      {"GET", "/api/fendo/clients/k/contracts/c/details/consumers", false},
      {"POST", "/api/fendo/clients/k/contracts/c/details/consumers/d/update", true},
      {"POST", "/api/fendo/clients/k/contracts/c/details/consumers/d/delete", false},
  };
  for (const Row& row : rows) {
    auto refused = client.request(row.method, row.target, "{}", nobody);
    EXPECT_EQ(refused.status, 403) << row.method << " " << row.target;
    EXPECT_EQ(refused.body, "jums nav piešķirta pieeja šim resursam\n") << row.target;
    // For create, 400 shows that parsing comes before the permission check; delete ignores the
    // same broken text and still answers 403.
    auto garbled = client.request(row.method, row.target, "{not json", nobody);
    EXPECT_EQ(garbled.status, row.body ? 400 : 403) << row.target;
  }
}

}  // namespace contracts_test

}  // namespace integration_contracts
