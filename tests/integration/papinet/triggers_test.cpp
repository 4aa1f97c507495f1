// The ShipmentStatus sent by the route deletion and by the driver's completion.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_papinet {
namespace {

// Returns what stands between the quotes after the attribute name, so
// ShipmentEventStatusType="Cancelled" gives Cancelled. A body without the attribute gives an empty
// string, which fails the comparisons below.
std::string eventStatus(const std::string& body) {
  const std::string key = "ShipmentEventStatusType=\"";
  const auto at = body.find(key);
  if (at == std::string::npos) return "";
  return body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size());
}

// The same route is deleted twice: first against a fault, which must leave both the route and the
// stored id as they were, then against a good answer.
TEST_F(ShipmentStatusTest, DeletingARouteCancelsItsCargoStatusFirst) {
  std::string route;
  const std::string cargo = addCargo({.pf_id = "PF-7"}, &route);
  const Caller who = callerWith("delete_routes");
  const auto remove = [&] {
    return call(&RoutePatch::deleteRoute, "POST", "/api/fendo/routes/" + route + "/delete", who, "", {{"id", route}});
  };

  kpdc.setSoapReply({.body = vd::testing::KpdcSoapReply::Body::Fault, .text = "Nope"});
  const Reply refused = remove();
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "fault: Nope\n");
  EXPECT_EQ(scalar("SELECT deleted_at FROM routes WHERE id = ?", route), 0);
  EXPECT_EQ(pfID(cargo), "PF-7");

  kpdc.setSoapReply({});
  const Reply deleted = remove();
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  // The refused attempt counts as well, since its document had reached the service.
  ASSERT_EQ(soapPosts().size(), 2u);
  EXPECT_EQ(eventStatus(soapPosts().back().body), "Cancelled");
  EXPECT_GT(scalar("SELECT deleted_at FROM routes WHERE id = ?", route), 0);
}

TEST_F(ShipmentStatusTest, CompletionSendsOriginalForDeliveredCargoOnly) {
  std::string route;
  const std::string due = addCargo({.tdu_id = "TDU-1"}, &route);
  exec("UPDATE route_cargo_feedback SET kva_ids = '[\"K1\"]' WHERE cargo_id = ?", due);
  struct Skip {
    const char* why;
    std::string column, value;
  };
  // Each of these cargoes gets both ids first and then has one column overwritten, so that column
  // alone explains why it is skipped.
  const Skip skipped[] = {
      {"no TDU id", "tdu_id", ""},
      {"no KVA id", "kva_ids", "[]"},
      {"a PF id", "pf_id", "PF-0"},
  };
  std::vector<std::string> others;
  for (const Skip& s : skipped) {
    const std::string id = addCargo({.tdu_id = "TDU-2"});
    moveCargo(id, route);
    exec("UPDATE route_cargo_feedback SET kva_ids = '[\"K2\"]' WHERE cargo_id = ?", id);
    // This has to follow the general update: for the "no KVA id" row both write the same column,
    // and the later one wins.
    exec("UPDATE route_cargo_feedback SET " + s.column + " = ? WHERE cargo_id = ?", s.value, id);
    others.push_back(id);
  }
  // The parent invoice is a column of route_cargo and not of the feedback table, so this case
  // cannot be a row of the table above.
  const std::string parented = addCargo({.tdu_id = "TDU-3"});
  moveCargo(parented, route);
  exec("UPDATE route_cargo SET parent_invoice = 'PAV0000' WHERE id = ?", parented);
  exec("UPDATE route_cargo_feedback SET kva_ids = '[\"K3\"]' WHERE cargo_id = ?", parented);

  const Caller who = callerWith("update_routes");
  const auto complete = [&] {
    return call(&DriverViews::updateDriverRoute, "POST", "/api/fendo/driver/route/update", who,
                R"({"ID":")" + route + R"(","Completed":true})");
  };
  kpdc.setSoapReply({.text = "PF-NEW"});
  const Reply done = complete();
  ASSERT_EQ(done.status, 200) << done.body;
  // Five cargoes are on the route and one document goes out.
  ASSERT_EQ(soapPosts().size(), 1u);
  EXPECT_EQ(eventStatus(soapPosts()[0].body), "Original");
  EXPECT_EQ(pfID(due), "PF-NEW");
  // Index 2 is the "a PF id" row; its old id must survive the completion.
  EXPECT_EQ(pfID(others[2]), "PF-0");

  // The first failure ends the request with the sender's answer.
  exec("UPDATE route_cargo_feedback SET pf_id = '' WHERE cargo_id = ?", due);
  kpdc.setSoapReply({.body = vd::testing::KpdcSoapReply::Body::Fault, .text = "Nope"});
  EXPECT_EQ(complete().status, 403);
}

}  // namespace
}  // namespace integration_papinet
