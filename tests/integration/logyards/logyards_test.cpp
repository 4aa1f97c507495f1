// Logyards through their handlers: the code limit, the naming after every
// create, update and delete, the zero forwards of a new logyard, the delete
// guard, copies for a shared source, and rows that are not this server's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_logyards {

namespace logyards_test {

TEST(Logyards, TheCodeIsTrimmedAndLimitedToSixtyCharactersBeforeThePermission) {
  federated();
  const Source s = created(request("Kods"));
  // "ž" takes two bytes in UTF-8, so this code is 60 characters but 120 bytes long. It passes only
  // if the limit counts characters.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "ž";

  // With the tab, the spaces and the no-break space the code has 64 characters, so it is accepted
  // only if trimming comes before the length check.
  SourceLogyard y = logyardOf(s.ID, " \t" + sixty + "\u00A0 ");
  Reply stored = createLogyard(y);
  ASSERT_EQ(stored.status, 200) << stored.body;
  SourceLogyard kept = stored.as<SourceLogyard>();
  EXPECT_EQ(kept.Code, sixty);
  EXPECT_EQ(scalar<std::string>("SELECT code FROM source_logyards WHERE id = ?", kept.ID), sixty);

  kept.Code = sixty + "ž";
  // This caller may neither create nor update logyards, yet gets 400 for the long code. That fixes
  // the order of the checks: first the length, then the permission.
  const Caller nobody = callerWith("view_sources");
  // The list is built before the loop starts, so all three requests have been sent by the time the
  // first answer is checked.
  for (const auto& [what, reply] :
       {std::pair{"create", createLogyard(kept, nobody)}, std::pair{"update", updateLogyard(kept, nobody)},
        std::pair{"update as admin", updateLogyard(kept)}}) {
    EXPECT_EQ(reply.status, 400) << what;
    EXPECT_EQ(reply.body, "Krautuves kods nedrīkst pārsniegt 60 rakstzīmes\n") << what;
  }
  EXPECT_EQ(scalar<std::string>("SELECT code FROM source_logyards WHERE id = ?", kept.ID), sixty);
  // The same caller with a short code passes the length check and is then stopped by the missing
  // permission.
  EXPECT_EQ(createLogyard(logyardOf(s.ID), nobody).status, 403);
}

TEST(Logyards, EveryCreateUpdateAndDeleteRenamesTheSourcesLogyards) {
  federated();
  const Source s = created(request("Priedes"));
  SourceLogyard first_body = logyardOf(s.ID);
  first_body.Name = "ignored";
  const SourceLogyard first = createLogyard(first_body).as<SourceLogyard>();
  // A source's single logyard takes the source's name without a number, whatever name was sent.
  EXPECT_EQ(first.Name, "Priedes");
  // Names follow the creation order, counted in seconds: the first is older.
  exec("UPDATE source_logyards SET created_at = created_at - 10 WHERE id = ?", first.ID);

  SourceLogyard second_body = logyardOf(s.ID, "K2");
  second_body.Location = {57.5, 21.25};
  // One default group, whose entrance and exit are left at 0 and are expected as such in the
  // answer.
  second_body.Waypoints = std::vector<vd::domain::WaypointGroup>(1);
  auto& group = second_body.Waypoints->front();
  group.Name = "no ziemeļiem";
  group.Distance = 1.5;
  // The optional has to hold a value before the next line decodes into it, because dereferencing
  // an empty one is undefined.
  group.Waypoints.emplace();
  ASSERT_TRUE(vd::json::decode(R"([{"z":1,"a":{"y":[2,3],"b":null}}])", *group.Waypoints));
  // Present but empty, so the answer must show it as [] and not leave it out.
  group.Geojson.emplace();
  Reply second = createLogyard(second_body);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_NE(second.body.find(R"("location":{"lat":57.5,"lng":21.25})"), std::string::npos) << second.body;
  // The waypoints are free-form JSON and come back with their keys sorted: "z" was sent before "a"
  // and "y" before "b", and both pairs return in alphabetical order.
  EXPECT_NE(second.body.find(R"("waypoints":[{"name":"no ziemeļiem","distance":1.5,"entrance":0,"exit":0,)"
                             R"("waypoints":[{"a":{"b":null,"y":[2,3]},"z":1}],"geojson":[]}])"),
            std::string::npos)
      << second.body;
  const SourceLogyard b = second.as<SourceLogyard>();
  EXPECT_EQ(b.Name, "Priedes #2");
  // Once a second logyard exists, numbers are given to both, so the create has to rewrite the
  // older row as well.
  EXPECT_EQ(logyardName(first.ID), "Priedes #1");

  // An update's name is replaced too; its stored times stay whatever the body says.
  SourceLogyard edit = b;
  edit.Name = "Mans nosaukums";
  edit.CreatedAt = 0;
  // A body that claims to be deleted must not delete the row, so 0 is expected below.
  edit.DeletedAt = 12345;
  edit.Tails = true;
  Reply updated = updateLogyard(edit, callerWith("update_source_logyards"));
  ASSERT_EQ(updated.status, 200) << updated.body;
  const SourceLogyard after = updated.as<SourceLogyard>();
  EXPECT_EQ(after.Name, "Priedes #2");
  EXPECT_TRUE(after.Tails);
  EXPECT_EQ(after.CreatedAt, b.CreatedAt);
  EXPECT_EQ(after.DeletedAt, 0);
  EXPECT_EQ(logyardName(first.ID), "Priedes #1");

  Reply gone = deleteLogyard(s.ID, first.ID, callerWith("delete_source_logyards"));
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(gone.body, "");
  // One logyard is left, so its number goes away again: "Priedes #2" becomes "Priedes".
  EXPECT_EQ(logyardName(b.ID), "Priedes");

  Reply list = call(&Logyards::getSourceLogyards, "GET", "/api/fendo/sources/" + s.ID + "/logyards",
                    callerWith("view_source_logyards"), "", {{"id", s.ID}});
  ASSERT_EQ(list.status, 200) << list.body;
  const auto listed = list.as<std::vector<SourceLogyard>>();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].ID, b.ID);
  // A source without logyards gives an empty list, not null and not an error.
  EXPECT_EQ(call(&Logyards::getSourceLogyards, "GET", "/x", boss(), "", {{"id", vd::utils::NewID()}}).body, "[]\n");
}

