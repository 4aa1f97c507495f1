// The invoice cost report over own and peers' delivered cargo, called
// in-process with rows added by SQL.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/reports_invoice_cost.hpp"
#include "app/reports_invoice_cost.hpp"
#include "domain/feedback.hpp"
#include "domain/reports.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/route_store.hpp"
#include "support/batches.hpp"
#include "support/handlers.hpp"
#include "support/streamed.hpp"

namespace integration_reports_invoice_cost {

namespace invoice_cost_report_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::ReportsInvoiceCost;
using vd::domain::ReportRoute;

constexpr const char* kHome = "homefed0000000000000000000000001";
constexpr const char* kPartner = "partner000000000000000000000001";
constexpr const char* kThird = "thirdfe000000000000000000000001";
constexpr const char* kNoData = "nav atrasti pavadzīmes dati";

std::string freshID() { return vd::utils::NewID(); }

// The rows every test shares: company, identity, rate, destination,
// consumer, source with its type and logyard, driver and a peer's mirrors.
const std::string& driver() {
  static const std::string id = [] {
    seed("company", {{"id", "c0mpany"}, {"name", "Meža SIA"}, {"vat_nr", "LV1"}});
    seed("federation_access_tokens", {{"id", kHome}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
    seed("rates", {{"id", "rate60"}, {"rate_type", "standard"}, {"name", "Stunda"}, {"hourly_rate", 60}});
    seed("destinations", {{"id", "dest"},
                          {"name", "Zāģētava"},
                          {"working_days", "[]"},
                          {"location", "{}"},
                          {"printables", "{\"support\":true}"},
                          {"waypoints", "null"}});
    seed("destinations", {{"id", "wh"},
                          {"name", "Noliktava A"},
                          {"working_days", "[]"},
                          {"location", "{}"},
                          {"printables", "{}"},
                          {"waypoints", "null"}});
    seed("clients", {{"id", "consumer"}, {"name", "Pircējs"}, {"reg_no", "R1"}, {"e_invoice", 1}});
    seed("clients", {{"id", "supplier"}, {"name", "Piegādātājs"}, {"reg_no", "S1"}});
    seed("source_types", {{"id", "st1"}, {"name", "Cirsma"}});
    seed("timbers", {{"id", "timber"},
                     {"code", "P"},
                     {"description", "Priede"},
                     {"group_id", 3},
                     {"papinet_code", "PAP"},
                     {"papinet_name", "n"},
                     {"papinet_alt_codes", "[]"},
                     {"created_at", 1},
                     {"updated_at", 1}});
    seed("timber_attributes", {{"id", "attr"},
                               {"timber_id", "timber"},
                               {"timber_properties", "zāģbaļķi"},
                               {"length", 400},
                               {"min_diameter", 14},
                               {"max_diameter", 60},
                               {"code", "ac"},
                               {"created_at", 1},
                               {"updated_at", 1}});
    seed("departments", {{"id", "depA"}, {"name", "A"}});
    seed("departments", {{"id", "depB"}, {"name", "B"}});
    seed("sources", {{"id", "src"},
                     {"cadastre_nr", "4242"},
                     {"source_type_id", "st1"},
                     {"supplier_id", "supplier"},
                     {"department_id", "depA"}});
    seed("source_logyards",
         {{"id", "ly"}, {"name", "Krautuve"}, {"location", "{}"}, {"source_id", "src"}, {"waypoints", "null"}});
    seed("destination_clients", {{"id", "dc"},
                                 {"destination_id", "wh"},
                                 {"client_id", "consumer"},
                                 {"department_id", "depB"},
                                 {"warehouse", 1}});
    // A peer's source, logyard, client and rate.
    seed("shared_sources", {{"id", "psrc"},
                            {"cadastre_nr", "999"},
                            {"source_type_id", "st1"},
                            {"department_id", "depX"},
                            {"federation_id", kPartner},
                            {"federation_name", "Partneris SIA"}});
    seed("shared_source_logyards", {{"id", "ply"},
                                    {"name", "Partnera krautuve"},
                                    {"location", "{}"},
                                    {"source_id", "psrc"},
                                    {"waypoints", "null"},
                                    {"federation_id", kPartner}});
    seed("shared_clients",
         {{"id", "pconsumer"}, {"name", "Partnera pircējs"}, {"reg_no", "PR"}, {"federation_id", kPartner}});
    seed("shared_rates", {{"id", "prate"}, {"name", "T"}, {"hourly_rate", 120}, {"federation_id", kPartner}});
    return addUser(freshID() + "@driver.lv", "system_user", 0, "Jānis", "Bērziņš");
  }();
  return id;
}

struct Line {
  double loaded = -1, accepted = -1, price = 0, amount = 5;
};

struct Cargo {
  std::int64_t date = 0;
  std::vector<Line> lines;
  std::string logyard = "ly", warehouse, warehouse_client, destination = "dest", consumer = "consumer";
  std::string invoice = "INV-7";
  std::string snapshot;  // the stored JSON, or none
  std::int64_t deleted_at = 0;
};

struct RouteRow {
  std::string car = "car1", rate = "rate60";
  std::int64_t closed_at = 0;
};

// An own route (20 km empty, 50 loaded, price 200, base 180, change 20, 30
// sorting and 30 idling minutes, completed); returns its id.
std::string addRoute(const RouteRow& r = {}) {
  const std::string id = freshID();
  seed("routes", {{"id", id},
                  {"car_id", r.car},
                  {"rate_id", r.rate},
                  {"number", "20240315-0007"},
                  {"route", "null"},
                  {"waypoints", "null"},
                  {"price", 200},
                  {"base_price", 180},
                  {"price_change", 20},
                  {"distance_empty", 20},
                  {"distance_loaded", 50},
                  {"sorting_minutes", 30},
                  {"idling_minutes", 30},
                  {"completed", 1},
                  {"driver_id", driver()},
                  {"closed_at", r.closed_at}});
  return id;
}

// A cargo of the route with its lines and live feedback (status 1, a TDU and
// one KVA id, one certificate), and its mirror twins; returns the cargo id.
std::string addCargo(const std::string& route, const Cargo& c) {
  const std::string id = freshID();
  for (const char* table : {"route_cargo", "shared_route_cargo"}) {
    seed(table, {{"id", id},
                 {"route_id", route},
                 {"logyard_id", c.logyard},
                 {"warehouse_id", c.warehouse},
                 {"destination_id", c.destination},
                 {"consumer_id", c.consumer},
                 {"warehouse_client_id", c.warehouse_client},
                 {"invoice_nr", c.invoice},
                 {"date", c.date},
                 {"created_at", now()},
                 {"deleted_at", c.deleted_at}});
  }
  exec("UPDATE shared_route_cargo SET federation_id = ? WHERE id = ?", kHome, id);
  std::int64_t order = 1;
  for (const Line& l : c.lines) {
    const std::string line = freshID();
    for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
      seed(table, {{"id", line},
                   {"cargo_id", id},
                   {"specification_id", "warehouse"},
                   {"attribute_id", "attr"},
                   {"amount", l.amount},
                   {"amount_loaded", l.loaded},
                   {"amount_accepted", l.accepted},
                   {"price", l.price},
                   {"created_at", order}});
    }
    ++order;
  }
  seed("route_cargo_feedback", {{"id", freshID()},
                                {"cargo_id", id},
                                {"status", 1},
                                {"tdu_id", "TDU-1"},
                                {"kva_ids", "[\"KVA-1\"]"},
                                {"certificates", "[\"FSC-C000001\"]"},
                                {"invoice_snapshot", c.snapshot.empty() ? std::optional<std::string>() : c.snapshot}});
  return id;
}

Reply report(const Caller& who, const std::string& query) {
  return call(&ReportsInvoiceCost::getReportsData, "GET", "/api/fendo/reports/invoices/get?" + query, who);
}

std::string range(std::int64_t from, std::int64_t to) {
  return "date_from=" + std::to_string(from) + "&date_to=" + std::to_string(to);
}

// The rows of an answer, smallest line first (a cargo's lines are read in
// the database's order).
std::vector<ReportRoute> rowsOf(const Reply& reply) {
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto rows = reply.as<std::vector<ReportRoute>>();
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ReportRoute& a, const ReportRoute& b) { return a.AmountAssortment < b.AmountAssortment; });
  return rows;
}

