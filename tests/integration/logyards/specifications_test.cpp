// Specifications and forwards through their handlers: the zero forwards of a
// new specification, the one-live-specification-per-attribute rule over both
// tables, the delete guard, the list's order and permissions, the forward
// list, and the copies of a shared source.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_logyards {

namespace logyards_test {

TEST(Specifications, ANewSpecificationGetsAZeroForwardAtEveryLiveLogyard) {
  federated();
  // This source has no logyards, so its specification is expected to get no forwards at all.
  const Source bare = created(request("Tukšs"));
  Reply alone = addSpecification(bare.ID, addAttribute("A1", "apse"));
  ASSERT_EQ(alone.status, 200) << alone.body;
  // For a source that is not shared, the federation fields are left out of the JSON, not sent
  // empty.
  EXPECT_EQ(alone.body.find("federation_"), std::string::npos) << alone.body;
  const SourceSpecification a = alone.as<SourceSpecification>();
  // The name is put together from the product's code and description and the attribute's length
  // and diameters.
  EXPECT_EQ(a.Name, "A1 (apse), 300 cm (14 - 40)");
  EXPECT_EQ(a.SourceID, bare.ID);
  EXPECT_EQ(a.Description, "apraksts");
  EXPECT_GT(a.CreatedAt, 0);
  EXPECT_EQ(a.UpdatedAt, a.CreatedAt);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_forwards WHERE specification_id = ?", a.ID), 0);

  const Source s = created(request("Ozoli"));
  const std::string first = createdLogyard(s.ID).ID, second = createdLogyard(s.ID).ID;
  // This logyard is deleted before the specification is added, so it must be passed over.
  const std::string gone = createdLogyard(s.ID).ID;
  ASSERT_EQ(deleteLogyard(s.ID, gone).status, 200);

  const Caller creator = callerWith("create_source_specification");
  Reply reply = addSpecification(s.ID, addAttribute("O1", "ozols", "taisns", 0), creator);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const SourceSpecification spec = reply.as<SourceSpecification>();
  EXPECT_EQ(spec.Name, "O1 (ozols), taisns, (14 - 40)");
  // The forwards carry the id of the user who added the specification, not of the administrator
  // who made the logyards.
  for (const std::string& y : {first, second}) {
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_forwards WHERE logyard_id = ? AND specification_id = ? AND "
                     "amount = 0 AND created_by = ? AND deleted_at = 0",
                     y, spec.ID, creator.user_id),
              1)
        << y;
  }
  // This count ignores deleted_at, so it also rules out a forward made for the deleted logyard and
  // removed again.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_forwards WHERE specification_id = ?", spec.ID), 2);
  // The shared flag of an unknown source reads false: nothing goes to the mirror.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_specifications WHERE id IN (?, ?)", a.ID, spec.ID), 0);
}

TEST(Specifications, OneLiveSpecificationPerAttributeCountingTheMirror) {
  federated();
  const Source s = created(request("Liepas"));
  const std::string own = addAttribute("L1", "liepa"), partners = addPartnerAttribute("P1");
  // A partner's specification on this server's source. It exists in the mirror alone, so a check
  // of the own table would miss it.
  seed("shared_source_specifications", {{"id", vd::utils::NewID()},
                                        {"source_id", s.ID},
                                        {"attributes_id", partners},
                                        {"description", "partnera"},
                                        {"federation_id", kPartner},
                                        {"federation_name", "Partner SIA"},
                                        {"created_at", 1},
                                        {"updated_at", 1}});

  const SourceSpecification first = addedSpecification(s.ID, own);
  // The first attribute is blocked by the own table, the second by the mirror, and both give the
  // same message.
  for (const std::string& attribute : {own, partners}) {
    Reply again = addSpecification(s.ID, attribute);
    EXPECT_EQ(again.status, 400) << attribute;
    EXPECT_EQ(again.body, "specifikācija ar šādu atribūtu jau eksistē\n") << attribute;
  }
  // Deleted rows would count as well, so the two refused attempts left no trace.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_specifications WHERE source_id = ?", s.ID), 1);

  // Once deleted, the attribute can be added again.
  ASSERT_EQ(deleteSpecification(s.ID, first.ID).status, 200);
  EXPECT_EQ(addSpecification(s.ID, own).status, 200);
  // The attribute is live again at this point, so 403 instead of 400 shows that the permission is
  // checked before the one-per-attribute rule.
  EXPECT_EQ(addSpecification(s.ID, own, callerWith("view_sources")).status, 403);
}

