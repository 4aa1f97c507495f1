// Sharing and unsharing a source through its update route writes and
// retracts this server's copies of what hangs off it.

#include <gtest/gtest.h>

#include <string>

#include "integration/sources/fixture.hpp"

namespace integration_federation_core {

namespace federation_core_test {

using namespace integration_sources::sources_test;

// Takes one source through shared, unshared and shared again by updating it, and after each update
// reads back this server's rows in the four copy tables. The setup first seeds live and deleted
// rows under the source, plus a partner's copy with a clashing id, so that each table has an exact
// expected count. One lambda counts the live and the deleted copies of a given id list, and a
// second applies it to the tables in turn. The updates have to run in this order, since each one
// starts from the copies the one before left behind.
TEST(Publication, SharingCopiesTheLiveRowsAndUnsharingRetractsThem) {
  const std::string own = federated();
  Source s = created(request("Mežs"));
  // The ids of the two live logyards are kept to look up their copies. The deleted third one needs
  // no id: a copy of it would show up in the total count as 3 rows instead of 2.
  const std::string y1 = addLogyard(s.ID, "Mežs #1", 10), y2 = addLogyard(s.ID, "Mežs #2", 11);
  addLogyard(s.ID, "Mežs #3", 12, 99);  // deleted
  // Forwards hang off a logyard, not off the source, so they belong to the source only through y1.
  seed("source_forwards", {{"id", "pf1"},
                           {"logyard_id", y1},
                           {"specification_id", "sp1"},
                           {"amount", 2},
                           {"created_by", "u"},
                           {"created_at", 1},
                           {"updated_at", 2}});
  seed("source_forwards", {{"id", "pf2"},
                           {"logyard_id", y1},
                           {"specification_id", "sp1"},
                           {"amount", 3},
                           {"created_by", "u"},
                           {"created_at", 1},
                           {"updated_at", 2}});
  // Same logyard and specification as pf1 and pf2, so only its deletion time can keep it from
  // being copied.
  seed("source_forwards", {{"id", "pf3"},
                           {"logyard_id", y1},
                           {"specification_id", "sp1"},
                           {"amount", 4},
                           {"created_by", "u"},
                           {"created_at", 1},
                           {"updated_at", 2},
                           {"deleted_at", 7}});
  seed("source_harvests", {{"id", "ph1"},
                           {"source_id", s.ID},
                           {"specification_id", "sp1"},
                           {"amount", 5},
                           {"created_by", "u"},
                           {"created_at", 1},
                           {"updated_at", 2}});
  seed("source_harvests", {{"id", "ph2"},
                           {"source_id", s.ID},
                           {"specification_id", "sp1"},
                           {"amount", 6},
                           {"created_by", "u"},
                           {"created_at", 1},
                           {"updated_at", 2},
                           {"deleted_at", 8}});
  seed("source_specifications", {{"id", "ps1"},
                                 {"source_id", s.ID},
                                 {"attributes_id", "attr1"},
                                 {"description", "d1"},
                                 {"created_at", 1},
                                 {"updated_at", 2}});
  seed("source_specifications", {{"id", "ps2"},
                                 {"source_id", s.ID},
                                 {"attributes_id", "attr2"},
                                 {"description", "d2"},
                                 {"created_at", 1},
                                 {"updated_at", 2}});
  seed("source_specifications", {{"id", "ps3"},
                                 {"source_id", s.ID},
                                 {"attributes_id", "attr3"},
                                 {"description", "d3"},
                                 {"created_at", 1},
                                 {"updated_at", 2},
                                 {"deleted_at", 9}});
  // A partner's copy that shares an id with one of ours is never touched.
  addLogyardCopy(y1, s.ID, kPartner, 0, "partner's");

  // A retracted copy stays in its table with a deletion time, so unsharing has to move rows from
  // the first count to the second, not make both zero.
  struct Copies {
    std::int64_t live, deleted;
  };
  auto copies = [&](const std::string& table, const std::string& ids) {
    // The table and the quoted id list are spliced into the text because a placeholder can hold
    // neither; the two placeholders left take this server's federation id and name, in that order.
    const std::string where =
        " FROM " + table + " WHERE federation_id = ? AND federation_name = ? AND id IN (" + ids + ")";
    return Copies{scalar("SELECT COUNT(*)" + where + " AND deleted_at = 0", own, std::string(kCompanyName)),
                  scalar("SELECT COUNT(*)" + where + " AND deleted_at > 0", own, std::string(kCompanyName))};
  };
  const std::string yards = "'" + y1 + "','" + y2 + "'";
  auto expectAll = [&](bool live, const std::string& when) {
    SCOPED_TRACE(when);
    const std::vector<std::pair<std::string, std::string>> tables = {{"shared_source_logyards", yards},
                                                                     {"shared_source_forwards", "'pf1','pf2'"},
                                                                     {"shared_source_harvests", "'ph1'"},
                                                                     {"shared_source_specifications", "'ps1','ps2'"}};
    for (const auto& [table, ids] : tables) {
      // The expected count comes from the commas: "'pf1','pf2'" has one, which gives 2. An empty
      // list would count as 1, so each table needs at least one id.
      const std::int64_t n = std::count(ids.begin(), ids.end(), ',') + 1;
      auto c = copies(table, ids);
      EXPECT_EQ(c.live, live ? n : 0) << table;
      EXPECT_EQ(c.deleted, live ? 0 : n) << table;
      // Nothing else of ours: no copies of deleted rows, one row per id.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table + " WHERE federation_id = ?", own), n) << table;
    }
    // The partner's row has the id of y1, so only the federation id tells them apart. Its name and
    // zero deletion time must come through every round.
    EXPECT_EQ(scalar<std::string>("SELECT CONCAT(name, ':', deleted_at) FROM shared_source_logyards WHERE id = ? AND "
                                  "federation_id = ?",
                                  y1, std::string(kPartner)),
              "partner's:0");
  };

  s.Shared = true;
  Reply shared = updateSource(s);
  ASSERT_EQ(shared.status, 200) << shared.body;
  expectAll(true, "shared");

  s.Shared = false;
  Reply unshared = updateSource(s);
  ASSERT_EQ(unshared.status, 200) << unshared.body;
  expectAll(false, "unshared");

  // The retracted copies have to come back to life: were new rows added beside them, the total per
  // table would exceed the number of ids.
  s.Shared = true;
  Reply again = updateSource(s);
  ASSERT_EQ(again.status, 200) << again.body;
  expectAll(true, "shared again");
}

}  // namespace federation_core_test

}  // namespace integration_federation_core