TEST(InvoiceCostReport, OneOwnRouteSplitOntoItsTwoLines) {
  const auto route = addRoute();
  const std::int64_t day = 1710500000;
  addCargo(route, {.date = day, .lines = {{.loaded = 4}, {.loaded = 6}}});
  const Caller boss = admin();

  auto reply = report(boss, "date_from=1710460800&date_to=1710547199");
  auto rows = rowsOf(reply);
  ASSERT_EQ(rows.size(), 2u) << reply.body;
  struct Want {
    double amount, km_empty, km_loaded, eur_route, sorting, idling;
  };
  const Want want[] = {{4, 8, 20, 80, 12, 6}, {6, 12, 30, 120, 18, 9}};
  for (int i = 0; i < 2; ++i) {
    const ReportRoute& r = rows[i];
    EXPECT_EQ(r.Number, "1503-0007");
    EXPECT_EQ(r.RouteStatus, "Pabeigts");
    EXPECT_EQ(r.AmountRoute, 10);
    EXPECT_EQ(r.AmountAssortment, want[i].amount);
    EXPECT_EQ(r.KmEmptyPerAssortment, want[i].km_empty);
    EXPECT_EQ(r.KmLoadedPerAssortment, want[i].km_loaded);
    EXPECT_EQ(r.EurM3, 20);
    EXPECT_EQ(r.EurRoute, want[i].eur_route);
    EXPECT_EQ(r.EurKmLoaded, 4);
    EXPECT_EQ(r.Sorting, want[i].sorting);
    EXPECT_EQ(r.Idling, want[i].idling);
    EXPECT_EQ(r.Transfer, 0);
    EXPECT_EQ(r.Loading, 0);
    EXPECT_EQ(r.FotowebAmount, 0);
    EXPECT_EQ(r.EInvoiceStatus, "IR");
    EXPECT_EQ(r.CertificatesString, "FSC-C000001");
    EXPECT_EQ(r.LogyardName, kNoData);
    EXPECT_EQ(r.CarLicensePlate, kNoData);
    EXPECT_EQ(r.TransporterName, kNoData);
    EXPECT_EQ(r.SenderName, kNoData);
    EXPECT_EQ(r.SourceTypeName, "Cirsma");
    EXPECT_EQ(r.DriverName, "Jānis Bērziņš");
    EXPECT_EQ(r.DestinationName, "Zāģētava");
    EXPECT_EQ(r.ConsumerName, "Pircējs");
    EXPECT_EQ(r.OrganizationName, "Meža SIA");
    EXPECT_EQ(r.CadastreNr, "4242");
    EXPECT_EQ(r.SupplierName, "Piegādātājs");
    EXPECT_EQ(r.SupplierRegNr, "S1");
    EXPECT_EQ(r.CreatedAt, day);
    EXPECT_EQ(r.RoutePrice, 200);
    EXPECT_EQ(r.RouteBasePrice, 180);
    EXPECT_EQ(r.PriceChange, 20);
    ASSERT_EQ(r.RouteCargoAssortments.size(), 1u);
  }
  for (const char* absent : {"\"warehouse_id\"", "\"tdu_name\"", "\"distance_total\"", "\"invoice_certificates\""}) {
    EXPECT_EQ(reply.body.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(reply.body.find("\"warehouse_client\":{"), std::string::npos);

  // Both bounds are inclusive; a signed bound is a number; a later range is empty.
  EXPECT_EQ(rowsOf(report(boss, range(day, day))).size(), 2u);
  EXPECT_EQ(rowsOf(report(boss, "date_from=%2B1710500000&date_to=1710500000")).size(), 2u);
  EXPECT_EQ(report(boss, range(day + 1, day + 100)).body, "null\n");
}

// A line whose volume no sum can carry (stored before writes were bounded,
// or a peer's) is left out of the rows and of the route's volume: the sound
// lines keep their rows and shares.
TEST(InvoiceCostReport, ALineBeyondTheVolumeBoundIsLeftOut) {
  const auto route = addRoute();
  const std::int64_t day = 1710600000;
  addCargo(route, {.date = day, .lines = {{.loaded = 4}, {.loaded = 1.5e308}, {.loaded = 6}}});
  addCargo(route, {.date = day, .lines = {{.accepted = -1e300}}});
  auto reply = report(admin(), "date_from=1710590000&date_to=1710610000");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto rows = rowsOf(reply);
  ASSERT_EQ(rows.size(), 2u) << reply.body;
  EXPECT_EQ(rows[0].AmountRoute, 10);
  EXPECT_EQ(rows[0].EurRoute + rows[1].EurRoute, 200);
}

TEST(InvoiceCostReport, AcceptedLineAndTheSnapshotsRateAndNames) {
  const std::int64_t day = 1720000000;
  addCargo(addRoute(), {.date = day, .lines = {{.loaded = 4, .accepted = 3.5, .price = 70}, {.loaded = 6}}});
  const Caller boss = admin();
  auto reply = report(boss, range(day, day));
  auto rows = rowsOf(reply);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].AmountRoute, 9.5);
  EXPECT_EQ(rows[0].InvoicePriceM3, 20);
  EXPECT_EQ(rows[0].EurRoute, (200 / 9.5) * 3.5);
  EXPECT_NE(reply.body.find("\"eur_route\":73.6842105263158,"), std::string::npos) << reply.body;

  vd::domain::InvoiceSnapshot s;
  s.HourlyRate = 30;
  s.Recipient.Name = "Saņēmējs";
  s.Recipient.RegNo = "RR";
  s.Carrier.Name = "Pārvadātājs";
  s.Department.Name = "Nodaļa";
  s.Sender.Name = "Sūtītājs";
  s.CarLicensePlate = "AB-1";
  s.DestinationName = "Galapunkts";
  s.LogyardName = "Momentuzņēmuma krautuve";
  const std::int64_t later = 1720100000;
  addCargo(addRoute(),
           {.date = later, .lines = {{.loaded = 4}, {.loaded = 6}}, .snapshot = vd::json::encode(s).value()});
  rows = rowsOf(report(boss, range(later, later)));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Sorting, 6);
  EXPECT_EQ(rows[1].Sorting, 9);
  EXPECT_EQ(rows[0].ConsumerName, "Saņēmējs");
  EXPECT_EQ(rows[0].ConsumerRegNr, "RR");
  EXPECT_EQ(rows[0].TransporterName, "Pārvadātājs");
  EXPECT_EQ(rows[0].SenderName, "Nodaļa");
  EXPECT_EQ(rows[0].CarLicensePlate, "AB-1");
  EXPECT_EQ(rows[0].DestinationName, "Galapunkts");
  EXPECT_EQ(rows[0].LogyardName, "Momentuzņēmuma krautuve");
}

