// The rate, transporter contract and fuel price routes reach their handlers
// through the running server.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "support/http_client.hpp"

namespace integration_rates {

namespace rates_test {

TEST(RateRoutes, EveryRowIsServedByItsHandler) {
  db();
  vd::testing::WorkDir dir;
  const int port = vd::testing::freePort();
  vd::testing::ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
  ASSERT_TRUE(server.waitForPort(port)) << server.err();
  vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(port));
  const vd::testing::HeaderList nobody{{"Authorization", "Bearer " + callerWith("").token}};

  // A user without rights is refused by each handler's own check.
  const char* guarded[][2] = {
      {"POST", "/api/fendo/clients/c/contracts/transporters/create"},
      {"GET", "/api/fendo/clients/c/contracts/transporters"},
      {"POST", "/api/fendo/clients/c/contracts/transporters/k/delete"},
      {"POST", "/api/fendo/clients/c/contracts/transporters/k/update"},
      {"POST", "/api/fendo/clients/c/contracts/k/details/transporters/create"},
      {"GET", "/api/fendo/clients/c/contracts/k/details/transporters"},
      {"POST", "/api/fendo/clients/c/contracts/k/details/transporters/d/delete"},
      {"POST", "/api/fendo/rates/create"},
      {"GET", "/api/fendo/rates"},
      {"GET", "/api/fendo/rates/r"},
      {"POST", "/api/fendo/rates/r/delete"},
      {"POST", "/api/fendo/rates/r/update"},
      {"GET", "/api/fendo/fuel-price"},
      {"POST", "/api/fendo/fuel-price/create"},
      {"POST", "/api/fendo/fuel-price/f/delete"},
  };
  for (const auto& [method, target] : guarded) {
    auto r = client.request(method, target, "{}", nobody);
    EXPECT_EQ(r.status, 403) << method << " " << target;
    EXPECT_EQ(r.body, "jums nav piešķirta pieeja šim resursam\n") << method << " " << target;
  }
  // The two reads open to every signed-in user answer from their handlers.
  auto rates = client.get("/api/fendo/clients/c/transporters/rates", nobody);
  EXPECT_EQ(rates.status, 400);
  EXPECT_EQ(rates.body, "Neizdevās ielādēt pārvadātāja līgumus\n");
  auto latest = client.get("/api/fendo/fuel-price/latest", nobody);
  EXPECT_NE(latest.status, 501);
  EXPECT_NE(latest.status, 403);
}

}  // namespace rates_test

}  // namespace integration_rates