TEST(Logyards, ANewLogyardGetsAZeroForwardForEveryLiveSpecification) {
  federated();
  const Source s = created(request("Bērzi"));
  const SourceLogyard bare = createdLogyard(s.ID);
  EXPECT_EQ(liveForwards(bare.ID), 0);

  std::vector<std::string> specs;
  // Four specifications are added and the last is deleted again, so the new logyard should get
  // three forwards, not four.
  for (const char* code : {"B1", "B2", "B3", "B4"})
    specs.push_back(addedSpecification(s.ID, addAttribute(code, "bērzs")).ID);
  ASSERT_EQ(deleteSpecification(s.ID, specs.back()).status, 200);
  specs.pop_back();

  const Caller creator = callerWith("create_source_logyards");
  Reply reply = createLogyard(logyardOf(s.ID), creator);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const SourceLogyard y = reply.as<SourceLogyard>();
  // The creator's id is part of the condition, which shows that the automatic forwards are booked
  // on whoever created the logyard.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_forwards WHERE logyard_id = ? AND deleted_at = 0 AND amount = 0 "
                   "AND created_by = ?",
                   y.ID, creator.user_id),
            3);
  for (const std::string& spec : specs) {
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_forwards WHERE logyard_id = ? AND specification_id = ?", y.ID, spec),
              1);
  }
  // The first logyard got its zero forwards when the specifications came.
  EXPECT_EQ(liveForwards(bare.ID), 3);
}