TEST(InvoiceCostReport, InvoiceOnlyWarehouseAndAnInvalidThirdLine) {
  const std::int64_t day = 1730000000;
  addCargo(addRoute({.car = "car_id", .rate = "rate_id"}),
           {.date = day, .lines = {{.loaded = 4}}, .destination = "destination_id"});
  const Caller boss = admin();
  auto rows = rowsOf(report(boss, range(day, day)));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].DestinationName, "manual_invoice");
  EXPECT_EQ(rows[0].TransporterName, "manual invoice");
  EXPECT_EQ(rows[0].CarLicensePlate, "manual invoice");
  EXPECT_EQ(rows[0].EInvoiceStatus, "NAV");
  EXPECT_EQ(rows[0].Sorting, 0);
  EXPECT_EQ(rows[0].Idling, 0);
  EXPECT_EQ(rows[0].EurRoute, 200);  // the route's price still splits

  const std::int64_t wday = day + 1000;
  addCargo(addRoute(), {.date = wday,
                        .lines = {{.loaded = 2}},
                        .logyard = "warehouse",
                        .warehouse = "wh",
                        .warehouse_client = "consumer"});
  rows = rowsOf(report(boss, range(wday, wday)));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].CadastreNr, "Noliktava");
  EXPECT_EQ(rows[0].SourceTypeName, "Koklaukums");
  EXPECT_EQ(rows[0].WarehouseClient.ID, "dc");
  EXPECT_EQ(rows[0].SourceRecord.ID, "");
  EXPECT_EQ(rows[0].SourceLogyardRecord.ID, "");

  const std::int64_t bad = day + 2000;
  addCargo(addRoute(), {.date = bad, .lines = {{.loaded = 1}, {.loaded = 2}, {.loaded = 3, .accepted = -3}}});
  // The route volume already fails on the bad line: the whole cargo is dropped.
  EXPECT_EQ(report(boss, range(bad, bad)).body, "null\n");
}

