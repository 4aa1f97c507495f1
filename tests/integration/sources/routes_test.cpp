// The source routes reach their handlers through the running server.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "support/http_client.hpp"
#include "support/workdir.hpp"

namespace integration_sources {

namespace sources_test {

// Checks the wiring and not the handlers' work: each route is asked by a user without the
// permission, and the refusal shows that the request got as far as a permission check.
TEST(SourceRoutes, EveryRowIsServedByItsHandler) {
  db();
  vd::testing::WorkDir dir;
  const int port = vd::testing::freePort();
  vd::testing::ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
  // The server is a separate process, so requests sent before it listens would fail for the wrong
  // reason.
  ASSERT_TRUE(server.waitForPort(port)) << server.err();
  vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(port));
  const vd::testing::HeaderList nobody = {{"Authorization", "Bearer " + callerWith("").token}};
  // The ids s, c and x need no rows behind them, because the refusal comes before anything is
  // looked up.
  const char* guarded[][2] = {
      {"GET", "/api/fendo/sources/s/certificates/local"},
      {"POST", "/api/fendo/sources/s/certificates/create"},
      {"POST", "/api/fendo/sources/s/certificates/c/delete"},
      {"POST", "/api/fendo/sources/create"},
      {"GET", "/api/fendo/sources/get"},
      {"POST", "/api/fendo/sources/s/delete"},
      {"POST", "/api/fendo/sources/s/update"},
      {"GET", "/api/fendo/sources/get/s"},
      {"POST", "/api/fendo/sources/seasons/create"},
      {"GET", "/api/fendo/sources/seasons/get"},
      {"POST", "/api/fendo/sources/seasons/x/delete"},
      {"POST", "/api/fendo/sources/seasons/x/update"},
      {"POST", "/api/fendo/sources/types/create"},
      {"GET", "/api/fendo/sources/types/get"},
      {"GET", "/api/fendo/shared/sources/types/get"},
      {"POST", "/api/fendo/sources/types/x/delete"},
      {"POST", "/api/fendo/sources/types/x/update"},
  };
  for (const auto& [method, target] : guarded) {
    // The body is valid JSON on purpose: creating a source parses the body before it checks the
    // permission, and an unreadable one would give 400 instead of 403.
    auto r = client.request(method, target, "{}", nobody);
    EXPECT_EQ(r.status, 403) << method << " " << target;
    EXPECT_EQ(r.body, "jums nav piešķirta pieeja šim resursam\n") << method << " " << target;
  }
}

}  // namespace sources_test

}  // namespace integration_sources
