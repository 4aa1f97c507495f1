// The vehicle, classifier and signature routes reach their handlers through
// the running server, which finds the KPDC service in config/services.json.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_fleet {

namespace fleet_test {

TEST(FleetRoutes, EveryRowIsServedByItsHandler) {
  auto client = Server::get().client();
  const vd::testing::HeaderList nobody = bearer(callerWith(""));
  const char* guarded[][2] = {
      {"POST", "/api/fendo/clients/c/machinery/create"},
      {"GET", "/api/fendo/clients/c/machinery/get?type=harvester"},
      {"POST", "/api/fendo/clients/c/machinery/m/delete"},
      {"POST", "/api/fendo/clients/c/machinery/m/update"},
      {"POST", "/api/fendo/clients/c/transporters/cars/create"},
      {"GET", "/api/fendo/clients/c/transporters/cars"},
      {"POST", "/api/fendo/clients/c/transporters/cars/x/delete"},
      {"POST", "/api/fendo/clients/c/transporters/cars/x/update"},
      {"POST", "/api/fendo/clients/c/transporters/trailers/create"},
      {"GET", "/api/fendo/clients/c/transporters/trailers"},
      {"POST", "/api/fendo/clients/c/transporters/trailers/x/delete"},
      {"POST", "/api/fendo/clients/c/transporters/trailers/x/update"},
      {"POST", "/api/fendo/company-form/create"},
      {"GET", "/api/fendo/company-form/get"},
      {"GET", "/api/fendo/federation-form/get"},
      {"POST", "/api/fendo/company-form/x/delete"},
      {"POST", "/api/fendo/company-form/x/update"},
      {"POST", "/api/fendo/sources/payment/create"},
      {"POST", "/api/fendo/sources/payment/x/delete"},
      {"POST", "/api/fendo/sources/payment/x/update"},
      {"GET", "/api/fendo/banks"},
      {"GET", "/api/fendo/federation-banks"},
      {"POST", "/api/fendo/bank/create"},
      {"POST", "/api/fendo/bank/x/delete"},
      {"POST", "/api/fendo/bank/x/update"},
      {"GET", "/api/fendo/signatures"},
      {"POST", "/api/fendo/signatures/create"},
      {"POST", "/api/fendo/signatures/x/delete"},
      {"POST", "/api/fendo/signatures/x/update"},
      {"GET", "/api/fendo/signatures/user/u"},
  };
  for (const auto& [method, target] : guarded) {
    auto r = client.request(method, target, "{}", nobody);
    EXPECT_EQ(r.status, 403) << method << " " << target;
    EXPECT_EQ(r.body, "jums nav piešķirta pieeja šim resursam\n") << method << " " << target;
  }
  EXPECT_EQ(client.get("/api/fendo/sources/payment/get", nobody).status, 200);
  EXPECT_EQ(client.get("/api/fendo/sources/payment/get").status, 401);
}

TEST(FleetRoutes, TheServerCallsTheKpdcServiceNamedInServicesJson) {
  auto& server = Server::get();
  setCompany();
  setKpdcToken(server.kpdc.token());
  server.kpdc.addOrganisation({kCompanyVat, kOrganisation, "GLN-77"});
  server.kpdc.setUnits({{4242, kOrganisation, "KP-4242", "", {}}});
  const std::string client_id = vd::utils::NewID();
  auto r = server.client().post("/api/fendo/clients/" + client_id + "/transporters/cars/create",
                                R"({"LicensePlate":"kp 4242"})", bearer(admin()));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(scalar("SELECT kpdc_id FROM transporter_cars WHERE client_id = ?", client_id), 4242);
}

}  // namespace fleet_test

}  // namespace integration_fleet