TEST(Specifications, DeletionIsRefusedWhileAForwardWithAnAmountLiesAtALiveLogyard) {
  federated();
  const Source s = created(request("Kļavas"));
  // Made before the loop, so this logyard gets a zero forward for each specification added in it
  // and can show whether a deletion took that along.
  const SourceLogyard y = createdLogyard(s.ID);

  struct Case {
    const char* what;
    double amount;         // a forward besides the zero one, 0 for none
    bool logyard_deleted;  // the logyard holding that forward is deleted first
    bool refused;
  } cases[] = {
      {"only zero forwards", 0, false, false},
      {"a negative forward", -2.5, false, true},
      {"a small forward", 0.5, false, true},
      {"a forward at a deleted logyard", 4, true, false},
  };
  for (const Case& c : cases) {
    const SourceSpecification spec = addedSpecification(s.ID, addAttribute("K", c.what));
    if (c.amount != 0) {
      // The amount goes to a second logyard, so the one outside the loop keeps nothing but zero
      // forwards.
      const SourceLogyard other = createdLogyard(s.ID);
      ASSERT_EQ(addForward(s.ID, other.ID, spec.ID, c.amount).status, 200) << c.what;
      // Done with SQL because the handler refuses to delete a logyard that holds an amount. It
      // also leaves the forward of 4 live, so what lifts the guard is the deleted logyard.
      if (c.logyard_deleted) exec("UPDATE source_logyards SET deleted_at = 9 WHERE id = ?", other.ID);
    }
    Reply r = deleteSpecification(s.ID, spec.ID, callerWith("delete_source_specification"));
    const std::int64_t deleted = scalar("SELECT deleted_at FROM source_specifications WHERE id = ?", spec.ID);
    // The amount is not checked here, as no other kind of forward is added at this logyard.
    const std::int64_t zero_live =
        scalar("SELECT COUNT(*) FROM source_forwards WHERE logyard_id = ? AND specification_id = ? AND deleted_at = 0",
               y.ID, spec.ID);
    if (c.refused) {
      EXPECT_EQ(r.status, 400) << c.what;
      EXPECT_EQ(r.body, "specifikācija tiek izmantota krautuvē un to nevar dzēst\n") << c.what;
      EXPECT_EQ(deleted, 0) << c.what;
      // A refused deletion must not remove the zero forwards first and then stop.
      EXPECT_EQ(zero_live, 1) << c.what;
    } else {
      EXPECT_EQ(r.status, 200) << c.what << r.body;
      EXPECT_EQ(r.body, "") << c.what;
      EXPECT_GT(deleted, 0) << c.what;
      EXPECT_EQ(zero_live, 0) << c.what;
    }
  }

  // Another source's id in the path deletes nothing.
  const SourceSpecification kept = addedSpecification(s.ID, addAttribute("K", "cita"));
  // As with logyards, ids that do not belong together are answered with 200, so the row itself has
  // to be checked.
  EXPECT_EQ(deleteSpecification(vd::utils::NewID(), kept.ID).status, 200);
  EXPECT_EQ(scalar("SELECT deleted_at FROM source_specifications WHERE id = ?", kept.ID), 0);
}

TEST(Specifications, TheListPutsEnabledAttributesFirstAndItsPermissionFollowsThePage) {
  federated();
  const Source s = created(request("Vītoli"));
  // Added in mixed order, so the expected list cannot come from the order of creation: enabled A
  // and C come first, then disabled A and B.
  addedSpecification(s.ID, addAttribute("B", "vītols", "ievadīt garumu", 50));
  addedSpecification(s.ID, addAttribute("C", "vītols"));
  addedSpecification(s.ID, addAttribute("A", "vītols", "ievadīt garumu", 40));
  addedSpecification(s.ID, addAttribute("A", "bērzs"));
  // Its attribute does not exist, so no name can be made for it, and the list is expected to leave
  // it out.
  seed("source_specifications", {{"id", vd::utils::NewID()},
                                 {"source_id", s.ID},
                                 {"attributes_id", "no-such-attribute"},
                                 {"created_at", 1},
                                 {"updated_at", 1}});

  Reply list = listSpecifications(s.ID, "", boss());
  ASSERT_EQ(list.status, 200) << list.body;
  std::vector<std::string> names;
  for (const auto& spec : list.as<std::vector<SourceSpecification>>()) names.push_back(spec.Name);
  // Disabled attributes are still listed, behind the others and with a prefix. Within both groups
  // the order follows the code.
  EXPECT_EQ(names, (std::vector<std::string>{"A (bērzs), 300 cm (14 - 40)", "C (vītols), 300 cm (14 - 40)",
                                             "(deaktivizēts) A (vītols), 300 cm (14 - 40)",
                                             "(deaktivizēts) B (vītols), 300 cm (14 - 40)"}));
  EXPECT_EQ(list.body.find("federation_"), std::string::npos);

  const Caller viewer = callerWith("view_sources"), forwards = callerWith("view_source_forwards"),
               specs = callerWith("view_source_specification");
  struct Case {
    const char* page;
    // A reference is enough, as the callers declared above outlive the table.
    const Caller& who;
    int status;
  } cases[] = {
      {"sources", viewer, 200}, {"sources-data", viewer, 403}, {"", viewer, 403}, {"logyard-data", forwards, 200},
      {"sources", specs, 403},  {"sources-data", specs, 200},  {"", specs, 200},
  };
  for (const Case& c : cases) EXPECT_EQ(listSpecifications(s.ID, c.page, c.who).status, c.status) << c.page;
  EXPECT_EQ(listSpecifications(vd::utils::NewID(), "", boss()).body, "[]\n");
}