TEST(InvoiceCostReport, PermissionsDatesAndDepartments) {
  const std::int64_t day = 1740000000;
  addCargo(addRoute(), {.date = day, .lines = {{.loaded = 4}}});
  struct Case {
    std::string permission, source;
    int status;
  };
  const Case cases[] = {
      {"view_report_invoices_short", "invoices-short", 200},
      {"view_report_invoices_short", "Invoices-short", 403},
      {"view_report_invoices", "Invoices-short", 200},
      {"view_report_invoices_transporter", "invoices-transporter", 200},
      {"view_report_invoices_detailed", "invoices-detailed", 200},
      {"view_report_invoices", "", 200},
  };
  for (const Case& c : cases) {
    auto reply = report(callerWith(c.permission), "source=" + c.source + "&" + range(day, day));
    EXPECT_EQ(reply.status, c.status) << c.permission << " " << c.source << ": " << reply.body;
  }
  const Caller viewer = callerWith("view_report_invoices");
  auto bad_from = report(viewer, "date_from=abc&date_to=1");
  EXPECT_EQ(bad_from.status, 400);
  EXPECT_EQ(bad_from.body, "Bad request: invalid date_from\n");
  auto no_to = report(viewer, "date_from=1");
  EXPECT_EQ(no_to.status, 400);
  EXPECT_EQ(no_to.body, "Bad request: invalid date_to\n");

  // A user without departments sees every row; one of another department sees none.
  EXPECT_EQ(rowsOf(report(viewer, range(day, day))).size(), 1u);
  seed("department_users", {{"id", freshID()}, {"department_id", "depB"}, {"user_id", viewer.user_id}});
  EXPECT_EQ(report(viewer, range(day, day)).body, "null\n");
  seed("department_users", {{"id", freshID()}, {"department_id", "depA"}, {"user_id", viewer.user_id}});
  EXPECT_EQ(rowsOf(report(viewer, range(day, day))).size(), 1u);
}

// A peer's cargo: its route, cargo, line and feedback, dated `date` and
// connected to the server `connected`; returns the route and cargo ids.
std::pair<std::string, std::string> addPeerCargo(std::int64_t date, const char* connected = kHome) {
  const std::string route = freshID(), cargo = freshID();
  seed("shared_routes", {{"id", route},
                         {"car_id", "pcar"},
                         {"rate_id", "prate"},
                         {"number", "20240316-0001"},
                         {"route", "null"},
                         {"waypoints", "null"},
                         {"price", 100},
                         {"distance_loaded", 10},
                         {"federation_id", kPartner}});
  seed("shared_route_cargo", {{"id", cargo},
                              {"route_id", route},
                              {"logyard_id", "ply"},
                              {"destination_id", "dest"},
                              {"consumer_id", "pconsumer"},
                              {"invoice_nr", "P-1"},
                              {"date", date},
                              {"federation_id", kPartner}});
  seed("shared_route_cargo_assortments", {{"id", freshID()},
                                          {"cargo_id", cargo},
                                          {"specification_id", "warehouse"},
                                          {"attribute_id", "attr"},
                                          {"amount", 5},
                                          {"amount_loaded", 5},
                                          {"federation_id", kPartner}});
  seed("shared_route_cargo_feedback", {{"id", freshID()},
                                       {"cargo_id", cargo},
                                       {"status", 1},
                                       {"federation_id", kPartner},
                                       {"federation_name", "Partneris SIA"},
                                       {"connected_federation_id", connected}});
  return {route, cargo};
}

TEST(InvoiceCostReport, PeersConnectedFeedbackFollowsTheOwnRows) {
  const std::int64_t day = 1750000000;
  addCargo(addRoute(), {.date = day, .lines = {{.loaded = 4}}});
  addPeerCargo(day);
  addPeerCargo(day, kThird);
  auto rows = rowsOf(report(admin(), range(day, day)));
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> organisations;
  for (const auto& r : rows) organisations.push_back(r.OrganizationName);
  std::sort(organisations.begin(), organisations.end());
  EXPECT_EQ(organisations, (std::vector<std::string>{"Meža SIA", "Partneris SIA"}));
  for (const auto& r : rows) {
    if (r.OrganizationName != "Partneris SIA") continue;
    EXPECT_EQ(r.ConsumerName, "Partnera pircējs");
    EXPECT_EQ(r.Sorting, 0);  // no minutes on the peer's route
    EXPECT_EQ(r.EurRoute, 100);
    EXPECT_EQ(r.SourceRecord.ID, "psrc");
  }
}

TEST(InvoiceCostReport, ADeletedCargoWithLiveFeedbackLeavesTheAnswerAsItWas) {
  const std::int64_t day = 1760000000;
  const auto route = addRoute();
  addCargo(route, {.date = day, .lines = {{.loaded = 4}, {.loaded = 6}}});
  const Caller boss = admin();
  const auto before = report(boss, range(day, day));
  ASSERT_EQ(rowsOf(before).size(), 2u);
  addCargo(route, {.date = day, .lines = {{.loaded = 1}}, .deleted_at = 5});
  exec(
      "UPDATE route_cargo_assortments SET deleted_at = 5 WHERE amount_loaded = 1 AND cargo_id IN "
      "(SELECT id FROM route_cargo WHERE route_id = ? AND deleted_at = 5)",
      route);
  const auto after = report(boss, range(day, day));
  EXPECT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(after.body, before.body);
}

// More cargo than the report reads at once (4,096): every cargo's line is
// listed once, across the chunks and the shared look-ups.
TEST(InvoiceCostReport, EveryCargoOnceOverMoreCargoThanOneRead) {
  const std::int64_t day = 1770000000;
  const auto route = addRoute();
  constexpr int kCargo = 4500;
  exec("SET SESSION max_recursive_iterations = 100000");
  exec(
      "INSERT INTO route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date) "
      "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?) "
      "SELECT CONCAT('many', n), ?, 'ly', 'dest', 'consumer', CONCAT('M', n), ? FROM seq",
      kCargo, route, day);
  exec(
      "INSERT INTO shared_route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, "
      "federation_id) SELECT id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, ? "
      "FROM route_cargo WHERE id LIKE 'many%'",
      kHome);
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    exec(std::string("INSERT INTO ") + table +
         " (id, cargo_id, specification_id, attribute_id, amount, amount_loaded, amount_accepted) "
         "SELECT CONCAT('l', id), id, 'warehouse', 'attr', 5, 2, -1 FROM route_cargo WHERE id LIKE 'many%'");
  }
  exec(
      "INSERT INTO route_cargo_feedback (id, cargo_id, status, tdu_id, kva_ids, certificates) "
      "SELECT CONCAT('f', id), id, 2, 'T', '[]', '[]' FROM route_cargo WHERE id LIKE 'many%'");
  const auto rows = rowsOf(report(admin(), range(day, day)));
  std::vector<std::string> cargo;
  for (const auto& r : rows) cargo.push_back(r.RouteCargoID);
  std::sort(cargo.begin(), cargo.end());
  EXPECT_EQ(cargo.size(), std::size_t{kCargo});
  EXPECT_EQ(std::unique(cargo.begin(), cargo.end()) - cargo.begin(), kCargo);
  // One route carries them all: its volume is every line's 2 m3.
  for (const auto& r : rows) ASSERT_EQ(r.AmountRoute, 2 * kCargo);
}

