// Forestry machinery through its handlers: operators, and the permissions
// chosen by the stored type of the machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/fleet.hpp"
#include "fixture.hpp"

namespace integration_fleet {

namespace fleet_test {

// Drives the create, list, update and delete handlers of forestry machinery by direct calls, under
// a client id made fresh for the running test. The helpers build the path, body and route
// parameters and act as an administrator unless told otherwise. Where an answer can't prove what
// was stored, the tests read machinery_users and forestry_machinery with SQL: an update answers
// with the values it was sent but keeps just part of them. The last test goes past the handlers
// and asks the store for an operator's machines.
class Machinery : public ::testing::Test {
 protected:
  Reply create(const std::string& body, const Caller& who = admin()) {
    return call(&Fleet::createForestryMachinery, "POST", path(client, "/machinery/create"), who, body,
                {{"id", client}});
  }
  // The status is checked with EXPECT because a gtest ASSERT may not stand in a function that
  // returns a value. A refused creation is therefore recorded and the test runs on with whatever
  // the body decodes to.
  vd::domain::ForestryMachinery created(const std::string& type, const std::vector<std::string>& users = {}) {
    std::string list;
    // The comma depends on the list being empty: users {b, c} give "b" and then ,"c", and no users
    // leave "UserID":[] in the body. Nothing is escaped, so ids and types must not contain quotes.
    for (const std::string& u : users) list += (list.empty() ? "\"" : ",\"") + u + "\"";
    Reply r = create(R"({"LicensePlate":"M-1","Model":"Ponsse","Type":")" + type + R"(","UserID":[)" + list + "]}");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.as<vd::domain::ForestryMachinery>();
  }
  Reply list(const std::string& query, const Caller& who = admin()) {
    return call(&Fleet::getForestryMachinery, "GET", path(client, "/machinery/get" + query), who, "", {{"id", client}});
  }
  // The route parameter mid is the fixed text x, so the machine to change is found by the ID
  // inside the encoded body.
  Reply update(const vd::domain::ForestryMachinery& m, const Caller& who = admin()) {
    return call(&Fleet::updateForestryMachinery, "POST", path(client, "/machinery/x/update"), who,
                vd::json::encode(m).value(), {{"id", client}, {"mid", "x"}});
  }
  Reply remove(const std::string& id, const std::string& query, const Caller& who = admin()) {
    return call(&Fleet::deleteForestryMachinery, "POST", path(client, "/machinery/" + id + "/delete" + query), who, "",
                {{"id", client}, {"mid", id}});
  }
  // GROUP_CONCAT over no rows is NULL, which COALESCE turns into an empty string. A deleted_at of
  // 0 marks a live link, and the ordering makes the text comparable.
  std::string liveOperators(const std::string& id) {
    return scalar<std::string>(
        "SELECT COALESCE(GROUP_CONCAT(user_id ORDER BY user_id), '') FROM machinery_users WHERE machinery_id = ? "
        "AND deleted_at = 0",
        id);
  }

