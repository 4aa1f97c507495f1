// The running server finds the KPDC service in config/services.json.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_fleet {

namespace fleet_test {

// Posts a new car to the running server over HTTP and reads back the kpdc_id stored with it; the
// company, the token, the organisation and the unit are set up first because the request depends
// on them.
TEST(FleetRoutes, TheServerCallsTheKpdcServiceNamedInServicesJson) {
  auto& server = Server::get();
  setCompany();
  setKpdcToken(server.kpdc.token());
  server.kpdc.addOrganisation({kCompanyVat, kOrganisation, "GLN-77"});
  server.kpdc.setUnits({{4242, kOrganisation, "KP-4242", "", {}}});
  const std::string client_id = vd::utils::NewID();
  // The plate "kp 4242" has to find the unit "KP-4242", so neither letter case nor the separator
  // may count in the match.
  auto r = server.client().post("/api/fendo/clients/" + client_id + "/transporters/cars/create",
                                R"({"LicensePlate":"kp 4242"})", bearer(admin()));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(scalar("SELECT kpdc_id FROM transporter_cars WHERE client_id = ?", client_id), 4242);
}

}  // namespace fleet_test

}  // namespace integration_fleet
