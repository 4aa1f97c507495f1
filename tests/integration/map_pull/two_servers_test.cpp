// The map-data pull from a second instance of this server: a full answer,
// then the change set of the next pull.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/app.hpp"
#include "support/handlers.hpp"
#include "support/peer.hpp"
#include "fixture.hpp"
#include "support/workdir.hpp"

namespace map_pull_test {

using namespace vd::testing::handlers;

TEST_F(MapPull, AFullAnswerThenTheChangeSet) {
  vd::testing::PeerServer b;
  {
    const vd::testing::WorkDir registrar;  // runs `federation add` against this server's database
    ASSERT_TRUE(b.start(registrar));
  }
  auto& bdb = *b.db();
  auto bexec = [&](const std::string& sql, auto... args) {
    auto r = bdb.exec(sql, args...);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  };
  auto token = Env::get().app().Store.Federation->GetAccessToken();
  ASSERT_TRUE(token && *token);
  const std::string a_id = (*token)->ID;
  const std::string b_id = bdb.single<std::string>("SELECT id FROM federation_access_tokens WHERE deleted_at = 0").value();

  // B's data: a route with a rate, its cargo (two lines) delivered to A's
  // destination as B mirrors it, feedback and a KPDC answer on that cargo,
  // two timbers, a car and a department. Everything changed long ago.
  bexec("INSERT INTO company (id, name, vat_nr, line1, line2, city, zip_code, county, country, bank_id, account, "
        "e_invoice, global_id, phone, email, created_at, updated_at) VALUES ('c0mpany0000000000000000000000002', "
        "'Bērzi SIA', 'LV2', '', '', '', '', '', 'LV', '', '', 0, '', '', '', 1, 1)");
  bexec("INSERT INTO rates (id, name, base_price_per_km_empty, created_at, updated_at) VALUES ('rate1', 'R', 1.5, 10, 10)");
  bexec("INSERT INTO routes (id, car_id, rate_id, number, notes, driver_notes, route, waypoints, price_per_km_empty, "
        "created_at, updated_at) VALUES ('route1', 'car1', 'rate1', '20260101-0001', '', '', '{\"a\":1}', '[{}]', 2.5, "
        "10, 10)");
  bexec("INSERT INTO shared_destinations (id, name, working_days, location, printables, waypoints, federation_id, "
        "federation_name) VALUES ('destA', 'A place', 'null', '{}', 'null', 'null', ?, 'A')", a_id);
  bexec("INSERT INTO route_cargo (id, route_id, destination_id, invoice_nr, created_at, updated_at) "
        "VALUES ('cargo1', 'route1', 'destA', 'B-1', 10, 10)");
  bexec("INSERT INTO shared_route_cargo (id, route_id, destination_id, invoice_nr, federation_id, federation_name, "
        "created_at, updated_at) VALUES ('cargo1', 'route1', 'destA', 'B-1', ?, 'Bērzi SIA', 10, 10)", b_id);
  for (const char* line : {"line1", "line2"}) {
    bexec("INSERT INTO shared_route_cargo_assortments (id, cargo_id, amount, federation_id, federation_name, "
          "created_at, updated_at) VALUES (?, 'cargo1', 3, ?, 'Bērzi SIA', 10, 10)", std::string(line), b_id);
  }
  bexec("INSERT INTO route_cargo_feedback (id, cargo_id, status, created_at, updated_at) VALUES ('fb1', 'cargo1', 1, "
        "10, 10)");
  bexec("INSERT INTO kpdc_feedback (id, cargo_id, amount, papinet_code, is_accepted, created_at, updated_at) "
        "VALUES ('kp1', 'cargo1', 2.5, 'X', 1, 10, 10)");
  bexec("INSERT INTO timbers (id, code, papinet_alt_codes, created_at, updated_at) VALUES ('tim1', 'T1', "
        "'[\"1101\"]', 10, 10), ('tim2', 'T2', '', 10, 10)");
  bexec("INSERT INTO transporter_cars (id, client_id, license_plate, created_at, updated_at) VALUES ('car1', 'cl1', "
        "'AB-1', 10, 10)");
  bexec("INSERT INTO departments (id, name, description, payment_order, invoice_footer) VALUES ('dep1', 'D', '', '', "
        "'')");

  auto& app = Env::get().app();
  ASSERT_FALSE(app.PullFederationMapData(vd::app::MapPullLog::Feedback));
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(route, '|', waypoints, '|', price_per_km_empty, '|', federation_id, "
                                "'|', federation_name) FROM shared_routes WHERE id = 'route1'"),
            "{}|[]|2.5|" + b_id + "|Bērzi SIA");
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(kva_ids, certificates, eudr_ids, '|', invoice_snapshot IS NULL, '|', "
                                "connected_federation_id, '|', federation_id) FROM shared_route_cargo_feedback "
                                "WHERE id = 'fb1'"),
            "[][][]|1|" + a_id + "|" + b_id);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo_assortments WHERE cargo_id = 'cargo1' AND "
                   "federation_id = ?", b_id),
            2);
  EXPECT_EQ(scalar<std::string>("SELECT GROUP_CONCAT(papinet_alt_codes ORDER BY id SEPARATOR ' ') FROM "
                                "shared_timbers WHERE federation_id = ?", b_id),
            "[\"1101\"] null");
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(name, '|', base_price_per_km_empty) FROM shared_rates WHERE id = "
                                "'rate1' AND federation_id = ?", b_id),
            "R|1.5");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_transporter_cars WHERE id = 'car1' AND federation_id = ?", b_id), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_kpdc_feedback WHERE id = 'kp1' AND federation_id = ?", b_id), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_departments WHERE id = 'dep1' AND federation_id = ?", b_id), 1);
  const std::int64_t cursor = scalar(
      "SELECT last_synced_at FROM federation_sync_state WHERE server_id = ? AND endpoint = 'api/federation/map/data'",
      b.serverID());
  EXPECT_GT(cursor, 10);

  // B changes a route's price and deletes a line after the cursor, and edits
  // a timber without a new updated_at.
  const std::int64_t later = cursor + 1000;
  bexec("UPDATE routes SET price = 77, updated_at = ? WHERE id = 'route1'", later);
  bexec("UPDATE shared_route_cargo_assortments SET deleted_at = ? WHERE id = 'line2'", later);
  bexec("UPDATE timbers SET code = 'T1-edited' WHERE id = 'tim1'");
  ASSERT_FALSE(app.PullFederationMapData(vd::app::MapPullLog::Feedback));
  EXPECT_EQ(scalar<double>("SELECT price FROM shared_routes WHERE id = 'route1'"), 77);
  EXPECT_EQ(scalar("SELECT deleted_at FROM shared_route_cargo_assortments WHERE id = 'line2'"), later);
  EXPECT_EQ(scalar<std::string>("SELECT code FROM shared_timbers WHERE id = 'tim1'"), "T1");
}

}  // namespace map_pull_test
