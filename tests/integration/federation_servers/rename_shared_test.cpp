/*
 * Runs the federation rename-shared command as a process of its own against seeded rows and reads
 * the database afterwards. The company row supplies the new name. Destinations flagged as shared
 * must get a later updated_at, and the copies in the two shared tables must take the new name
 * where they carry this server's federation ID. Rows that must stay as they were are seeded beside
 * the others, so an update that reaches too far fails just like one that reaches too little.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "utils/id.hpp"

namespace integration_federation_servers {

namespace federation_servers_test {
namespace {

TEST_F(PeerList, RenameSharedMarksSharedDestinationsAndRenamesOnlyThisServersCopies) {
  const std::string own = ownFederationID();
  ASSERT_FALSE(own.empty());
  // The table is emptied first, so the name expected below comes from a single company row.
  exec("DELETE FROM company");
  seed("company", {{"id", vd::utils::NewID()},
                   {"name", "Jaunais Vārds SIA"},
                   {"country", "LV"},
                   {"created_at", 1},
                   {"updated_at", 1}});
  const std::string shared = vd::utils::NewID(), shared_deleted = vd::utils::NewID(), local = vd::utils::NewID();
  // All three rows start with updated_at 5, so a fresh stamp shows as a value above 5. The second
  // row has deleted_at 7: it is deleted but still shared, and must be touched like the live one.
  for (const auto& [id, is_shared, deleted_at] :
       {std::tuple{shared, 1, 0}, std::tuple{shared_deleted, 1, 7}, std::tuple{local, 0, 0}}) {
    seed("destinations", {{"id", id},
                          {"working_days", "null"},
                          {"location", "null"},
                          {"printables", "null"},
                          {"waypoints", "null"},
                          {"shared", is_shared},
                          {"updated_at", 5},
                          {"deleted_at", deleted_at}});
  }
  // Both federations get a destination copy with the same id, so the id alone cannot tell the
  // copies apart; federation_id has to.
  for (const auto& fid : {own, std::string("fed-other")}) {
    seed("shared_destinations", {{"id", shared},
                                 {"working_days", "null"},
                                 {"location", "null"},
                                 {"printables", "null"},
                                 {"waypoints", "null"},
                                 {"federation_id", fid},
                                 {"federation_name", "Vecais"},
                                 {"updated_at", 5}});
    seed("shared_source_logyards", {{"id", vd::utils::NewID()},
                                    {"location", "{}"},
                                    {"source_id", "s"},
                                    {"waypoints", "null"},
                                    {"federation_id", fid},
                                    {"federation_name", "Vecais"},
                                    {"updated_at", 5}});
  }

  vd::testing::WorkDir dir;
  auto done = vd::testing::runVerdane(dir.path(), {"federation", "rename-shared"});
  ASSERT_EQ(done.exit_status, 0) << done.out << done.err;
  EXPECT_NE((done.out + done.err).find("shared federation name refreshed"), std::string::npos) << done.err;

  EXPECT_EQ(scalar("SELECT COUNT(*) FROM destinations WHERE id IN (?, ?) AND updated_at > 5", shared, shared_deleted),
            2);
  EXPECT_EQ(scalar("SELECT updated_at FROM destinations WHERE id = ?", local), 5);
  for (const char* table : {"shared_destinations", "shared_source_logyards"}) {
    const std::string t(table);
    EXPECT_EQ(scalar<std::string>("SELECT DISTINCT federation_name FROM " + t + " WHERE federation_id = ?", own),
              "Jaunais Vārds SIA")
        << t;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t + " WHERE federation_id = ? AND updated_at > 5", own), 1) << t;
    // Name and stamp are matched together: a count of 1 means that neither column of the other
    // federation's row has changed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t +
                     " WHERE federation_id = 'fed-other' AND federation_name = "
                     "'Vecais' AND updated_at = 5"),
              1)
        << t;
  }
}

}  // namespace
}  // namespace federation_servers_test

}  // namespace integration_federation_servers
