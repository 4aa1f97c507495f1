// Harvests through their handlers: the answer of a new entry, the two lists
// and their permissions, updates and deletions chosen by the body and the
// path, and the copies of a shared source that keep their company name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_harvests {

namespace harvests_test {

TEST(Harvests, AnEntryIsAnsweredNamedAndListedNewestFirstWithItsCreator) {
  // This test needs only the federation identity to be set; the returned id is used where shared
  // copies are checked.
  federated();
  const Site s = site("Bērzi");
  const Caller maker = callerFor(addUser(vd::utils::NewID() + "@mezs.lv", "system_admin", 0, "Jānis", "Cirtējs"));
  // A negative amount is accepted and stored as sent.
  Reply added = addHarvest(s.source.ID, s.spec.ID, -3, maker);
  ASSERT_EQ(added.status, 200) << added.body;
  // The entry of an unshared source is answered without federation fields.
  EXPECT_EQ(added.body.find("federation_"), std::string::npos) << added.body;
  const SourceHarvests entry = added.as<SourceHarvests>();
  EXPECT_EQ(entry.AttributeID, s.spec.ID);
  // The request gives only ids; the handler builds this name from the attribute behind the
  // specification.
  EXPECT_EQ(entry.FullName, "S1 (Bērzi), 300 cm (14 - 40)");
  EXPECT_EQ(entry.Amount, -3);
  EXPECT_EQ(entry.CreatedBy, maker.user_id);
  // The creator's name is left empty in the answer to an addition. The lists fill it in, as
  // checked below.
  EXPECT_EQ(entry.CreatedByName, "");
  EXPECT_GT(entry.CreatedAt, 0);
  EXPECT_EQ(entry.UpdatedAt, entry.CreatedAt);
  // The source is not shared, so no copy may be written beside the own row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_source_harvests WHERE id = ?", entry.ID), 0);

  // A creator without a user row; a deleted entry; an entry of another source.
  const std::string orphan = vd::utils::NewID();
  // This row must still be listed, with an empty creator name, instead of being dropped for want
  // of a user.
  seed("source_harvests", {{"id", orphan},
                           {"source_id", s.source.ID},
                           {"specification_id", s.spec.ID},
                           {"amount", 4},
                           {"created_by", "nobody"},
                           {"created_at", 5},
                           {"updated_at", 5}});
  // Its time of 9 is the newest of the three, so if it were listed it would come first.
  seed("source_harvests", {{"id", vd::utils::NewID()},
                           {"source_id", s.source.ID},
                           {"specification_id", s.spec.ID},
                           {"amount", 9},
                           {"created_by", "nobody"},
                           {"created_at", 9},
                           {"updated_at", 9},
                           {"deleted_at", 7}});
  // The server's time is replaced by 6, between the orphan's 5 and the deleted row's 9. The
  // expected order is then 6, 5.
  exec("UPDATE source_harvests SET created_at = 6 WHERE id = ?", entry.ID);
  // It has the same specification but another source, so the lists must select by source.
  addedHarvest(created(request("Cits")).ID, s.spec.ID, 1);

  // No shared copies exist here, so the list with copies must equal the plain one.
  for (bool with_copies : {false, true}) {
    const auto listed = harvestsOf(s.source.ID, with_copies);
    ASSERT_EQ(listed.size(), 2u) << with_copies;
    EXPECT_EQ(listed[0].ID, entry.ID);
    EXPECT_EQ(listed[0].CreatedByName, "Jānis Cirtējs");
    EXPECT_EQ(listed[0].FullName, entry.FullName);
    EXPECT_EQ(listed[1].ID, orphan);
    EXPECT_EQ(listed[1].CreatedByName, "");
  }
  // An unknown source gives an empty array with both lists, unlike the `null` of the forecasts.
  EXPECT_EQ(listHarvests(vd::utils::NewID(), false).body, "[]\n");
  EXPECT_EQ(listHarvests(vd::utils::NewID(), true).body, "[]\n");
  EXPECT_EQ(addHarvest(s.source.ID, s.spec.ID, 1, callerWith("view_source_harvests")).status, 403);
}

TEST(Harvests, TheListsPermissionFollowsThePage) {
  federated();
  const Source s = created(request("Lapegles"));
  const Caller map = callerWith("view_map"), routes = callerWith("view_routes"),
               forwards = callerWith("view_source_forwards"), harvests = callerWith("view_source_harvests");
  // `who` is a reference, so the callers above must outlive the table.
  struct Case {
    const char* page;
    const Caller& who;
    int status;
  } cases[] = {
      {"map", map, 200},       {"map", harvests, 403},          {"routes-data", routes, 200},
      {"routes", routes, 403}, {"logyard-data", forwards, 200}, {"logyard-data", harvests, 403},
      {"", harvests, 200},     {"sources", harvests, 200},      {"", map, 403},
  };
  // Nine cases over two lists make 18 calls. The page name must match in full: "routes-data"
  // accepts view_routes, while "routes" refuses it. The empty page and "sources" go by
  // view_source_harvests, and holding that permission does not open the map or logyard pages.
  for (const Case& c : cases) {
    for (bool with_copies : {false, true}) {
      EXPECT_EQ(listHarvests(s.ID, with_copies, c.page, c.who).status, c.status) << c.page << " " << with_copies;
    }
  }
}

TEST(Harvests, TheBodyChoosesTheEntryOfAnUpdateAndThePathThatOfADeletion) {
  federated();
  const Site s = site("Apses");
  // The second specification belongs to the same source, so the update below can switch the entry
  // to it.
  const std::string other_spec = addedSpecification(s.source.ID, addAttribute("S2", "apse")).ID;
  const SourceHarvests first = addedHarvest(s.source.ID, s.spec.ID, 5);
  const SourceHarvests second = addedHarvest(s.source.ID, s.spec.ID, 6);

  // The path names the second entry; the body's first one changes.
  SourceHarvests edit = first;
  edit.AttributeID = other_spec;
  edit.Amount = 7.25;
  // The sent name is dropped and rebuilt from the new specification, so the answer says S2 and not
  // "ignored".
  edit.FullName = "ignored";
  // The path carries the second entry's id on purpose. If the handler went by the path, the second
  // row would change, and the check of its amount 6 below would fail.
  Reply reply = updateHarvest(edit, second.ID, callerWith("update_source_harvests"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const SourceHarvests after = reply.as<SourceHarvests>();
  EXPECT_EQ(after.ID, first.ID);
  EXPECT_EQ(after.AttributeID, other_spec);
  EXPECT_EQ(after.FullName, "S2 (apse), 300 cm (14 - 40)");
  EXPECT_EQ(after.Amount, 7.25);
  EXPECT_EQ(after.CreatedAt, first.CreatedAt);
  EXPECT_EQ(after.DeletedAt, 0);
  // Reads specification and amount in one text straight from the table, so the check does not rest
  // on the handler's own answer.
  auto stored = [](const std::string& id) {
    return scalar<std::string>("SELECT CONCAT(specification_id, '|', amount) FROM source_harvests WHERE id = ?", id);
  };
  EXPECT_EQ(stored(first.ID), other_spec + "|7.25");
  EXPECT_EQ(stored(second.ID), s.spec.ID + "|6");

  // Another source's id in the body changes nothing and still answers.
  SourceHarvests stray = second;
  // The id exists but not under this source, so the update matches no row. The 200 therefore does
  // not prove that anything was written.
  stray.SourceID = vd::utils::NewID();
  stray.Amount = 99;
  EXPECT_EQ(updateHarvest(stray).status, 200);
  EXPECT_EQ(stored(second.ID), s.spec.ID + "|6");

  EXPECT_EQ(updateHarvest(edit, "x", callerWith("view_source_harvests")).status, 403);
  // This caller lacks the update permission yet gets 400 and not 403, because the body is decoded
  // before the permission is checked.
  Reply broken = call(&Harvests::updateSourceHarvests, "POST", "/x", callerWith("view_source_harvests"), "[", {});
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body, "Bad request\n");

  // Deletion: another source in the path deletes nothing; an unknown id answers 200.
  EXPECT_EQ(deleteHarvest(vd::utils::NewID(), first.ID).status, 200);
  // The entry exists, but under another source than the one in the path, so it stays live.
  EXPECT_EQ(scalar("SELECT deleted_at FROM source_harvests WHERE id = ?", first.ID), 0);
  EXPECT_EQ(deleteHarvest(s.source.ID, first.ID, callerWith("view_source_harvests")).status, 403);
  Reply gone = deleteHarvest(s.source.ID, first.ID, callerWith("delete_source_harvests"));
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body, "");
  // Deletion stamps a time on the row and keeps it; the list then leaves it out.
  EXPECT_GT(scalar("SELECT deleted_at FROM source_harvests WHERE id = ?", first.ID), 0);
  EXPECT_EQ(deleteHarvest(s.source.ID, vd::utils::NewID()).status, 200);
  const auto left = harvestsOf(s.source.ID, false);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, second.ID);
}

