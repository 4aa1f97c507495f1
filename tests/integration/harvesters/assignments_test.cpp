// Harvester and forwarder assignments through their handlers: the add that
// stops at the first refusal, repeated forwarders, the lists of available and
// assigned machines, and the permissions.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.hpp"

namespace integration_harvesters {

namespace harvesters_test {

// Assigns machines to sources and logyards through the handlers and compares the assigned and
// available lists after each step. Harvesters belong to a source and forwarders to one logyard of
// it, and the two follow different rules: a harvester already assigned is refused and stays in the
// available list, while a forwarder can be added twice and leaves that list. A table of routes at
// the end checks the permissions. Ids are random, so lists are compared in sorted form.
TEST(Harvesters, AnAddStopsAtTheFirstAssignedMachineAndKeepsThoseBeforeIt) {
  const std::string logger = vd::utils::NewID();
  const Source s = sourceOf(logger);
  const std::string m1 = addMachine(logger, "harvester"), m2 = addMachine(logger, "harvester"),
                    m3 = addMachine(logger, "harvester");
  ASSERT_EQ(addHarvesters(s.ID, R"({"harvesters":)" + idList({m1}) + "}").status, 200);

  // The list is worked through in order with no rollback: m2 is stored, m1 is refused as already
  // assigned, and m3 is not reached. A 400 therefore does not mean that nothing was stored.
  Reply refused = addHarvesters(s.ID, R"({"Harvesters":)" + idList({m2, m1, m3}) + "}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Bad request\n");
  EXPECT_EQ(idsOf(harvesters(s.ID, "assigned")), sorted({m1, m2}));
  // Assigned harvesters stay among the available ones, so this list can't be used to find free
  // machines.
  EXPECT_EQ(idsOf(harvesters(s.ID, "available")), sorted({m1, m2, m3}));

  // An empty list adds nothing; a removal of what is not assigned succeeds;
  // a removed harvester can be assigned again.
  EXPECT_EQ(addHarvesters(s.ID, R"({"Harvesters":[]})").status, 200);
  EXPECT_EQ(deleteHarvester(s.ID, m3).status, 200);
  ASSERT_EQ(deleteHarvester(s.ID, m1).status, 200);
  EXPECT_EQ(idsOf(harvesters(s.ID, "assigned")), (std::vector<std::string>{m2}));
  EXPECT_EQ(addHarvesters(s.ID, R"({"Harvesters":)" + idList({m1}) + "}").status, 200);
  EXPECT_EQ(idsOf(harvesters(s.ID, "assigned")), sorted({m1, m2}));
}

TEST(Harvesters, TheAvailableOnesAreTheLoggersHarvestersOncePerLoggerRow) {
  const std::string logger = vd::utils::NewID(), other = vd::utils::NewID();
  const Source s = sourceOf(logger);
  // The second machine carries a deletion time of 5 and is still expected in the list, which does
  // not filter by it.
  const std::string live = addMachine(logger, "harvester"), ended = addMachine(logger, "harvester", 5);
  // Neither this forwarder nor the other client's harvester may appear in the list.
  addMachine(logger, "forwarder");
  addMachine(other, "harvester");

  Reply available = harvesters(s.ID, "available");
  EXPECT_EQ(idsOf(available), sorted({live, ended}));
  // These lists give user_id as null, unlike the machinery listing, which gives an empty list for
  // a machine without operators.
  EXPECT_NE(available.body.find(R"("id":")" + live + R"(","client_id":")" + logger +
                                R"(","user_id":null,"license_plate":"AB-1","model":"Ponsse","type":"harvester")"),
            std::string::npos)
      << available.body;