TEST(Logyards, DeletionIsRefusedWhileAForwardWithAnAmountOrLiveRouteCargoNamesTheLogyard) {
  federated();
  const Source s = created(request("Egles"));
  const std::string spec = addedSpecification(s.ID, addAttribute("E1", "egle")).ID;

  struct Case {
    const char* what;
    double amount;            // a forward besides the zero one, 0 for none
    // Three states in one number: -1 adds no cargo, 0 adds a live one, and 77 adds one that counts
    // as deleted.
    std::int64_t cargo = -1;  // the deletion time of a cargo loaded there, -1 for none
    bool refused;
  } cases[] = {
      {"only the zero forward", 0, -1, false}, {"a positive forward", 3.5, -1, true},
      {"a negative forward", -2.5, -1, true},  {"live route cargo", 0, 0, true},
      {"deleted route cargo", 0, 77, false},
  };
  for (const Case& c : cases) {
    const SourceLogyard y = createdLogyard(s.ID);
    // The source has one specification, so a fresh logyard starts with exactly its zero forward.
    // That one must not block the deletion.
    ASSERT_EQ(liveForwards(y.ID), 1) << c.what;
    if (c.amount != 0) {
      ASSERT_EQ(addForward(s.ID, y.ID, spec, c.amount).status, 200) << c.what;
    }
    if (c.cargo >= 0) {
      seed("route_cargo", {{"id", vd::utils::NewID()},
                           {"route_id", "r"},
                           {"logyard_id", y.ID},
                           {"destination_id", "d"},
                           {"consumer_id", "c"},
                           {"invoice_nr", "not-set"},
                           {"created_at", 1},
                           {"updated_at", 1},
                           {"deleted_at", c.cargo}});
    }
    Reply r = deleteLogyard(s.ID, y.ID);
    if (c.refused) {
      EXPECT_EQ(r.status, 400) << c.what;
      EXPECT_EQ(r.body, "krautuve tiek izmantota citur un to nevar izdzēst\n") << c.what;
      // A refusal has to leave the row live, not just answer with an error.
      EXPECT_EQ(scalar("SELECT deleted_at FROM source_logyards WHERE id = ?", y.ID), 0) << c.what;
    } else {
      EXPECT_EQ(r.status, 200) << c.what << r.body;
      EXPECT_GT(scalar("SELECT deleted_at FROM source_logyards WHERE id = ?", y.ID), 0) << c.what;
      // A successful deletion takes the logyard's forwards along, so none is left live for a
      // logyard that is gone.
      EXPECT_EQ(liveForwards(y.ID), 0) << c.what;
    }
  }

  // Another source's id in the path deletes nothing, neither the logyard nor its forwards.
  const SourceLogyard y = createdLogyard(s.ID);
  // The answer is still 200 when source and logyard do not belong together, so the rows have to be
  // read to see that nothing happened.
  EXPECT_EQ(deleteLogyard(vd::utils::NewID(), y.ID).status, 200);
  EXPECT_EQ(scalar("SELECT deleted_at FROM source_logyards WHERE id = ?", y.ID), 0);
  EXPECT_EQ(liveForwards(y.ID), 1);
}

