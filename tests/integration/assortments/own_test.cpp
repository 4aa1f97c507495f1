// Deliverable assortments of this server's logyards and warehouse
// destinations, narrowed by the client's contracts in force.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_assortments {

namespace assortments_test {
namespace {

// Sums the logyard's volume from its own rows, then asks for it as clients whose contracts differ
// in one respect each. The forwards 10.5 and -2 give 8.5 and the harvests 3 and 4 give 7, so a
// wrong sum shows at once.
TEST(OwnLogyard, EntriesAllowedByActiveContractLines) {
  federated();
  const Site s = site("Egles");
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 10.5).status, 200);
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, -2).status, 200);
  addedHarvest(s.source.ID, s.spec.ID, 3);
  addedHarvest(s.source.ID, s.spec.ID, 4);
  const std::string destination = vd::utils::NewID();
  const std::string other_attribute = addAttribute("S2", "Cita");

  // A client id with no contract at all. The whole body is compared, so data must be null and not
  // an empty list, and the closing newline counts too.
  Reply none = deliverable(destination, vd::utils::NewID(), s.logyard.ID);
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.body, R"({"remaining":0,"forwarded":0,"data":null,"warnings":["no_active_contracts"]})"
                       "\n");

  struct Case {
    const char* name;
    std::string client;
    const char* warning;  // "" when one entry qualifies
  };
  auto client = [] { return vd::utils::NewID(); };
  // The lines below pick their client by index, so the order of these rows must match them. Each
  // row draws a new client id, which keeps one case's contracts out of the others.
  std::vector<Case> cases = {
      {"a line for the destination and attribute", client(), ""},
      {"a line for another destination", client(), "no_contracts_for_destination"},
      {"a line of another attribute", client(), "no_matching_specifications"},
      {"a contract not begun yet", client(), "no_active_contracts"},
      {"a contract ending now", client(), "no_active_contracts"},
  };
  addActiveLine(cases[0].client, s.spec.AttributeID, destination);
  addActiveLine(cases[1].client, s.spec.AttributeID, vd::utils::NewID());
  addActiveLine(cases[2].client, other_attribute, destination);
  // The period starts an hour ahead, so the line matches in attribute and destination and only the
  // date keeps it out.
  addContractLine(addContract(cases[3].client, now() + kHour, now() + 2 * kHour), s.spec.AttributeID, destination);
  // The end is the current second and the request comes in that second or later, so a contract no
  // longer counts once its end is reached.
  addContractLine(addContract(cases[4].client, now() - kHour, now()), s.spec.AttributeID, destination);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = deliverable(destination, c.client, s.logyard.ID, "?source=routes", callerWith("view_routes"));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto a = r.as<LogyardAssortment>();
    if (*c.warning != '\0') {
      EXPECT_FALSE(a.Data);
      EXPECT_EQ(a.Warnings, std::vector<std::string>{c.warning});
      EXPECT_EQ(a.Forwarded, 0);
      continue;
    }
    // Without warnings the key is left out of the JSON altogether, not sent as an empty list.
    EXPECT_EQ(r.body.find("warnings"), std::string::npos);
    ASSERT_TRUE(a.Data);
    ASSERT_EQ(a.Data->size(), 1u);
    EXPECT_EQ(a.Data->front().SpecificationID, s.spec.ID);
    EXPECT_EQ(a.Data->front().Harvested, 7);
    // Forwarded and available are both 8.5 although only 7 was harvested: the offer follows the
    // forwards and is not capped by the harvest.
    EXPECT_EQ(a.Data->front().Forwarded, 8.5);
    EXPECT_EQ(a.Data->front().Available, 8.5);
    EXPECT_EQ(a.Forwarded, 8.5);
  }

  // The logyard's volume is offered once, however many lines allow it: a
  // second contract, and a second line of that contract, add nothing.
  const std::string second = addActiveLine(cases[0].client, s.spec.AttributeID, destination);
  // The first pass sees two contracts with one line each. The line added at its end gives the
  // second contract two lines for the second pass, and the volume must stay at 8.5, not become 17
  // or 25.5.
  for (int lines = 1; lines <= 2; ++lines) {
    SCOPED_TRACE(lines);
    const auto once = deliverable(destination, cases[0].client, s.logyard.ID).as<LogyardAssortment>();
    ASSERT_TRUE(once.Data);
    EXPECT_EQ(once.Data->size(), 1u);
    EXPECT_EQ(once.Forwarded, 8.5);
    addContractLine(second, s.spec.AttributeID, destination);
  }
}

// Checks that a logyard id nobody knows is a bad request, and that the source in the query decides
// which permission the caller needs.
TEST(OwnLogyard, UnknownLogyardAndPermissionBySource) {
  federated();
  Reply unknown = deliverable("d", "c", vd::utils::NewID());
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Bad request\n");

  const Site s = site("Bērzi");
  // view_routes opens the new-route source but neither route-feedback nor a request without a
  // source. The destination and client ids are made up, so the status depends on the permission
  // alone.
  struct Case {
    const char* query;
    const char* permission;
    int status;
  } cases[] = {
      {"?source=new-route", "view_routes", 200},
      {"?source=route-feedback", "view_route_cargo_feedback", 200},
      {"", "view_destination_clients", 200},
      {"?source=route-feedback", "view_routes", 403},
      {"", "view_routes", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + c.permission);
    EXPECT_EQ(deliverable("d", "c", s.logyard.ID, c.query, callerWith(c.permission)).status, c.status);
  }
}

// Builds contracts that repeat an attribute, name an unknown one, point elsewhere or have not
// begun, and expects each usable attribute once.
TEST(OwnWarehouse, AttributesOfActiveLinesOnceInFirstMetOrder) {
  const std::string destination = addDestination("Noliktava");
  const std::string a = addAttribute("A1", "Priede"), b = addAttribute("B1", "Egle");
  const std::string client = vd::utils::NewID();
  // A client without contracts gets null rather than an empty list.
  EXPECT_EQ(warehouseAttributes(destination, client).body, "null\n");

  // The first character of the random id is replaced, so this contract's id sorts before the next
  // one's. Without it the order in which the contracts are met could change from run to run.
  const std::string first = addContract(client, now() - kHour, now() + kHour, "1" + vd::utils::NewID().substr(1));
  addContractLine(first, a, destination);
  const std::string second = addContract(client, now() - kHour, now() + kHour, "2" + vd::utils::NewID().substr(1));
  addContractLine(second, a, destination);
  addContractLine(second, vd::utils::NewID(), destination);  // names no attribute
  addContractLine(second, b, destination);
  addContractLine(second, b, vd::utils::NewID());
  addContractLine(addContract(client, now() + kHour, now() + 2 * kHour), b, destination);

  Reply r = warehouseAttributes(destination, client);
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> ids;
  for (const auto& attribute : r.as<std::vector<vd::domain::ProductAttribute>>()) ids.push_back(attribute.ID);
  // The vectors are compared in order: a comes from the first contract, its repeat in the second
  // adds nothing, and b follows.
  EXPECT_EQ(ids, (std::vector<std::string>{a, b}));

  EXPECT_EQ(warehouseAttributes(vd::utils::NewID(), client).status, 400);
  EXPECT_EQ(warehouseAttributes(destination, client, callerWith("view_routes")).status, 403);
}

}  // namespace
}  // namespace assortments_test

}  // namespace integration_assortments
