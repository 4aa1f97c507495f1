// The EUDR balance report over source and warehouse codes, own cargo and the
// peers' cargo connected to this server.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_balance_tables {

namespace balance_tables_test {

namespace {

void sourceCode(const std::string& source, const std::string& number, double amount, std::int64_t created_at,
                std::int64_t deleted_at = 0) {
  seed("source_eudr_codes", {{"id", fresh()},
                             {"source_id", source},
                             {"eudr_nr", number},
                             {"eudr_amount", amount},
                             {"created_at", created_at},
                             {"updated_at", created_at},
                             {"deleted_at", deleted_at}});
}

void warehouseCode(const std::string& warehouse, const std::string& number, double amount, bool active) {
  seed("warehouse_eudr_codes", {{"id", fresh()},
                                {"warehouse_id", warehouse},
                                {"eudr_nr", number},
                                {"eudr_amount", amount},
                                {"is_active", active}});
}

// An own cargo of `volume` loaded whose feedback names the numbers.
void ownCargo(double volume, const std::string& eudr_ids) {
  const std::string cargo = fresh();
  addCargo(cargo, "yard");
  addAssortment(fresh(), cargo, "spec", 99, volume, -1);
  seed("route_cargo_feedback", {{"id", fresh()}, {"cargo_id", cargo}, {"eudr_ids", eudr_ids}});
}

// A peer's cargo in the mirrors, its feedback connected to `connected`.
void peerCargo(const std::string& peer, const std::string& connected, double volume, const std::string& eudr_ids) {
  const std::string cargo = fresh();
  addCargoCopy(cargo, "yard", peer);
  addAssortmentCopy(fresh(), cargo, "spec", volume, -1, -1, peer);
  seed("shared_route_cargo_feedback", {{"id", fresh()},
                                       {"cargo_id", cargo},
                                       {"eudr_ids", eudr_ids},
                                       {"federation_id", peer},
                                       {"connected_federation_id", connected}});
}

std::vector<ReportEudrBalance> report() {
  Reply r = eudrReport(callerWith("view_report_eudr"));
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<std::vector<ReportEudrBalance>>();
}

// An own cargo with one line of `volume` loaded and feedback `feedback_id`
// naming the numbers (none: NULL).
void ownCargoWith(const std::string& feedback_id, const std::string& cargo_id, double volume,
                  const std::optional<std::string>& eudr_ids) {
  addCargo(cargo_id, "yard");
  addAssortment(fresh(), cargo_id, "spec", 99, volume, -1);
  seed("route_cargo_feedback", {{"id", feedback_id}, {"cargo_id", cargo_id}, {"eudr_ids", eudr_ids}});
}

}  // namespace

// Own feedback counts when its list names numbers, whatever its spaces and
// length; one that is NULL, blank or an empty list counts nothing.
TEST(EudrReport, OwnFeedbackCountsByWhatItsListNames) {
  federated();
  exec("DELETE FROM source_eudr_codes");
  exec("DELETE FROM warehouse_eudr_codes");
  const Source source = created(request("Lejas"));
  sourceCode(source.ID, "EU-L", 1000, 10);
  std::string long_list = R"(["EU-L")";
  while (long_list.size() <= 300) long_list += R"(, "EU-FILLER-)" + std::to_string(long_list.size()) + "\"";
  long_list += "]";
  const struct {
    std::optional<std::string> eudr_ids;
    bool counts;
  } cases[] = {
      {std::nullopt, false}, {"", false},           {"   ", false},           {"[]", false},     {" [] ", false},
      {"[ ]", false},        {R"(["EU-L"])", true}, {R"( ["eu-l "] )", true}, {long_list, true},
  };
  double volume = 1, expected = 0;
  for (const auto& c : cases) {
    ownCargoWith(fresh(), fresh(), volume, c.eudr_ids);
    if (c.counts) expected += volume;
    volume *= 2;
  }
  auto r = report();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].DispatchedVolume, expected);
  EXPECT_EQ(r[0].Balance, 1000 - expected);
}

// The volumes are taken feedback by feedback in the order of their ids, so
// that the sums keep the last digits they always had (here the cargo ids run
// the other way).
TEST(EudrReport, VolumesAreTakenFeedbackByFeedback) {
  federated();
  exec("DELETE FROM source_eudr_codes");
  exec("DELETE FROM warehouse_eudr_codes");
  exec("UPDATE route_cargo_feedback SET deleted_at = 1");
  const Source source = created(request("Lejas"));
  sourceCode(source.ID, "EU-O", 1, 10);
  const std::string stem = fresh().substr(0, 16);
  ownCargoWith(stem + "-f1", stem + "-c3", 0.1, R"(["EU-O"])");
  ownCargoWith(stem + "-f2", stem + "-c2", 0.2, R"(["EU-O"])");
  ownCargoWith(stem + "-f3", stem + "-c1", 0.3, R"(["EU-O"])");
  Reply r = eudrReport();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find(R"("dispatched_volume":0.6000000000000001,"balance":0.39999999999999997)"), std::string::npos)
      << r.body;
}

TEST(EudrReport, SharesAveragesAndTheConnectedPeersCargo) {
  const std::string home = federated();
  exec("DELETE FROM source_eudr_codes");
  exec("DELETE FROM warehouse_eudr_codes");
  const Source lejas = created(request("Lejas"));
  const Source augsas = created(request("Augšas"));
  sourceCode(lejas.ID, " EU-ABC ", 300, 10);
  sourceCode(augsas.ID, "eu-xyz", 100, 11);
  sourceCode(lejas.ID, "EU-NONE", 0, 12);        // entered without an amount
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
  seed("destinations", {{"id", warehouse},
                        {"name", "Osta"},
                        {"working_days", "null"},
                        {"location", "null"},
                        {"printables", "null"},
                        {"waypoints", "null"}});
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