// What this process writes on standard error while `f` runs.
template <class F>
std::string stderrOf(F f) {
  std::fflush(stderr);
  char path[] = "/tmp/vdstderrXXXXXX";
  const int fd = ::mkstemp(path);
  ::unlink(path);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  f();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string out;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The per-row lines come at the debug level only; a report read to its end
// gives its final count.
TEST(InvoiceCostReport, RowLinesAtTheDebugLevelOnly) {
  const std::int64_t day = 1780000000;
  const auto route = addRoute();
  addCargo(route, {.date = day, .lines = {{.loaded = 1}, {.loaded = 2}}});
  addCargo(route, {.date = day, .lines = {{.loaded = 3}}});
  const Caller boss = admin();
  for (const bool debug : {false, true}) {
    vd::vdlog::plain::SetDebugEnabled(debug);
    const std::string log = stderrOf([&] { EXPECT_EQ(rowsOf(report(boss, range(day, day))).size(), 3u); });
    vd::vdlog::plain::SetDebugEnabled(false);
    for (const char* line : {"[DEBUG] Processing invoice", "[DEBUG] Processing assortment 2/2 for invoice",
                             "[DEBUG] Assortment amount: 2.000000", "[DEBUG] Preparing to send report assortment",
                             "[DEBUG] Successfully sent report assortment", "[DEBUG] Received result 3 from channel",
                             "[DEBUG] Starting processing of 2 invoices"}) {
      EXPECT_EQ(log.find(line) != std::string::npos, debug) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("[DEBUG]") != std::string::npos, debug) << log;
    EXPECT_NE(log.find("Final results - len.reportAssortments: 3, received from channel: 3"), std::string::npos) << log;
  }
}

// The user's answers in production are capped: a short report needs no
// place and is served with all of them held.
TEST(InvoiceCostReport, AShortReportNeedsNoPlace) {
  const std::int64_t day = 1790000000;
  addCargo(addRoute(), {.date = day, .lines = {{.loaded = 1}}});
  const Caller boss = admin();
  const auto held = holdPlaces(boss.user_id);
  EXPECT_EQ(held.size(), std::size_t{vd::domain::kDefaultMaxStreamedAnswersPerUser});
  EXPECT_EQ(rowsOf(report(boss, range(day, day))).size(), 1u);
}

// `n` own cargo named `prefix`-c1.. on `routes` routes `prefix`-r1.. (cargo
// n rides route 1 + n % routes), dated day + n, each with two lines of 1
// and 2 m3 loaded (`prefix`-l<n>-1, -2), live feedback and mirror twins.
void addMany(const std::string& prefix, int n, int routes, std::int64_t day) {
  exec("SET SESSION max_recursive_iterations = 100000");
  exec(
      "INSERT INTO routes (id, car_id, rate_id, number, notes, driver_notes, route, waypoints, price, base_price, "
      "price_change, distance_empty, distance_loaded, sorting_minutes, idling_minutes, completed, driver_id) "
      "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?) "
      "SELECT CONCAT(?, '-r', n), 'car1', 'rate60', '20240315-0007', '', '', 'null', 'null', 200, 180, 20, 20, 50, 30, "
      "30, 1, ? FROM seq",
      routes, prefix, driver());
  exec(
      "INSERT INTO route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date) "
      "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?) "
      "SELECT CONCAT(?, '-c', n), CONCAT(?, '-r', 1 + MOD(n, ?)), 'ly', 'dest', 'consumer', CONCAT('M', n), ? + n "
      "FROM seq",
      n, prefix, prefix, routes, day);
  const std::string like = prefix + "-c%";
  exec(
      "INSERT INTO shared_route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, "
      "federation_id) SELECT id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, ? "
      "FROM route_cargo WHERE id LIKE ?",
      kHome, like);
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    exec(std::string("INSERT INTO ") + table +
             " (id, cargo_id, specification_id, attribute_id, amount, amount_loaded, amount_accepted, created_at) "
             "SELECT CONCAT(?, '-l', SUBSTRING(c.id, LENGTH(?) + 3), '-', k.n), c.id, 'warehouse', 'attr', 5, k.n, "
             "-1, k.n FROM route_cargo c JOIN (SELECT 1 AS n UNION ALL SELECT 2) k WHERE c.id LIKE ?",
         prefix, prefix, like);
  }
  exec(
      "INSERT INTO route_cargo_feedback (id, cargo_id, status, tdu_id, kva_ids, certificates) "
      "SELECT CONCAT('f', id), id, 2, 'T', '[]', '[]' FROM route_cargo WHERE id LIKE ?",
      like);
}

vd::domain::User adminUser(const Caller& who) {
  vd::domain::User user;
  user.ID = who.user_id;
  user.Role = "system_admin";
  return user;
}

vd::app::ReportsInvoiceCost& reports() { return Env::get().operations<vd::app::ReportsInvoiceCost>(); }

// The report of the range made in one batch, as JSON text.
std::string madeAtOnce(const Caller& who, std::int64_t from, std::int64_t to) {
  auto rows = reports().InvoiceCostRows(adminUser(who), from, to, 1'000'000);
  EXPECT_TRUE(rows);
  if (!rows) return "";
  auto all = (*rows)->next(1);
  EXPECT_TRUE(all) << all.error().message;
  EXPECT_TRUE((*rows)->done());
  if (!all) return "";
  return all->empty() ? "null" : vd::json::encode(*all).value();
}

