// The EUDR balance report over source and warehouse codes, own cargo and the
// peers' cargo connected to this server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_balance_tables {

namespace balance_tables_test {

namespace {

void sourceCode(const std::string& source, const std::string& number, double amount, std::int64_t created_at,
                std::int64_t deleted_at = 0) {
  exec("INSERT INTO source_eudr_codes VALUES (?, ?, ?, ?, ?, ?, ?)", fresh(), source, number, amount, created_at,
       created_at, deleted_at);
}

void warehouseCode(const std::string& warehouse, const std::string& number, double amount, bool active) {
  exec("INSERT INTO warehouse_eudr_codes (id, warehouse_id, eudr_nr, eudr_amount, is_active) VALUES (?, ?, ?, ?, ?)",
       fresh(), warehouse, number, amount, active);
}

// An own cargo of `volume` loaded whose feedback names the numbers.
void ownCargo(double volume, const std::string& eudr_ids) {
  const std::string cargo = fresh();
  addCargo(cargo, "yard");
  addAssortment(fresh(), cargo, "spec", 99, volume, -1);
  exec("INSERT INTO route_cargo_feedback (id, cargo_id, eudr_ids) VALUES (?, ?, ?)", fresh(), cargo, eudr_ids);
}

// A peer's cargo in the mirrors, its feedback connected to `connected`.
void peerCargo(const std::string& peer, const std::string& connected, double volume, const std::string& eudr_ids) {
  const std::string cargo = fresh();
  addCargoCopy(cargo, "yard", peer);
  addAssortmentCopy(fresh(), cargo, "spec", volume, -1, -1, peer);
  exec("INSERT INTO shared_route_cargo_feedback (id, cargo_id, eudr_ids, federation_id, connected_federation_id) "
       "VALUES (?, ?, ?, ?, ?)",
       fresh(), cargo, eudr_ids, peer, connected);
}

std::vector<ReportEudrBalance> report() {
  Reply r = eudrReport(callerWith("view_report_eudr"));
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<std::vector<ReportEudrBalance>>();
}

}  // namespace

TEST(EudrReport, SharesAveragesAndTheConnectedPeersCargo) {
  const std::string home = federated();
  exec("DELETE FROM source_eudr_codes");
  exec("DELETE FROM warehouse_eudr_codes");
  const Source lejas = created(request("Lejas"));
  const Source augsas = created(request("Augšas"));
  sourceCode(lejas.ID, " EU-ABC ", 300, 10);
  sourceCode(augsas.ID, "eu-xyz", 100, 11);
  sourceCode(lejas.ID, "EU-NONE", 0, 12);         // entered without an amount
  sourceCode(augsas.ID, "EU-ABC", 900, 13, 50);  // deleted
  ownCargo(10, R"(["EU-ABC", " eu-xyz "])");

  Reply first = eudrReport();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body,
            R"([{"eudr_number":"eu-abc","start_balance":300,"dispatched_volume":7.5,"balance":292.5,)"
            R"("eudr_source_name":"Lejas"},{"eudr_number":"eu-xyz","start_balance":100,"dispatched_volume":2.5,)"
            R"("balance":97.5,"eudr_source_name":"Augšas"}])"
            "\n");

  // A peer's cargo connected here counts; one connected elsewhere and this
  // server's own rows in the mirror do not; bad JSON is skipped.
  peerCargo(kPartner, home, 4, R"(["eu-xyz"])");
  peerCargo(kPartner, "elsewhere", 50, R"(["eu-xyz"])");
  peerCargo(home, home, 50, R"(["eu-xyz"])");
  ownCargo(3, "not json");
  auto r = report();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].DispatchedVolume, 6.5);
  EXPECT_EQ(r[1].Balance, 93.5);

  // A further source code, an active and an inactive warehouse code.
  const std::string warehouse = fresh();
  exec("INSERT INTO destinations (id, name, working_days, location, printables, waypoints) "
       "VALUES (?, 'Osta', 'null', 'null', 'null', 'null')",
       warehouse);
  sourceCode(augsas.ID, "eu-abc ", 100, 14);
  warehouseCode(warehouse, "EU-ABC", 50, true);
  warehouseCode(warehouse, "EU-ABC", 1000, false);
  r = report();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].EudrNumber, "eu-abc");
  EXPECT_EQ(r[0].StartBalance, 250);
  EXPECT_EQ(r[0].EudrSourceName, "Lejas, Augšas, Osta");

  exec("UPDATE source_eudr_codes SET deleted_at = 99");
  exec("UPDATE warehouse_eudr_codes SET deleted_at = 99");
  Reply none = eudrReport();
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "[]\n");

  setFederationToken("");
  EXPECT_EQ(eudrReport().status, 400);
}

}  // namespace balance_tables_test

}  // namespace integration_balance_tables
