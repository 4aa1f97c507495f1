// The machine operators' views: their own machines, and the open sources a
// machine linked to them works at, with a forwarder's logyards there.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_harvesters {

namespace harvesters_test {

// The type picks both the handler and the path segment, so the two cannot drift apart. Any text
// other than "harvester" goes to the forwarder handler.
Reply machines(const std::string& type, const Caller& who) {
  return call(type == "harvester" ? &Harvesters::getHarvesterMachines : &Harvesters::getForwarderMachines, "GET",
              "/api/fendo/" + type + "/machines", who);
}

// The machine ID is handed over twice, inside the path and as the `mid` parameter, and the two
// must name the same machine.
Reply machineSources(const std::string& type, const std::string& machine, const Caller& who) {
  return call(type == "harvester" ? &Harvesters::getHarvesterMachineSources : &Harvesters::getForwarderMachineSources,
              "GET", "/api/fendo/" + type + "/machines/" + machine + "/sources", who, "", {{"mid", machine}});
}

// Asks the database for the start of its current day instead of computing it in the test, so the
// offsets below follow the database session's own date and time zone.
std::int64_t midnight() { return scalar("SELECT UNIX_TIMESTAMP(CURDATE())"); }

// An operator who holds no permission at all.
Caller operatorCaller() { return callerFor(addUser(vd::utils::NewID() + "@operator.lv")); }

// Sorting makes the comparison independent of the reply's order, but duplicates are kept: a source
// listed twice still makes the vectors differ. A status other than 200 is recorded as a failure
// with the body attached.
std::vector<std::string> sourceIDs(const Reply& reply) {
  EXPECT_EQ(reply.status, 200) << reply.body;
  std::vector<std::string> ids;
  for (const Source& s : reply.as<std::vector<Source>>()) ids.push_back(s.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Two harvesters differ from `h` in one respect each: `unlinked` is an ordinary machine whose link
// is not live, `ended` has an ordinary link but is not a live machine. If either condition were
// dropped from the view, its ID would join the expected single one. The forwarder `f` checks in
// the same way that the types stay apart.
TEST(Operators, SeeTheLiveMachinesOfATypeLinkedToThemByALiveLink) {
  const Caller op = operatorCaller();
  const std::string client = vd::utils::NewID(), colleague = vd::utils::NewID();
  const std::string h = addMachine(client, "harvester"), unlinked = addMachine(client, "harvester"),
                    ended = addMachine(client, "harvester", 9), f = addMachine(client, "forwarder");
  link(h, op.user_id);
  // A second user on the same machine. The body check below closes the array straight after the
  // operator's own ID, so a colleague's ID appearing in `user_id` would fail it.
  link(h, colleague);
  link(unlinked, op.user_id, 4);
  link(ended, op.user_id);
  link(f, op.user_id);

  Reply own = machines("harvester", op);
  EXPECT_EQ(own.content_type, "application/json");
  EXPECT_EQ(idsOf(own), (std::vector<std::string>{h}));
  EXPECT_NE(own.body.find(R"("user_id":[")" + op.user_id + R"("],)"), std::string::npos) << own.body;
  EXPECT_EQ(idsOf(machines("forwarder", op)), (std::vector<std::string>{f}));
  // A valid user without links gets an empty array, not null and not an error.
  EXPECT_EQ(machines("forwarder", operatorCaller()).body, "[]\n");

  // An unknown token is answered with 401, which keeps it distinct from a known user who merely
  // has no machines.
  Reply stranger = machines("harvester", Caller{"nobody", "not-a-token"});
  EXPECT_EQ(stranger.status, 401);
  EXPECT_EQ(stranger.body, "Not authorized\n");
}

// Each case gets its own source with a single logyard, and the same harvester is assigned to all
// of them. The view is then read once and must hold exactly the sources marked as shown, so a
// wrong case appears as an extra or missing ID.
TEST(Operators, AHarvesterShowsTheOpenSourcesWithAWorkableLogyardOnce) {
  const Caller op = operatorCaller();
  const std::string logger = vd::utils::NewID();
  const std::string h = addMachine(logger, "harvester");
  link(h, op.user_id);

  struct Case {
    const char* what;
    // Holds at most one placeholder, bound to the chosen row's ID. An empty text runs no
    // statement.
    const char* change;  // applied to the source or, with on_logyard, to its one logyard
    bool on_logyard;
    std::int64_t date_to_offset;  // from today's midnight; 1 leaves date_to 0
    bool shown;
  };
  // The date rows pin an inclusive limit: a `date_to` equal to midnight is still shown, one second
  // less is not. Of the logyard flags tried here, only `inacessible` leaves the source visible.
  const std::vector<Case> cases = {
      {"open without an end", "", false, 1, true},
      {"ending at today's midnight", "", false, 0, true},
      {"ended a second before", "", false, -1, false},
      {"finished", "UPDATE sources SET date_finished = 5 WHERE id = ?", false, 1, false},
      {"deleted", "UPDATE sources SET deleted_at = 5 WHERE id = ?", false, 1, false},
      {"in preparation", "UPDATE source_logyards SET preparation = 1 WHERE id = ?", true, 1, false},
      {"forwarded", "UPDATE source_logyards SET forwarding_complete = 1 WHERE id = ?", true, 1, false},
      {"branch forwarded", "UPDATE source_logyards SET branch_forwarding_complete = 1 WHERE id = ?", true, 1, false},
      {"tails", "UPDATE source_logyards SET tails = 1 WHERE id = ?", true, 1, false},
      {"exported", "UPDATE source_logyards SET export_complete = 1 WHERE id = ?", true, 1, false},
      {"logyard deleted", "UPDATE source_logyards SET deleted_at = 3 WHERE id = ?", true, 1, false},
      {"inaccessible logyard", "UPDATE source_logyards SET inacessible = 1 WHERE id = ?", true, 1, true},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const Source s = sourceOf(logger);
    const std::string yard = addLogyard(s.ID, c.what, 1);
    if (c.date_to_offset != 1) exec("UPDATE sources SET date_to = ? WHERE id = ?", midnight() + c.date_to_offset, s.ID);
    if (*c.change) exec(c.change, c.on_logyard ? yard : s.ID);
    // The assignment is made after the change and must succeed even for a finished or deleted
    // source. What hides such a source is therefore the view and not a refused assignment.
    ASSERT_EQ(addHarvesters(s.ID, R"({"Harvesters":)" + idList({h}) + "}").status, 200) << c.what;
    if (c.shown) expected.push_back(s.ID);
  }
  // Two workable logyards still list their source once.
  addLogyard(expected.front(), "second", 2);
  // Sorted to match `sourceIDs`, because the order in which the cases were pushed says nothing
  // about the order of generated IDs.
  std::sort(expected.begin(), expected.end());

  Reply view = machineSources("harvester", h, op);
  EXPECT_EQ(view.content_type, "application/json");
  EXPECT_EQ(sourceIDs(view), expected);
  for (const Source& s : view.as<std::vector<Source>>()) EXPECT_EQ(s.Logger, logger);

  // Nothing for a user the machine is not linked to, or whose link ended.
  EXPECT_EQ(machineSources("harvester", h, operatorCaller()).body, "[]\n");
  // Only the link is ended; the machine and its assignments stay. The same caller drops from three
  // sources to none.
  exec("UPDATE machinery_users SET deleted_at = 8 WHERE machinery_id = ?", h);
  EXPECT_EQ(machineSources("harvester", h, op).body, "[]\n");
}

// Forwarders are assigned to single logyards, so this view filters on two levels. An ended source
// disappears entirely, while an open source whose served logyards are all unworkable stays, with
// an empty list. The harvester view drops such a source instead.
TEST(Operators, AForwarderShowsItsSourcesWithTheWorkableLogyardsItServes) {
  const Caller op = operatorCaller();
  const std::string logger = vd::utils::NewID();
  const std::string f = addMachine(logger, "forwarder"), g = addMachine(logger, "forwarder");
  link(f, op.user_id);

  const Source main = sourceOf(logger);
  const std::string served = addLogyard(main.ID, "A", 1), tails = addLogyard(main.ID, "B", 2),
                    others = addLogyard(main.ID, "C", 3), gone = addLogyard(main.ID, "D", 4, 5);
  exec("UPDATE source_logyards SET tails = 1 WHERE id = ?", tails);
  // `served` is listed twice on purpose: assigning the same forwarder again is accepted, and the
  // logyard must still come back once.
  for (const std::string& yard : {served, served, tails, gone})
    ASSERT_EQ(addForwarders(main.ID, yard, R"({"Forwarders":)" + idList({f}) + "}").status, 200);
  // Logyard C is workable but served only by `g`, so it must be missing from the view of `f`.
  ASSERT_EQ(addForwarders(main.ID, others, R"({"Forwarders":)" + idList({g}) + "}").status, 200);

  const Source only_tails = sourceOf(logger);
  const std::string tails_only = addLogyard(only_tails.ID, "T", 1);
  exec("UPDATE source_logyards SET tails = 1 WHERE id = ?", tails_only);
  ASSERT_EQ(addForwarders(only_tails.ID, tails_only, R"({"Forwarders":)" + idList({f}) + "}").status, 200);

  const Source ended = sourceOf(logger);
  const std::string ended_yard = addLogyard(ended.ID, "E", 1);
  // One second before today's midnight is the latest `date_to` that counts as ended.
  exec("UPDATE sources SET date_to = ? WHERE id = ?", midnight() - 1, ended.ID);
  ASSERT_EQ(addForwarders(ended.ID, ended_yard, R"({"Forwarders":)" + idList({f}) + "}").status, 200);

  Reply view = machineSources("forwarder", f, op);
  ASSERT_EQ(view.status, 200) << view.body;
  EXPECT_EQ(view.content_type, "application/json");
  auto shown = view.as<std::vector<ForwarderSourceView>>();
  ASSERT_EQ(shown.size(), 2u) << view.body;
  // The order of the sources is not part of the expectation, so `main` is moved to the front. The
  // size assertion above makes both indexes valid.
  if (shown[0].Source.ID != main.ID) std::swap(shown[0], shown[1]);
  EXPECT_EQ(shown[0].Source.ID, main.ID);
  EXPECT_EQ(shown[0].Source.Logger, logger);
  ASSERT_EQ(shown[0].Logyards.size(), 1u) << view.body;
  EXPECT_EQ(shown[0].Logyards[0].ID, served);
  EXPECT_EQ(shown[0].Logyards[0].Code, "");
  EXPECT_EQ(shown[0].Logyards[0].Location.Lat, 56.9);
  EXPECT_EQ(shown[1].Source.ID, only_tails.ID);
  // The list of `main` is not empty, so this match can only come from `only_tails`. It must be
  // written as an empty array and not as null.
  EXPECT_NE(view.body.find(R"("logyards":[])"), std::string::npos) << view.body;

  EXPECT_EQ(machineSources("forwarder", f, operatorCaller()).body, "[]\n");

  // A stored location that does not read back fails the whole view.
  exec("UPDATE source_logyards SET location = 'not json' WHERE id = ?", served);
  // The unreadable location belongs to one logyard of one source, yet the other source is not
  // returned either. Only the status and the presence of some text are fixed, not the wording.
  Reply broken = machineSources("forwarder", f, op);
  EXPECT_EQ(broken.status, 500);
  EXPECT_FALSE(broken.body.empty());
}

}  // namespace harvesters_test

}  // namespace integration_harvesters