std::string target(std::int64_t from, std::int64_t to) { return "/api/fendo/reports/invoices/get?" + range(from, to); }

std::set<std::string> cargoOf(const std::vector<ReportRoute>& rows) {
  std::set<std::string> out;
  for (const auto& r : rows) out.insert(r.RouteCargoID);
  return out;
}

// A long report goes out a batch of cargo at a time, each read as its piece
// is made: the same bytes as the report made at once, in the order of the
// cargo's dates.
TEST(InvoiceCostReport, AReportMadeInPiecesIsTheReportMadeAtOnce) {
  const std::int64_t day = 1800000000;
  addMany("pieces", 150, 40, day);
  const Caller boss = admin();
  const std::string whole = madeAtOnce(boss, day, day + 1000);
  const Streamed streamed = callStreamed(&ReportsInvoiceCost::getReportsData, target(day, day + 1000), boss);
  EXPECT_EQ(streamed.status, 200);
  EXPECT_FALSE(streamed.aborted);
  EXPECT_GE(streamed.pieces, 2);
  EXPECT_EQ(streamed.body, whole + "\n");
  const auto rows = Reply{streamed.status, streamed.body}.as<std::vector<ReportRoute>>();
  ASSERT_EQ(rows.size(), 300u);
  EXPECT_EQ(rows.front().RouteCargoID, "pieces-c1");
  EXPECT_EQ(rows.back().RouteCargoID, "pieces-c150");
}

// Rows are read only as the answer is taken: what is deleted after the first
// piece is not in the answer, what is edited comes as it is now; the answer
// is whole all the same. A stalled reader's report holds its cargo ids and
// look-ups, far less than one piece.
TEST(InvoiceCostReport, RowsAreReadAsTheAnswerIsTaken) {
  const std::int64_t day = 1810000000;
  addMany("taken", 200, 50, day);
  const Caller boss = admin();
  auto& routes = *Env::get().store().Routes;
  const Streamed streamed =
      callStreamed(&ReportsInvoiceCost::getReportsData, target(day, day + 1000), boss, {}, [&](int piece) {
        if (piece != 0) return;
        // The first piece is out: the first batch, cargo 1..64.
        ASSERT_TRUE(routes.DeleteRoute("taken-r20"));  // cargo 19, 69, 119, 169
        exec("UPDATE route_cargo_assortments SET deleted_at = 7 WHERE id = 'taken-l100-2'");
        exec("UPDATE shared_route_cargo_assortments SET deleted_at = 7 WHERE id = 'taken-l100-2'");
        ASSERT_TRUE(routes.PatchAmountLoaded("taken-l150-1", 9));
        exec("UPDATE routes SET price = 400 WHERE id = 'taken-r31'");  // cargo 30, 80, 130, 180
        exec("UPDATE route_cargo_feedback SET deleted_at = 7 WHERE cargo_id IN ('taken-c190', 'taken-c191')");
      });
  EXPECT_EQ(streamed.status, 200);
  EXPECT_FALSE(streamed.aborted);
  EXPECT_GE(streamed.pieces, 3);
  const auto rows = Reply{streamed.status, streamed.body}.as<std::vector<ReportRoute>>();
  const auto cargo = cargoOf(rows);
  EXPECT_TRUE(cargo.contains("taken-c19"));  // in the first piece
  for (const char* gone : {"taken-c69", "taken-c119", "taken-c169", "taken-c190", "taken-c191"}) {
    EXPECT_FALSE(cargo.contains(gone)) << gone;
  }
  EXPECT_EQ(cargo.size(), 200u - 5);
  EXPECT_EQ(rows.size(), 2 * (200u - 5) - 1);
  for (const auto& r : rows) {
    if (r.RouteCargoID == "taken-c100") {
      EXPECT_EQ(r.AmountAssortment, 1);  // its second line deleted
    }
    if (r.RouteCargoID == "taken-c150" && r.RouteCargoAssortments.at(0).ID == "taken-l150-1") {
      EXPECT_EQ(r.AmountAssortment, 9);
    }
    if (r.RouteCargoID == "taken-c30" || r.RouteCargoID == "taken-c80") {
      EXPECT_EQ(r.RoutePrice, r.RouteCargoID == "taken-c30" ? 200 : 400) << r.RouteCargoID;
    }
  }

  // Between batches the report holds its cargo ids and the look-ups.
  auto report_rows = reports().InvoiceCostRows(adminUser(boss), day, day + 1000);
  ASSERT_TRUE(report_rows);
  auto first = (*report_rows)->next(1);
  ASSERT_TRUE(first);
  const std::size_t piece = vd::json::encode(*first).value().size();
  EXPECT_EQ(cargoOf(*first).size(), vd::app::ReportsInvoiceCost::kInvoiceCostBatch);
  EXPECT_LT((*report_rows)->heldBytes(), piece / 4) << piece;
}