  std::string client = vd::utils::NewID();
};

TEST_F(Machinery, OperatorsAreASetAndAMachineWithoutAnyListsAnEmptyList) {
  // The leading letters fix the order of the ids whatever NewID returns, so ORDER BY user_id must
  // give a before b before c.
  const std::string a = "a" + vd::utils::NewID(), b = "b" + vd::utils::NewID(), c = "c" + vd::utils::NewID();
  const auto bare = created("harvester");
  EXPECT_TRUE(bare.Available);
  // Compared as raw text, since a decoded machine could not tell "user_id":[] from a null or
  // missing field.
  EXPECT_NE(
      list("?type=harvester")
          .body.find(R"("id":")" + bare.ID + R"(","client_id":")" + client + R"(","user_id":[],"license_plate":"M-1")"),
      std::string::npos);

  auto m = created("harvester", {b, c});
  // Read before the update, so that the later check can tell a link that was kept from one that
  // was deleted and inserted again.
  const std::string b_link =
      scalar<std::string>("SELECT id FROM machinery_users WHERE machinery_id = ? AND user_id = ?", m.ID, b);
  // From {b, c} to {a, a, b}: a is new and must be linked once in spite of the repeat, b stays,
  // and c loses its live link. A stored repeat would show as a,a,b in liveOperators.
  m.UserID = std::vector<std::string>{a, a, b};
  m.Available = false;  // neither is stored
  m.Type = "forwarder";
  m.Model = "John Deere";  // stored
  Reply r = update(m);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto answered = r.as<vd::domain::ForestryMachinery>();
  // The answer echoes the request even for the two fields that are not stored; the listing further
  // down shows the real values.
  EXPECT_FALSE(answered.Available);
  EXPECT_EQ(answered.Type, "forwarder");

  EXPECT_EQ(liveOperators(m.ID), a + "," + b);
  EXPECT_EQ(scalar<std::string>("SELECT id FROM machinery_users WHERE machinery_id = ? AND user_id = ? AND "
                                "deleted_at = 0",
                                m.ID, b),
            b_link);
  // The machine is still listed as a harvester and is absent from the forwarders, where the lookup
  // ends with an empty ID.
  const auto stored = entryOf<vd::domain::ForestryMachinery>(list("?type=harvester"), m.ID);
  EXPECT_TRUE(stored.Available);
  EXPECT_EQ(stored.Model, "John Deere");
  EXPECT_EQ(entryOf<vd::domain::ForestryMachinery>(list("?type=forwarder"), m.ID).ID, "");
}

TEST_F(Machinery, PermissionsFollowTheTypeAndForUpdateAndDeleteTheStoredOne) {
  const auto harvester = created("harvester");
  // The two callers have no right in common, so each status below tells which type the handler
  // judged the request by.
  const Caller forwarders = callerWith(
      "create_client_forwarders view_client_forwarders update_client_forwarders "
      "delete_client_forwarders");
  const Caller harvesters = callerWith("delete_client_harvesters");

  // A listing without a type is a bad request whatever the caller holds.
  for (const char* query : {"", "?type="}) {
    Reply r = list(query, callerWith(""));
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body, "Bad request\n") << query;
  }
  // Any type other than "harvester" is judged by the forwarder rights.
  Reply odd = create(R"({"Type":"skidder"})", forwarders);
  ASSERT_EQ(odd.status, 200) << odd.body;
  EXPECT_EQ(list("?type=skidder", forwarders).status, 200);
  EXPECT_EQ(list("?type=harvester", forwarders).status, 403);
  EXPECT_EQ(create(R"({"Type":"harvester"})", forwarders).status, 403);

  // The caller may update forwarders and the body claims to be one, so a 403 can only come from
  // the stored type.
  auto disguised = harvester;
  disguised.Type = "forwarder";
  EXPECT_EQ(update(disguised, forwarders).status, 403);
  for (const char* query : {"?type=forwarder", ""}) {
    Reply refused = remove(harvester.ID, query, forwarders);
    EXPECT_EQ(refused.status, 403) << query;
    EXPECT_EQ(refused.body, "jums nav piešķirta pieeja šim resursam\n");
    // Still 0 after the refusal, so the permission is settled before anything is written.
    EXPECT_EQ(scalar("SELECT deleted_at FROM forestry_machinery WHERE id = ?", harvester.ID), 0);
  }
  // The opposite case: the harvester right is enough although the query says forwarder. The row
  // stays in the table with its deleted_at set.
  EXPECT_EQ(remove(harvester.ID, "?type=forwarder", harvesters).status, 200);
  EXPECT_GT(scalar("SELECT deleted_at FROM forestry_machinery WHERE id = ?", harvester.ID), 0);

  // An unknown machine is judged by the type the request names.
  EXPECT_EQ(remove(vd::utils::NewID(), "?type=forwarder", forwarders).status, 200);
  EXPECT_EQ(remove(vd::utils::NewID(), "?type=harvester", forwarders).status, 403);
}

TEST_F(Machinery, AnOperatorGetsTheLiveMachinesOfATypeLinkedToHim) {
  const std::string op = vd::utils::NewID(), other = vd::utils::NewID();
  const auto first = created("harvester", {op, other});
  const auto second = created("harvester", {op});
  // This machine has the wrong type and the next one is deleted; both are linked to op and must be
  // missing from the result.
  created("forwarder", {op});
  const auto ended = created("harvester", {op});
  ASSERT_EQ(remove(ended.ID, "").status, 200);

  auto machines = Env::get().store().ClientData->GetMachineryByUserID(op, "harvester");
  ASSERT_TRUE(machines) << machines.error().message;
  std::vector<std::string> ids;
  for (const auto& m : *machines) {
    ids.push_back(m.ID);
    // The first machine has two operators, yet the store fills UserID with just the one asked for.
    EXPECT_EQ(m.UserID, (std::vector<std::string>{op}));
  }
  // No order is expected of the store, so both sides are put in id order before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{std::min(first.ID, second.ID), std::max(first.ID, second.ID)}));
}

}  // namespace fleet_test

}  // namespace integration_fleet