TEST(Specifications, AnUpdateChangesTheBodysSpecificationAndNamesItAfterTheNewAttribute) {
  federated();
  const Source s = created(request("Gobas"));
  const SourceSpecification spec = addedSpecification(s.ID, addAttribute("G1", "goba"));
  const std::string other = addedSpecification(s.ID, addAttribute("G2", "goba")).ID;

  SourceSpecification edit = spec;
  // Borrows the attribute of the second specification, so the new name must change from G1 to G2
  // while the id stays the same.
  edit.AttributeID = scalar<std::string>("SELECT attributes_id FROM source_specifications WHERE id = ?", other);
  edit.Description = "jauns";
  Reply reply = updateSpecification(edit, callerWith("update_source_specification"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const SourceSpecification after = reply.as<SourceSpecification>();
  EXPECT_EQ(after.ID, spec.ID);
  EXPECT_EQ(after.Name, "G2 (goba), 300 cm (14 - 40)");
  EXPECT_EQ(after.Description, "jauns");
  EXPECT_EQ(after.CreatedAt, spec.CreatedAt);
  // Reads the row itself, since the answer alone would not prove that the change was stored.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(attributes_id, '|', description) FROM source_specifications "
                                "WHERE id = ?",
                                spec.ID),
            edit.AttributeID + "|jauns");

  EXPECT_EQ(updateSpecification(edit, callerWith("view_sources")).status, 403);
  // The caller lacks the permission and the body is cut off. Getting 400 and not 403 shows that
  // the body is decoded before the permission is checked.
  Reply broken = call(&Logyards::updateSourceSpecification, "POST", "/x", callerWith("view_sources"), "{", {});
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body, "Bad request\n");
}

TEST(Specifications, ForwardsAreListedNewestFirstWithTheCreatorsName) {
  federated();
  const Source s = created(request("Alkšņi"));
  const SourceLogyard y = createdLogyard(s.ID);
  const SourceSpecification spec = addedSpecification(s.ID, addAttribute("M1", "melnalksnis"));

  // The first and last name are set here because the list is expected to join them as "Anna Koka".
  const Caller maker = callerFor(addUser(vd::utils::NewID() + "@mezs.lv", "system_admin", 0, "Anna", "Koka"));
  Reply added = addForward(s.ID, y.ID, spec.ID, -2.5, maker);
  ASSERT_EQ(added.status, 200) << added.body;
  const SourceForwards entry = added.as<SourceForwards>();
  EXPECT_EQ(entry.Amount, -2.5);
  EXPECT_EQ(entry.FullName, "M1 (melnalksnis), 300 cm (14 - 40)");
  EXPECT_EQ(entry.CreatedBy, maker.user_id);
  // The answer to an add leaves the creator's name empty; it is filled in when the forwards are
  // listed.
  EXPECT_EQ(entry.CreatedByName, "");
  // A creator without a user row reads an empty name.
  seed("source_forwards", {{"id", vd::utils::NewID()},
                           {"logyard_id", y.ID},
                           {"specification_id", spec.ID},
                           {"amount", 7},
                           {"created_by", "nobody"},
                           {"created_at", 1},
                           {"updated_at", 1}});
  // Spreads the three forwards over different seconds, since the order of equal times would be
  // open: the maker's gets 3, the zero one 2, and the one without a user already has 1.
  exec("UPDATE source_forwards SET created_at = 2 WHERE logyard_id = ? AND amount = 0", y.ID);
  exec("UPDATE source_forwards SET created_at = 3 WHERE id = ?", entry.ID);

  const auto listed = forwardsAt(y.ID);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].ID, entry.ID);
  EXPECT_EQ(listed[0].CreatedByName, "Anna Koka");
  EXPECT_EQ(listed[0].FullName, entry.FullName);
  EXPECT_EQ(listed[1].Amount, 0);
  // The zero forward was made when the administrator added the specification, so it bears that
  // user's name.
  EXPECT_EQ(listed[1].CreatedByName, "Test User");
  EXPECT_EQ(listed[2].Amount, 7);
  EXPECT_EQ(listed[2].CreatedByName, "");

  EXPECT_EQ(addForward(s.ID, y.ID, spec.ID, 1, callerWith("view_source_forwards")).status, 403);
  // Being allowed to create forwards does not include seeing them, just as the line above shows
  // the reverse.
  EXPECT_EQ(call(&Logyards::getSourceForwards, "GET", "/x", callerWith("create_source_forwards"), "",
                 {{"id", s.ID}, {"logyard_id", y.ID}})
                .status,
            403);
}