// A route deleted while a batch is being read (here: while the batch waits
// for the mirror's cargo table) is left out with its line, where it failed
// the report ("No route cargo found for cargoID") when the batch's
// statements each saw the data as it stood when they ran.
TEST(InvoiceCostReport, ARouteDeletedWhileABatchIsReadIsLeftOut) {
  const std::int64_t day = 1820000000;
  const auto kept = addRoute();
  const auto kept_cargo = addCargo(kept, {.date = day, .lines = {{.loaded = 4}}});
  const auto gone = addRoute();
  const auto gone_cargo = addCargo(gone, {.date = day + 1, .lines = {{.loaded = 2}}});
  const Caller boss = admin();
  auto rows = reports().InvoiceCostRows(adminUser(boss), day, day + 1);
  ASSERT_TRUE(rows);

  // The mirror's cargo table held by a session of its own: the batch's
  // statement on it waits.
  auto holder = db().connection();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("LOCK TABLES shared_route_cargo WRITE"));
  std::optional<std::expected<std::vector<ReportRoute>, vd::app::AppError>> batch;
  std::string log;
  std::thread reader([&] { log = stderrOf([&] { batch = (*rows)->next(1); }); });
  auto waiting = [] {
    return scalar<std::int64_t>(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE LIKE 'Waiting for table%' "
        "AND INFO LIKE '%shared_route_cargo %'");
  };
  for (int i = 0; i < 500 && waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(waiting(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The route deleted as DeleteRoute deletes it, its mirror cargo last.
  for (const char* sql :
       {"UPDATE route_cargo_feedback SET deleted_at = 9 WHERE cargo_id IN (SELECT id FROM route_cargo WHERE route_id = "
        "?)",
        "UPDATE route_cargo_assortments SET deleted_at = 9 WHERE cargo_id IN "
        "(SELECT id FROM route_cargo WHERE route_id = ?)",
        "UPDATE shared_route_cargo_assortments SET deleted_at = 9 WHERE cargo_id IN "
        "(SELECT id FROM route_cargo WHERE route_id = ?)",
        "UPDATE route_cargo SET deleted_at = 9 WHERE route_id = ?", "UPDATE routes SET deleted_at = 9 WHERE id = ?"}) {
    exec(sql, gone);
  }
  ASSERT_TRUE(holder->exec("UPDATE shared_route_cargo SET deleted_at = 9 WHERE route_id = ?", gone));
  ASSERT_TRUE(holder->exec("UNLOCK TABLES"));
  reader.join();
  ASSERT_TRUE(batch);
  ASSERT_TRUE(*batch) << batch->error().message;
  ASSERT_EQ((*batch)->size(), 1u);
  EXPECT_EQ((*batch)->front().RouteCargoID, kept_cargo);
  EXPECT_TRUE((*rows)->done());
  EXPECT_NE(log.find("No route found for cargoID: " + gone_cargo), std::string::npos) << log;
}

// A batch of many cargo is read in parts side by side: its rows and the
// lines of the cargo gone since the report began are those of the same
// cargo read one by one, in the same order, though each part's routes
// reach into the others (cargo n rides route 1 + n % 50).
TEST(InvoiceCostReport, ABatchReadInPartsIsItsCargoReadOneByOne) {
  const std::int64_t day = 1850000000;
  addMany("parts", 200, 50, day);
  const Caller boss = admin();
  auto whole = reports().InvoiceCostRows(adminUser(boss), day, day + 1000, 1'000'000);
  auto single = reports().InvoiceCostRows(adminUser(boss), day, day + 1000, 1);
  ASSERT_TRUE(whole && single);
  for (auto* rows : {&*whole, &*single}) {  // each reads its cargo
    auto ends = (*rows)->endsWithin(0);
    ASSERT_TRUE(ends);
    EXPECT_FALSE(*ends);
  }
  ASSERT_TRUE(Env::get().store().Routes->DeleteRoute("parts-r20"));  // cargo 19, 69, 119, 169
  exec("UPDATE route_cargo_feedback SET deleted_at = 7 WHERE cargo_id = 'parts-c190'");
  const auto read = [](auto& rows, std::size_t keys) {
    std::vector<std::string> json;
    const std::string log = stderrOf([&] {
      while (!rows->done()) {
        auto batch = rows->next(keys);
        ASSERT_TRUE(batch) << batch.error().message;
        for (const auto& r : *batch) json.push_back(vd::json::encode(r).value());
      }
    });
    std::vector<std::string> gone;
    for (std::size_t at = log.find("cargoID: "); at != std::string::npos; at = log.find("cargoID: ", at + 1)) {
      gone.push_back(log.substr(at, log.find('\n', at) - at));
    }
    return std::pair(json, gone);
  };
  const auto [in_parts, gone_in_parts] = read(*whole, 1'000'000);
  const auto [one_by_one, gone_one_by_one] = read(*single, 1);
  EXPECT_EQ(in_parts.size(), 2u * (200 - 5));
  EXPECT_EQ(in_parts, one_by_one);
  EXPECT_EQ(gone_in_parts, (std::vector<std::string>{"cargoID: parts-c19", "cargoID: parts-c69", "cargoID: parts-c119",
                                                     "cargoID: parts-c169", "cargoID: parts-c190"}));
  EXPECT_EQ(gone_in_parts, gone_one_by_one);
}

// The rows of the report, by cargo and line, each as JSON.
std::map<std::pair<std::string, std::string>, std::string> rowsByLine(const std::vector<ReportRoute>& rows) {
  std::map<std::pair<std::string, std::string>, std::string> out;
  for (const auto& r : rows) {
    out.emplace(std::pair(r.RouteCargoID, r.RouteCargoAssortments.at(0).ID), vd::json::encode(r).value_or(""));
  }
  return out;
}

std::map<std::pair<std::string, std::string>, std::string> rowsByLine(const std::string& made) {
  return rowsByLine(Reply{200, made}.as<std::vector<ReportRoute>>());
}

// A colleague accepts a cargo while a batch is being read (here: while the
// batch waits for the routes table, the route's new price held back until
// the lines and the feedback are written): every row of the batch is the row
// of the report made at once before or after, the accepted route's rows
// those of after, never one state's feedback and lines under the other
// state's price and volume.
TEST(InvoiceCostReport, AnAcceptanceWhileABatchIsReadGivesRowsOfOneState) {
  const std::int64_t day = 1830000000;
  const auto accepted = addRoute();
  const auto cargo = addCargo(accepted, {.date = day, .lines = {{.loaded = 4}, {.loaded = 6}}});
  addCargo(accepted, {.date = day + 1, .lines = {{.loaded = 3}}});
  addCargo(addRoute(), {.date = day + 2, .lines = {{.loaded = 5}}});
  const Caller boss = admin();
  const auto before = rowsByLine(madeAtOnce(boss, day, day + 2));
  ASSERT_EQ(before.size(), 4u);
  auto rows = reports().InvoiceCostRows(adminUser(boss), day, day + 2);
  ASSERT_TRUE(rows);

  auto holder = db().connection();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("LOCK TABLES routes WRITE"));
  std::optional<std::expected<std::vector<ReportRoute>, vd::app::AppError>> batch;
  std::thread reader([&] { batch = (*rows)->next(1); });
  auto waiting = [] {
    return scalar<std::int64_t>(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE LIKE 'Waiting for table%' "
        "AND INFO LIKE '% routes %'");
  };
  for (int i = 0; i < 500 && waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(waiting(), 1);
  // The acceptance as the feedback form writes it: every line accepted, the
  // feedback accepted, the route priced again.
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    exec(std::string("UPDATE ") + table + " SET amount_accepted = 2.5, price = 30 WHERE cargo_id = ?", cargo);
  }
  exec("UPDATE route_cargo_feedback SET status = 2, measuring_ticket_date = 7 WHERE cargo_id = ?", cargo);
  ASSERT_TRUE(holder->exec("UPDATE routes SET price = 170, base_price = 150 WHERE id = ?", accepted));
  ASSERT_TRUE(holder->exec("UNLOCK TABLES"));
  reader.join();
  ASSERT_TRUE(batch);
  ASSERT_TRUE(*batch) << batch->error().message;
  EXPECT_TRUE((*rows)->done());

  const auto after = rowsByLine(madeAtOnce(boss, day, day + 2));
  const auto got = rowsByLine(**batch);
  EXPECT_EQ(got.size(), 4u);
  std::size_t accepted_rows = 0;
  for (const auto& [key, row] : got) {
    const auto was = before.find(key);
    const auto is = after.find(key);
    ASSERT_NE(is, after.end()) << row;
    EXPECT_TRUE((was != before.end() && was->second == row) || is->second == row) << row;
    if (Reply{200, row}.as<ReportRoute>().RouteID == accepted) {
      ++accepted_rows;
      ASSERT_NE(was, before.end()) << row;
      EXPECT_EQ(row, is->second);
      EXPECT_NE(row, was->second);  // its price and volume changed
    }
  }
  EXPECT_EQ(accepted_rows, 3u);
}

// Cargo that go away after the report's cargo were read are left out, each
// with its line: a route deleted names the route (also though its deletion
// marked the feedback first), a cargo deleted alone names the cargo; own and
// peers' alike.
TEST(InvoiceCostReport, CargoGoneSinceTheReportBeganAreNamedInTheLog) {
  const std::int64_t day = 1840000000;
  const auto first = addCargo(addRoute(), {.date = day, .lines = {{.loaded = 1}}});
  const auto deleted_route = addRoute();
  const auto of_deleted_route = addCargo(deleted_route, {.date = day + 1, .lines = {{.loaded = 2}}});
  const auto kept_route = addRoute();
  const auto kept = addCargo(kept_route, {.date = day + 2, .lines = {{.loaded = 3}}});
  const auto deleted_cargo = addCargo(kept_route, {.date = day + 3, .lines = {{.loaded = 4}}});
  const auto [peer_route, of_peer_route] = addPeerCargo(day + 4);
  const auto peer_kept = addPeerCargo(day + 5).second;
  const Caller boss = admin();
  auto rows = reports().InvoiceCostRows(adminUser(boss), day, day + 5, 1);
  ASSERT_TRUE(rows);
  auto made = (*rows)->next(1);  // the cargo are read, the first one's rows made
  ASSERT_TRUE(made) << made.error().message;
  std::set<std::string> cargo = cargoOf(*made);
  EXPECT_EQ(cargo, std::set<std::string>{first});

  ASSERT_TRUE(Env::get().store().Routes->DeleteRoute(deleted_route));
  for (const char* sql : {"UPDATE route_cargo_feedback SET deleted_at = 9 WHERE cargo_id = ?",
                          "UPDATE route_cargo_assortments SET deleted_at = 9 WHERE cargo_id = ?",
                          "UPDATE shared_route_cargo_assortments SET deleted_at = 9 WHERE cargo_id = ?",
                          "UPDATE route_cargo SET deleted_at = 9 WHERE id = ?",
                          "UPDATE shared_route_cargo SET deleted_at = 9 WHERE id = ?"}) {
    exec(sql, deleted_cargo);
  }
  const std::string log = stderrOf([&] {
    for (int batch = 2; !(*rows)->done(); ++batch) {
      auto next = (*rows)->next(1);
      ASSERT_TRUE(next) << next.error().message;
      for (const auto& id : cargoOf(*next)) cargo.insert(id);
      if (batch == 4) {
        // The own cargo's last batch has read the peers' cargo: a peer's
        // route deleted as its changes arrive, the feedback first.
        exec("UPDATE shared_route_cargo_feedback SET deleted_at = 9 WHERE cargo_id = ?", of_peer_route);
        exec("UPDATE shared_route_cargo SET deleted_at = 9 WHERE id = ?", of_peer_route);
        exec("UPDATE shared_routes SET deleted_at = 9 WHERE id = ?", peer_route);
      }
    }
  });
  EXPECT_EQ(cargo, (std::set<std::string>{first, kept, peer_kept}));
  struct Gone {
    std::string cargo;
    const char* line;
  };
  const Gone gone[] = {{of_deleted_route, "No route found for cargoID: "},
                       {deleted_cargo, "No route cargo found for cargoID: "},
                       {of_peer_route, "No route found for cargoID: "}};
  for (const Gone& g : gone)
    EXPECT_NE(log.find(g.line + g.cargo + "\n"), std::string::npos) << g.line << g.cargo << "\n" << log;
  for (const auto& id : {first, kept, peer_kept}) EXPECT_EQ(log.find("cargoID: " + id), std::string::npos) << log;
}

}  // namespace invoice_cost_report_test

}  // namespace integration_reports_invoice_cost
