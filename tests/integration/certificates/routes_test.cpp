// The certificate routes reach their handlers through the running server.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "support/http_client.hpp"

namespace integration_certificates {

namespace certificates_test {

// Starts the server as a separate process on a free port and sends one request to each certificate
// route as a caller holding no permissions. The handler's own refusal, status 403 with its Latvian
// text, is taken as proof that the route leads to a handler.
TEST(CertificateRoutes, EveryRowIsServedByItsHandler) {
  db();
  vd::testing::WorkDir dir;
  const int port = vd::testing::freePort();
  vd::testing::ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
  // The process needs time to open its port. If it never does, the test ends here with the
  // server's error output instead of failing once for each of the twelve routes.
  ASSERT_TRUE(server.waitForPort(port)) << server.err();
  vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(port));
  const vd::testing::HeaderList nobody{{"Authorization", "Bearer " + callerWith("").token}};

  const char* guarded[][2] = {
      {"GET", "/api/fendo/certificates"},
      {"POST", "/api/fendo/certificates/create"},
      {"POST", "/api/fendo/certificates/x/delete"},
      {"POST", "/api/fendo/certificates/x/update"},
      {"GET", "/api/fendo/clients/x/certificates"},
      {"POST", "/api/fendo/clients/x/certificates/create"},
      {"POST", "/api/fendo/clients/x/certificates/y/update"},
      {"POST", "/api/fendo/clients/x/certificates/y/delete"},
      {"POST", "/api/fendo/company/certificates/create"},
      {"GET", "/api/fendo/company/certificates"},
      {"POST", "/api/fendo/company/certificates/x/delete"},
      {"POST", "/api/fendo/company/certificates/x/update"},
  };
  for (const auto& [method, target] : guarded) {
    // The ids x and y name no row made here, so a 403 also shows that the permission check answers
    // before a missing row could.
    auto r = client.request(method, target, "{}", nobody);
    EXPECT_EQ(r.status, 403) << method << " " << target;
    EXPECT_EQ(r.body, "jums nav piešķirta pieeja šim resursam\n") << method << " " << target;
  }
}

}  // namespace certificates_test

}  // namespace integration_certificates