TEST(Specifications, ASharedSourcesSpecificationsAndForwardsGetCopiesAndEditsKeepTheStamp) {
  const std::string home = federated();
  const Source s = created(request("Kopīgas egles", true));
  const SourceLogyard y = createdLogyard(s.ID);
  const SourceSpecification spec = addedSpecification(s.ID, addAttribute("E", "egle"));
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(attributes_id, '|', federation_name, '|', deleted_at) FROM "
                                "shared_source_specifications WHERE id = ? AND federation_id = ?",
                                spec.ID, home),
            spec.AttributeID + "|" + kCompanyName + "|0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_forwards WHERE logyard_id = ? AND specification_id = ? AND "
                   "amount = 0 AND federation_id = ? AND federation_name = ?",
                   y.ID, spec.ID, home, kCompanyName),
            1);
  // An amount of 0 is enough to get a second copy, and it keeps the specification deletable at the
  // end, where any other amount would be refused.
  ASSERT_EQ(addForward(s.ID, y.ID, spec.ID, 0, callerWith("create_source_forwards")).status, 200);
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM shared_source_forwards WHERE logyard_id = ? AND federation_id = ?", y.ID, home), 2);

  // A partner's row under the same id is never touched.
  seed("shared_source_specifications", {{"id", spec.ID},
                                        {"source_id", s.ID},
                                        {"attributes_id", "p-attr"},
                                        {"description", "partnera"},
                                        {"federation_id", kPartner},
                                        {"federation_name", "Partner SIA"},
                                        {"created_at", 1},
                                        {"updated_at", 1}});
  // Called after the edit and again after the deletion, and must give the same text both times.
  auto partnerRow = [&] {
    return scalar<std::string>(
        "SELECT CONCAT(attributes_id, '|', description, '|', deleted_at) FROM "
        "shared_source_specifications WHERE id = ? AND federation_id = ?",
        spec.ID, kPartner);
  };

  // The body of the list carries no stamp: the copy keeps its company name
  // and stays live whatever the body says.
  SourceSpecification edit = spec;
  edit.Description = "labots";
  // The time in the body must not reach the copy, whose deleted_at is expected to stay 0.
  edit.DeletedAt = 77;
  ASSERT_EQ(updateSpecification(edit).status, 200);
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(description, '|', federation_name, '|', deleted_at) FROM "
                                "shared_source_specifications WHERE id = ? AND federation_id = ?",
                                spec.ID, home),
            std::string("labots|") + kCompanyName + "|0");
  EXPECT_EQ(partnerRow(), "p-attr|partnera|0");

  // Without a federation identity nothing is written for a shared source.
  setFederationToken("");
  // The attribute is new, so the one-per-attribute rule cannot be what refuses this; the missing
  // identity is.
  Reply refused = addSpecification(s.ID, addAttribute("E", "cita egle"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Bad request\n");
  EXPECT_EQ(addForward(s.ID, y.ID, spec.ID, 1).status, 400);
  // The own table is checked because the row there must not be stored when its copy cannot be
  // stamped.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_specifications WHERE source_id = ?", s.ID), 1);
  // Puts the identity back, so that the deletion below can find this server's copies by it.
  setFederationToken(home);

  ASSERT_EQ(deleteSpecification(s.ID, spec.ID).status, 200);
  EXPECT_GT(
      scalar("SELECT deleted_at FROM shared_source_specifications WHERE id = ? AND federation_id = ?", spec.ID, home),
      0);
  // Both copies go, the automatic zero forward and the one added by hand, although the logyard
  // itself stays.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_forwards WHERE logyard_id = ? AND deleted_at = 0", y.ID), 0);
  EXPECT_EQ(partnerRow(), "p-attr|partnera|0");
}

}  // namespace logyards_test

}  // namespace integration_logyards