TEST(Harvests, ASharedSourcesCopiesKeepTheirNameAndStayListedWhenDeleted) {
  const std::string home = federated();
  // The second argument makes the source shared, so additions also write a row to
  // `shared_source_harvests`.
  const Site s = site("Kopīgās priedes", true);
  const SourceHarvests entry = addedHarvest(s.source.ID, s.spec.ID, 12);
  // This second entry stays live to the end and counts in the list sizes below.
  EXPECT_EQ(addHarvest(s.source.ID, s.spec.ID, 1).body.find("federation_"), std::string::npos);
  // A copy is found by id and federation together, since a partner's row may have the same id. The
  // result joins specification, amount, company name and deletion time with bars.
  auto copy = [&](const std::string& federation) {
    return scalar<std::string>(
        "SELECT CONCAT(specification_id, '|', amount, '|', federation_name, '|', deleted_at) "
        "FROM shared_source_harvests WHERE id = ? AND federation_id = ?",
        entry.ID, federation);
  };
  EXPECT_EQ(copy(home), s.spec.ID + "|12|" + kCompanyName + "|0");
  // A partner's row under the same id, and a copy without a local row.
  seed("shared_source_harvests", {{"id", entry.ID},
                                  {"source_id", s.source.ID},
                                  {"specification_id", "p-spec"},
                                  {"amount", 3},
                                  {"created_by", "p"},
                                  {"federation_id", kPartner},
                                  {"federation_name", "Partner SIA"},
                                  {"created_at", 1},
                                  {"updated_at", 1}});
  // This copy carries the home federation's id but has no row in `source_harvests`, so no own
  // entry can replace it in the merged list.
  const std::string lone = vd::utils::NewID();
  seed("shared_source_harvests", {{"id", lone},
                                  {"source_id", s.source.ID},
                                  {"specification_id", s.spec.ID},
                                  {"amount", 2},
                                  {"created_by", "p"},
                                  {"federation_id", home},
                                  {"federation_name", kCompanyName},
                                  {"created_at", 1},
                                  {"updated_at", 1}});

  // The client's body carries no stamp and may carry a deletion time: the
  // copy keeps its company name and stays live.
  SourceHarvests edit = entry;
  edit.Amount = 13;
  // A deletion time sent with an update must not delete: the copy below still ends in 0.
  edit.DeletedAt = 55;
  ASSERT_EQ(updateHarvest(edit).status, 200);
  EXPECT_EQ(copy(home), s.spec.ID + "|13|" + kCompanyName + "|0");
  // The update must match on the federation too; by id alone it would have overwritten the
  // partner's amount of 3 with 13.
  EXPECT_EQ(copy(kPartner), "p-spec|3|Partner SIA|0");

  // The merged list: each own entry replaces its copy; the lone copy stays.
  auto merged = harvestsOf(s.source.ID, true);
  // The three are the edited entry, the entry of amount 1 and the lone copy. The partner's row
  // under the first id adds no fourth.
  ASSERT_EQ(merged.size(), 3u);
  for (const SourceHarvests& h : merged) {
    if (h.ID == lone) {
      EXPECT_EQ(h.FederationID, home);
      // A copy is listed without a built name, even though its specification is known here. An
      // empty `FederationID` with a filled name marks an own entry.
      EXPECT_EQ(h.FullName, "");
    } else {
      EXPECT_EQ(h.FederationID, "") << h.ID;
      EXPECT_NE(h.FullName, "") << h.ID;
    }
  }

  ASSERT_EQ(deleteHarvest(s.source.ID, entry.ID).status, 200);
  const std::int64_t deleted = scalar("SELECT deleted_at FROM source_harvests WHERE id = ?", entry.ID);
  EXPECT_GT(deleted, 0);
  // Both rows carry the same deletion time, so the copy tells exactly when the own entry was
  // deleted.
  EXPECT_EQ(scalar("SELECT deleted_at FROM shared_source_harvests WHERE id = ? AND federation_id = ?", entry.ID, home),
            deleted);
  EXPECT_EQ(copy(kPartner), "p-spec|3|Partner SIA|0");

  merged = harvestsOf(s.source.ID, true);
  // The size stays 3: the deleted own entry no longer replaces its copy, so the copy is listed in
  // its place with its deletion time.
  ASSERT_EQ(merged.size(), 3u);
  bool seen = false;
  for (const SourceHarvests& h : merged) {
    if (h.ID != entry.ID) continue;
    seen = true;
    EXPECT_EQ(h.DeletedAt, deleted);
    EXPECT_EQ(h.FullName, "");
    EXPECT_EQ(h.FederationName, kCompanyName);
  }
  // Without this flag the loop would pass even if the deleted entry were missing from the list.
  EXPECT_TRUE(seen);
  for (const SourceHarvests& h : harvestsOf(s.source.ID, false)) EXPECT_NE(h.ID, entry.ID);

  // Without a federation identity the list answers the own entries alone,
  // and a shared source takes no new entry.
  setFederationToken("");
  // Only the entry of amount 1 is left; the lone copy and the deleted one belong to the merged
  // list.
  EXPECT_EQ(harvestsOf(s.source.ID, true).size(), 1u);
  Reply refused = addHarvest(s.source.ID, s.spec.ID, 1);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Bad request\n");
  // The token outlives this test, so it is put back for the tests that run after it.
  setFederationToken(home);
}

}  // namespace harvests_test

}  // namespace integration_harvests
