// The map-data pull from a second instance of this server, run by the peers'
// feedback list: a full answer, then the change set of the next pull; the
// pulled places then show on the map.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "domain/feedback.hpp"
#include "domain/maps.hpp"
#include "support/handlers.hpp"
#include "support/peer.hpp"
#include "fixture.hpp"
#include "support/workdir.hpp"
#include "utils/id.hpp"

namespace integration_map_pull {

namespace map_pull_test {

using namespace vd;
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

  // B's data: a route with a rate, its cargo (two lines) from B's shared
  // logyard to A's destination as B mirrors it and for A's client, feedback
  // and a KPDC answer on that cargo, two timbers, a car and a department.
  // Everything changed long ago.
  const std::string consumer = vd::utils::NewID();
  exec("INSERT INTO clients (id, name, reg_no, shared) VALUES (?, 'Pircējs', ?, 0)", consumer, consumer.substr(0, 12));
  bexec("INSERT INTO company (id, name, vat_nr, line1, line2, city, zip_code, county, country, bank_id, account, "
        "e_invoice, global_id, phone, email, created_at, updated_at) VALUES ('c0mpany0000000000000000000000002', "
        "'Bērzi SIA', 'LV2', '', '', '', '', '', 'LV', '', '', 0, '', '', '', 1, 1)");
  bexec("INSERT INTO rates (id, name, base_price_per_km_empty, created_at, updated_at) VALUES ('rate1', 'R', 1.5, 10, 10)");
  bexec("INSERT INTO routes (id, car_id, rate_id, number, notes, driver_notes, route, waypoints, price_per_km_empty, "
        "created_at, updated_at) VALUES ('route1', 'car1', 'rate1', '20260101-0001', '', '', '{\"a\":1}', '[{}]', 2.5, "
        "10, 10)");
  bexec("INSERT INTO shared_destinations (id, name, working_days, location, printables, waypoints, federation_id, "
        "federation_name) VALUES ('destA', 'A place', 'null', '{}', 'null', 'null', ?, 'A')", a_id);
  bexec("INSERT INTO sources (id, code, property, department_id, shared, created_at) VALUES ('srcB', 'S', 'Kopīgs', "
        "'dep1', 1, 1)");
  bexec("INSERT INTO shared_sources (id, code, property, department_id, federation_id, federation_name, updated_at) "
        "VALUES ('srcB', 'S', 'Kopīgs', 'dep1', ?, 'Bērzi SIA', 10)", b_id);
  bexec("INSERT INTO shared_source_logyards (id, name, location, source_id, driver_notes, waypoints, federation_id, "
        "federation_name, updated_at) VALUES ('logB', 'Bērzu krautuve', '{}', 'srcB', '', 'null', ?, 'Bērzi SIA', 10)",
        b_id);
  bexec("INSERT INTO route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, created_at, "
        "updated_at) VALUES ('cargo1', 'route1', 'logB', 'destA', ?, 'B-1', 10, 10)", consumer);
  bexec("INSERT INTO shared_route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, "
        "federation_id, federation_name, created_at, updated_at) VALUES ('cargo1', 'route1', 'logB', 'destA', ?, "
        "'B-1', ?, 'Bērzi SIA', 10, 10)", consumer, b_id);
  bexec("INSERT INTO timber_attributes (id, timber_id, timber_properties, length, created_at, updated_at) VALUES "
        "('att1', 'tim1', 'garš', 400, 10, 10)");
  for (const char* line : {"line1", "line2"}) {
    bexec("INSERT INTO shared_route_cargo_assortments (id, cargo_id, specification_id, attribute_id, amount, "
          "federation_id, federation_name, created_at, updated_at) VALUES (?, 'cargo1', 'warehouse', 'att1', 3, ?, "
          "'Bērzi SIA', 10, 10)", std::string(line), b_id);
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

  // The list answers with B's cargo once it has pulled.
  auto listed = [] {
    const Reply reply = peersFeedback();
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> cargo;
    if (reply.status == 200) {
      for (const auto& f : reply.as<std::vector<vd::domain::FeedbackRoute>>()) {
        cargo.push_back(f.RouteCargoID + "|" + f.FederationID + "|" + f.ConsumerName + "|" + f.LogyardName);
      }
    }
    return cargo;
  };
  const std::int64_t asked = now();
  EXPECT_EQ(listed(), std::vector<std::string>{"cargo1|" + b_id + "|Pircējs|Bērzu krautuve"});
  const std::int64_t answered = now();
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
  EXPECT_GE(cursor, asked - 1) << "B's sync_timestamp";
  EXPECT_LE(cursor, answered);

  // B changes a route's price and deletes a line after the cursor, and edits
  // a timber without a new updated_at.
  const std::int64_t later = cursor + 1000;
  bexec("UPDATE routes SET price = 77, updated_at = ? WHERE id = 'route1'", later);
  bexec("UPDATE shared_route_cargo_assortments SET deleted_at = ? WHERE id = 'line2'", later);
  bexec("UPDATE timbers SET code = 'T1-edited' WHERE id = 'tim1'");
  EXPECT_EQ(listed().size(), 1u);
  EXPECT_EQ(scalar<double>("SELECT price FROM shared_routes WHERE id = 'route1'"), 77);
  EXPECT_EQ(scalar("SELECT deleted_at FROM shared_route_cargo_assortments WHERE id = 'line2'"), later);
  EXPECT_EQ(scalar<std::string>("SELECT code FROM shared_timbers WHERE id = 'tim1'"), "T1");

  // B's logyard is on A's map among A's own places.
  const std::string own_source = vd::utils::NewID(), own_logyard = vd::utils::NewID();
  exec("INSERT INTO sources (id, department_id) VALUES (?, 'depA')", own_source);
  exec("INSERT INTO source_logyards (id, name, location, source_id, driver_notes, waypoints) "
       "VALUES (?, 'Mājas krautuve', '{}', ?, '', 'null')", own_logyard, own_source);
  const Reply map = call(&vd::api::Maps::getMapData, "GET", "/api/fendo/map/data/x", admin(), "", {{"id", "x"}});
  ASSERT_EQ(map.status, 200) << map.body;
  std::vector<std::string> logyards;
  for (const auto& l : map.as<vd::domain::MapData>().Logyards) {
    if (l.ID == own_logyard || l.ID == "logB") logyards.push_back(l.ID + "|" + l.FederationID);
  }
  EXPECT_EQ(logyards, (std::vector<std::string>{own_logyard + "|", "logB|" + b_id}));
}

}  // namespace map_pull_test

}  // namespace integration_map_pull
