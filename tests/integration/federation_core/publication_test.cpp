// Sharing and unsharing a source through its update route writes and
// retracts this server's copies of what hangs off it.

#include <gtest/gtest.h>

#include <string>

#include "integration/sources/fixture.hpp"

namespace integration_federation_core {

namespace federation_core_test {

using namespace integration_sources::sources_test;

TEST(Publication, SharingCopiesTheLiveRowsAndUnsharingRetractsThem) {
  const std::string own = federated();
  Source s = created(request("Mežs"));
  const std::string y1 = addLogyard(s.ID, "Mežs #1", 10), y2 = addLogyard(s.ID, "Mežs #2", 11);
  addLogyard(s.ID, "Mežs #3", 12, 99);  // deleted
  exec("INSERT INTO source_forwards VALUES ('pf1', ?, 'sp1', 2, 'u', 1, 2, 0), ('pf2', ?, 'sp1', 3, 'u', 1, 2, 0), "
       "('pf3', ?, 'sp1', 4, 'u', 1, 2, 7)",
       y1, y1, y1);
  exec("INSERT INTO source_harvests VALUES ('ph1', ?, 'sp1', 5, 'u', 1, 2, 0), ('ph2', ?, 'sp1', 6, 'u', 1, 2, 8)",
       s.ID, s.ID);
  exec("INSERT INTO source_specifications VALUES ('ps1', ?, 'attr1', 'd1', 1, 2, 0), ('ps2', ?, 'attr2', 'd2', 1, 2, 0), "
       "('ps3', ?, 'attr3', 'd3', 1, 2, 9)",
       s.ID, s.ID, s.ID);
  // A partner's copy that shares an id with one of ours is never touched.
  addLogyardCopy(y1, s.ID, kPartner, 0, "partner's");

  struct Copies {
    std::int64_t live, deleted;
  };
  auto copies = [&](const std::string& table, const std::string& ids) {
    const std::string where = " FROM " + table + " WHERE federation_id = ? AND federation_name = ? AND id IN (" + ids + ")";
    return Copies{scalar("SELECT COUNT(*)" + where + " AND deleted_at = 0", own, std::string(kCompanyName)),
                  scalar("SELECT COUNT(*)" + where + " AND deleted_at > 0", own, std::string(kCompanyName))};
  };
  const std::string yards = "'" + y1 + "','" + y2 + "'";
  auto expectAll = [&](bool live, const std::string& when) {
    SCOPED_TRACE(when);
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"shared_source_logyards", yards},
        {"shared_source_forwards", "'pf1','pf2'"},
        {"shared_source_harvests", "'ph1'"},
        {"shared_source_specifications", "'ps1','ps2'"}};
    for (const auto& [table, ids] : tables) {
      const std::int64_t n = std::count(ids.begin(), ids.end(), ',') + 1;
      auto c = copies(table, ids);
      EXPECT_EQ(c.live, live ? n : 0) << table;
      EXPECT_EQ(c.deleted, live ? 0 : n) << table;
      // Nothing else of ours: no copies of deleted rows, one row per id.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table + " WHERE federation_id = ?", own), n) << table;
    }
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

  s.Shared = true;
  Reply again = updateSource(s);
  ASSERT_EQ(again.status, 200) << again.body;
  expectAll(true, "shared again");
}

}  // namespace federation_core_test

}  // namespace integration_federation_core
