// The assignment routes and the operators' views reach their handlers
// through the running server.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "support/http_client.hpp"
#include "support/workdir.hpp"

namespace integration_harvesters {

namespace harvesters_test {

// Starts the server as its own process and talks to it over HTTP, so the route table is exercised
// and not just the handler functions. The one-letter IDs in the paths belong to no rows made here:
// the guarded routes refuse the caller anyway, and the views have nothing to list.
TEST(HarvesterRoutes, AssignmentsAreGuardedAndTheOperatorViewsAnswerJsonToAnyUser) {
  db();
  vd::testing::WorkDir dir;
  const int port = vd::testing::freePort();
  vd::testing::ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
  // Stops the test if the port never answers, with the server's error output in the message.
  ASSERT_TRUE(server.waitForPort(port)) << server.err();
  vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(port));
  // A token that authenticates but carries none of the permissions the guarded routes ask for.
  const vd::testing::HeaderList nobody = {{"Authorization", "Bearer " + callerWith("").token}};

  const char* guarded[][2] = {
      {"POST", "/api/fendo/sources/s/harvesters/add"},
      {"POST", "/api/fendo/sources/s/harvesters/h/delete"},
      {"GET", "/api/fendo/sources/s/harvesters/assigned"},
      {"GET", "/api/fendo/sources/s/harvesters/available"},
      {"POST", "/api/fendo/sources/s/logyards/l/forwarders/add"},
      {"POST", "/api/fendo/sources/s/logyards/l/forwarders/f/delete"},
      {"GET", "/api/fendo/sources/s/logyards/l/forwarders/assigned"},
      {"GET", "/api/fendo/sources/s/logyards/l/forwarders/available"},
  };
  for (const auto& [method, target] : guarded) {
    // The same body goes with GET and POST so that one loop serves both. Checking the exact
    // refusal text as well as 403 ties the answer to the permission check.
    auto r = client.request(method, target, "{}", nobody);
    EXPECT_EQ(r.status, 403) << method << " " << target;
    EXPECT_EQ(r.body, "jums nav piešķirta pieeja šim resursam\n") << method << " " << target;
  }

  // The token refused above is accepted here: these routes need a known user but no permission,
  // and without links they give an empty array.
  for (const char* target : {"/api/fendo/harvester/machines", "/api/fendo/forwarder/machines",
                             "/api/fendo/harvester/machines/m/sources", "/api/fendo/forwarder/machines/m/sources"}) {
    auto r = client.get(target, nobody);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "[]\n") << target;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << target;
  }
}

}  // namespace harvesters_test

}  // namespace integration_harvesters