  // A second logger row of the same client repeats every machine; a source
  // without a logger row has none, and an empty list is [].
  seed("source_loggers", {{"id", vd::utils::NewID()},
                          {"source_id", s.ID},
                          {"client_id", logger},
                          {"created_at", 1},
                          {"updated_at", 1},
                          {"deleted_at", 7}});
  // The added logger row counts although its deleted_at is 7. Two machines times two logger rows
  // make four entries.
  EXPECT_EQ(idsOf(harvesters(s.ID, "available")), sorted({live, live, ended, ended}));
  exec("DELETE FROM source_loggers WHERE source_id = ?", s.ID);
  EXPECT_EQ(harvesters(s.ID, "available").body, "[]\n");
  EXPECT_EQ(harvesters(s.ID, "assigned").body, "[]\n");
}

TEST(Forwarders, ARepeatedAddStoresTwoRowsAndOneRemovalDeletesBoth) {
  const std::string logger = vd::utils::NewID();
  const Source s = sourceOf(logger);
  // Two logyards of one source show that availability is worked out for each logyard on its own.
  const std::string yard = addLogyard(s.ID, "A", 1), other_yard = addLogyard(s.ID, "B", 2);
  const std::string f = addMachine(logger, "forwarder"), g = addMachine(logger, "forwarder");
  addMachine(logger, "harvester");

  EXPECT_EQ(idsOf(forwarders(s.ID, yard, "available")), sorted({f, g}));
  ASSERT_EQ(addForwarders(s.ID, yard, R"({"forwarders":)" + idList({f}) + "}").status, 200);
  EXPECT_EQ(idsOf(forwarders(s.ID, yard, "available")), (std::vector<std::string>{g}));
  // Assigning f in the first logyard does not take it away from the second.
  EXPECT_EQ(idsOf(forwarders(s.ID, other_yard, "available")), sorted({f, g}));
  // The repeat is accepted, where a repeated harvester would be answered with 400.
  ASSERT_EQ(addForwarders(s.ID, yard, R"({"Forwarders":)" + idList({f}) + "}").status, 200);

  Reply assigned = forwarders(s.ID, yard, "assigned");
  EXPECT_EQ(idsOf(assigned), sorted({f, f}));
  EXPECT_NE(assigned.body.find(R"("user_id":null)"), std::string::npos) << assigned.body;
  EXPECT_EQ(forwarders(s.ID, other_yard, "assigned").body, "[]\n");

  ASSERT_EQ(deleteForwarder(s.ID, yard, f).status, 200);
  // The count has no condition on deleted_at, so 0 means the rows are really gone and not just
  // marked.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_forwarders WHERE forwarder_id = ?", f), 0);
  EXPECT_EQ(idsOf(forwarders(s.ID, yard, "available")), sorted({f, g}));
  EXPECT_EQ(deleteForwarder(s.ID, yard, f).status, 200);
}

TEST(Assignments, EachRouteChecksItsPermissionAndTheAddsCheckItBeforeTheBody) {
  const std::string logger = vd::utils::NewID();
  const Source s = sourceOf(logger);
  const std::string yard = addLogyard(s.ID, "A", 1);
  const std::string m = addMachine(logger, "harvester");
  // Both keys hold a value of the wrong type, so one body serves the two add routes. A caller
  // without the right must get 403 and not 400, which proves the order of the checks.
  const std::string bad_body = R"({"Harvesters":"not a list","Forwarders":7})";

  // The lambdas refer to the local ids, so the table can't outlive this test.
  const std::vector<std::tuple<std::string, std::string, std::function<Reply(const Caller&)>>> routes = {
      {"add harvesters", "create_source_harvesters", [&](const Caller& c) { return addHarvesters(s.ID, bad_body, c); }},
      {"delete harvester", "delete_source_harvesters", [&](const Caller& c) { return deleteHarvester(s.ID, m, c); }},
      {"assigned harvesters", "view_source_harvesters",
       [&](const Caller& c) { return harvesters(s.ID, "assigned", c); }},
      {"available harvesters", "view_source_harvesters",
       [&](const Caller& c) { return harvesters(s.ID, "available", c); }},
      {"add forwarders", "create_source_forwarders",
       [&](const Caller& c) { return addForwarders(s.ID, yard, bad_body, c); }},
      {"delete forwarder", "delete_source_forwarders",
       [&](const Caller& c) { return deleteForwarder(s.ID, yard, m, c); }},
      {"assigned forwarders", "view_source_forwarders",
       [&](const Caller& c) { return forwarders(s.ID, yard, "assigned", c); }},
      {"available forwarders", "view_source_forwarders",
       [&](const Caller& c) { return forwarders(s.ID, yard, "available", c); }},
  };
  for (const auto& [what, permission, send] : routes) {
    std::string others;
    for (const auto& route : routes) {
      // Compares permissions and not routes, because two routes can share one. For "assigned
      // harvesters" both view_source_harvesters entries are left out and six names remain, so the
      // caller holds every right in the table but the one needed.
      if (std::get<1>(route) != permission) others += std::get<1>(route) + " ";
    }
    EXPECT_EQ(send(callerWith(others)).status, 403) << what;

    Reply allowed = send(callerWith(permission));
    const bool add = what.starts_with("add");
    // With the right in hand the adds fail on the bad body, while the deletions succeed although m
    // was not assigned to anything.
    EXPECT_EQ(allowed.status, add ? 400 : 200) << what << ": " << allowed.body;
    if (add) {
      EXPECT_EQ(allowed.body, "Bad request\n") << what;
    }
  }
}

}  // namespace harvesters_test

}  // namespace integration_harvesters
