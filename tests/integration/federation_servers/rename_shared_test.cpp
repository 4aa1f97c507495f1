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
  exec("DELETE FROM company");
  exec("INSERT INTO company (id, name, vat_nr, line1, line2, city, zip_code, county, country, bank_id, account, "
       "e_invoice, global_id, phone, email, created_at, updated_at) VALUES (?, 'Jaunais Vārds SIA', '', '', '', '', "
       "'', '', 'LV', '', '', 0, '', '', '', 1, 1)",
       vd::utils::NewID());
  const std::string shared = vd::utils::NewID(), shared_deleted = vd::utils::NewID(), local = vd::utils::NewID();
  for (const auto& [id, is_shared, deleted_at] :
       {std::tuple{shared, 1, 0}, std::tuple{shared_deleted, 1, 7}, std::tuple{local, 0, 0}}) {
    exec("INSERT INTO destinations (id, working_days, location, printables, waypoints, shared, updated_at, deleted_at) "
         "VALUES (?, 'null', 'null', 'null', 'null', ?, 5, ?)",
         id, is_shared, deleted_at);
  }
  for (const auto& fid : {own, std::string("fed-other")}) {
    exec("INSERT INTO shared_destinations (id, working_days, location, printables, waypoints, federation_id, "
         "federation_name, updated_at) VALUES (?, 'null', 'null', 'null', 'null', ?, 'Vecais', 5)",
         shared, fid);
    exec("INSERT INTO shared_source_logyards (id, location, source_id, driver_notes, waypoints, federation_id, "
         "federation_name, updated_at) VALUES (?, '{}', 's', '', 'null', ?, 'Vecais', 5)",
         vd::utils::NewID(), fid);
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
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t + " WHERE federation_id = 'fed-other' AND federation_name = "
                     "'Vecais' AND updated_at = 5"),
              1)
        << t;
  }
}

}  // namespace
}  // namespace federation_servers_test

}  // namespace integration_federation_servers