TEST(Logyards, ASharedSourcesLogyardAndItsZeroForwardGetCopiesUnderThisServersStamp) {
  // federated() gives this server an identity and returns its id, which the mirror copies are then
  // looked up by.
  const std::string home = federated();
  const Source s = created(request("Kopīgs", true));
  const std::string spec = addedSpecification(s.ID, addAttribute("K1", "kopīgs")).ID;
  const SourceLogyard y = createdLogyard(s.ID);
  // Makes the first logyard clearly older, as two creations within one second would leave the
  // numbering order open.
  exec("UPDATE source_logyards SET created_at = created_at - 10 WHERE id = ?", y.ID);

  // Joining the columns lets one comparison cover the name, the company stamp and the live state
  // of the copy.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(name, '|', federation_name, '|', deleted_at) FROM "
                                "shared_source_logyards WHERE id = ? AND federation_id = ?",
                                y.ID, home),
            std::string("Kopīgs|") + kCompanyName + "|0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_forwards WHERE logyard_id = ? AND specification_id = ? AND "
                   "amount = 0 AND federation_id = ? AND federation_name = ?",
                   y.ID, spec, home, kCompanyName),
            1);

  // A second logyard renames the first, and its copy follows.
  const SourceLogyard second = createdLogyard(s.ID);
  EXPECT_EQ(scalar<std::string>("SELECT name FROM shared_source_logyards WHERE id = ?", y.ID), "Kopīgs #1");

  // The copy keeps its creation time through an update.
  exec("UPDATE shared_source_logyards SET created_at = 5 WHERE id = ?", y.ID);
  SourceLogyard edit = y;
  // Three values are in play: 5 in the copy, 999 in the body and the real time in the own row.
  // Finding 5 afterwards rules out both of the others as the source.
  edit.CreatedAt = 999;
  ASSERT_EQ(updateLogyard(edit).status, 200);
  EXPECT_EQ(scalar("SELECT created_at FROM shared_source_logyards WHERE id = ?", y.ID), 5);

  // The deletion takes the copy and the forward copies along.
  ASSERT_EQ(deleteLogyard(s.ID, second.ID).status, 200);
  EXPECT_GT(copyDeletedAt(second.ID, home), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_forwards WHERE logyard_id = ? AND deleted_at = 0", second.ID),
            0);

  // Without a federation identity a shared source's logyard is neither created nor changed.
  setFederationToken("");
  // Counted without regard to deleted_at, since the source also has a deleted logyard by now; only
  // the difference matters.
  const std::int64_t before = scalar("SELECT COUNT(*) FROM source_logyards WHERE source_id = ?", s.ID);
  Reply refused = createLogyard(logyardOf(s.ID));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Bad request\n");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_logyards WHERE source_id = ?", s.ID), before);
  edit.DriverNotes = "jaunas piezīmes";
  EXPECT_EQ(updateLogyard(edit).status, 400);
  // The own row must be untouched too: a shared source's logyard is changed together with its copy
  // or not at all.
  EXPECT_EQ(scalar<std::string>("SELECT driver_notes FROM source_logyards WHERE id = ?", y.ID), "");
}

TEST(Logyards, APartnersLogyardIsNeitherRewrittenNorDeleted) {
  const std::string home = federated();
  const std::string partner_source = vd::utils::NewID(), logyard = vd::utils::NewID();
  // Puts the partner's logyard into the mirror only; there is no own row with this id.
  addLogyardCopy(logyard, partner_source, kPartner, 0, "partnera");
  seed("shared_source_forwards", {{"id", vd::utils::NewID()},
                                  {"logyard_id", logyard},
                                  {"specification_id", "s"},
                                  {"created_by", "u"},
                                  {"federation_id", kPartner},
                                  {"federation_name", "Partner SIA"},
                                  {"created_at", 1},
                                  {"updated_at", 1}});
  auto partnerRow = [&] {
    return scalar<std::string>(
        "SELECT CONCAT(name, '|', driver_notes, '|', deleted_at) FROM shared_source_logyards WHERE id = ?", logyard);
  };

  SourceLogyard body = logyardOf(partner_source);
  // The body carries the partner's own id, so a write that did not check the federation would hit
  // the partner's row.
  body.ID = logyard;
  body.DriverNotes = "pārrakstīts";
  Reply updated = updateLogyard(body);
  EXPECT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(deleteLogyard(partner_source, logyard).status, 200);
  // The empty middle part is driver_notes: the text that was sent did not arrive, although the
  // update answered 200.
  EXPECT_EQ(partnerRow(), "partnera||0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_forwards WHERE logyard_id = ? AND deleted_at = 0", logyard), 1);
  // The update must not create rows either, neither a copy under this server's id nor, below, an
  // own logyard.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_logyards WHERE id = ? AND federation_id = ?", logyard, home), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_logyards WHERE id = ?", logyard), 0);

  // A logyard for a source known only from a partner is stored as an own,
  // unshared one, and nothing is renamed.
  SourceLogyard local = logyardOf(addPartnerSource(0));
  local.Name = "pie partnera";
  Reply stored = createLogyard(local);
  ASSERT_EQ(stored.status, 200) << stored.body;
  const SourceLogyard answered = stored.as<SourceLogyard>();
  // The sent name survives here, unlike for an own source, where it is replaced by one made from
  // the source's name.
  EXPECT_EQ(answered.Name, "pie partnera");
  EXPECT_EQ(logyardName(answered.ID), "pie partnera");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_logyards WHERE id = ?", answered.ID), 0);
}

}  // namespace logyards_test

}  // namespace integration_logyards
