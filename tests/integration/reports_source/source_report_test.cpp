// The source report and its list of sources, called in-process with rows
// added by SQL.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/reports_source.hpp"
#include "app/reports_source.hpp"
#include "domain/config.hpp"
#include "domain/feedback.hpp"
#include "domain/reports.hpp"
#include "domain/sources.hpp"
#include "domain/user.hpp"
#include "platform/json/record.hpp"
#include "store/route_store.hpp"
#include "store/source_store.hpp"
#include "support/handlers.hpp"
#include "support/streamed.hpp"

namespace integration_reports_source {

namespace source_report_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::ReportsSource;
using vd::domain::ReportRoute;

std::string freshID() { return vd::utils::NewID(); }

// Company, rate, destination, carrier, consumer, car, two timbers with four
// attributes, a specification, two departments and two sources with a logyard each.
void shared() {
  static const bool done = [] {
    seed("company", {{"id", "c0mpany"}, {"name", "Meža SIA"}, {"vat_nr", "LV1"}});
    seed("rates", {{"id", "rate60"}, {"rate_type", "standard"}, {"name", "Stunda"}, {"hourly_rate", 60}});
    seed("destinations", {{"id", "dest"},
                          {"name", "Zāģētava"},
                          {"working_days", "[]"},
                          {"location", "{}"},
                          {"printables", "{}"},
                          {"waypoints", "null"}});
    seed("clients", {{"id", "consumer"}, {"name", "Pircējs AS"}});
    seed("clients", {{"id", "carrier"}, {"name", "Vedējs SIA"}});
    seed("transporter_cars", {{"id", "car1"}, {"client_id", "carrier"}, {"license_plate", "AB-1"}});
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
    seed("timber_attributes", {{"id", "bylen"},
                               {"timber_id", "timber"},
                               {"timber_properties", "ievadīt garumu"},
                               {"length", 300},
                               {"min_diameter", 10},
                               {"max_diameter", 20},
                               {"code", "bl"},
                               {"created_at", 1},
                               {"updated_at", 1}});
    seed("timber_attributes", {{"id", "off"},
                               {"timber_id", "timber"},
                               {"timber_properties", "malka"},
                               {"min_diameter", 5},
                               {"max_diameter", 9},
                               {"code", "of"},
                               {"disabled_at", 7},
                               {"created_at", 1},
                               {"updated_at", 1}});
    seed("timber_attributes", {{"id", "gone"},
                               {"timber_id", "timber"},
                               {"timber_properties", "x"},
                               {"min_diameter", 1},
                               {"max_diameter", 2},
                               {"code", "go"},
                               {"created_at", 1},
                               {"updated_at", 1},
                               {"deleted_at", 5}});
    seed("departments", {{"id", "depA"}, {"name", "A"}});
    seed("departments", {{"id", "depB"}, {"name", "B"}});
    seed("sources", {{"id", "src"}, {"code", "S-1"}, {"department_id", "depA"}});
    seed("sources", {{"id", "other"}, {"code", "S-2"}, {"department_id", "depB"}});
    seed("sources", {{"id", "bare"}, {"code", "S-3"}, {"department_id", "depB"}});
    seed("source_logyards",
         {{"id", "ly"}, {"name", "Krautuve"}, {"location", "{}"}, {"source_id", "src"}, {"waypoints", "null"}});
    seed("source_logyards",
         {{"id", "oly"}, {"name", "Cita krautuve"}, {"location", "{}"}, {"source_id", "other"}, {"waypoints", "null"}});
    seed("source_specifications", {{"id", "spec"}, {"source_id", "src"}, {"attributes_id", "bylen"}});
    return true;
  }();
  (void)done;
}

struct Line {
  double loaded = -1;
  std::string attribute = "attr", specification = "warehouse";
};

// An own route (50 km loaded, price 200, 30 sorting and 30 idling minutes);
// returns its id.
std::string addRoute(const std::string& number = "20240315-0007", std::int64_t created = 1) {
  shared();
  const std::string id = freshID();
  seed("routes", {{"id", id},
                  {"car_id", "car1"},
                  {"rate_id", "rate60"},
                  {"transporter_id", "carrier"},
                  {"number", number},
                  {"route", "null"},
                  {"waypoints", "null"},
                  {"price", 200},
                  {"distance_loaded", 50},
                  {"sorting_minutes", 30},
                  {"idling_minutes", 30},
                  {"created_at", created}});
  return id;
}

// A cargo with its lines and live feedback; `mirror` also stores the mirror
// twins of the route, cargo, lines and feedback. Returns the cargo id.
std::string addCargo(const std::string& route, std::int64_t date, const std::vector<Line>& lines,
                     const std::string& logyard = "ly", const std::string& snapshot = "",
                     const std::string& consumer = "consumer") {
  const std::string id = freshID();
  seed("route_cargo", {{"id", id},
                       {"route_id", route},
                       {"logyard_id", logyard},
                       {"destination_id", "dest"},
                       {"consumer_id", consumer},
                       {"invoice_nr", "INV-7"},
                       {"date", date},
                       {"created_at", date}});
  std::int64_t order = 1;
  for (const Line& l : lines) {
    seed("route_cargo_assortments", {{"id", freshID()},
                                     {"cargo_id", id},
                                     {"specification_id", l.specification},
                                     {"attribute_id", l.attribute},
                                     {"amount", 5},
                                     {"amount_loaded", l.loaded},
                                     {"created_at", order++}});
  }
  seed("route_cargo_feedback", {{"id", freshID()},
                                {"cargo_id", id},
                                {"status", 1},
                                {"certificates", "[\"FSC-C000001\"]"},
                                {"invoice_snapshot", snapshot.empty() ? std::optional<std::string>() : snapshot}});
  return id;
}

// Copies the route and its cargo, lines and feedback into the mirror tables.
void mirror(const std::string& route) {
  exec(
      "INSERT INTO shared_routes (id, car_id, rate_id, transporter_id, number, notes, driver_notes, route, "
      "waypoints, price, distance_loaded, sorting_minutes, idling_minutes, federation_id) "
      "SELECT id, car_id, rate_id, transporter_id, number, '', '', 'null', 'null', price, distance_loaded, "
      "sorting_minutes, idling_minutes, 'peer' FROM routes WHERE id = ?",
      route);
  exec(
      "INSERT INTO shared_route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, "
      "federation_id) SELECT id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, 'peer' "
      "FROM route_cargo WHERE route_id = ?",
      route);
  exec(
      "INSERT INTO shared_route_cargo_assortments (id, cargo_id, specification_id, attribute_id, amount, "
      "amount_loaded, amount_accepted, created_at, federation_id) SELECT a.id, a.cargo_id, a.specification_id, "
      "a.attribute_id, a.amount, a.amount_loaded, a.amount_accepted, a.created_at, 'peer' "
      "FROM route_cargo_assortments a JOIN route_cargo c ON a.cargo_id = c.id WHERE c.route_id = ?",
      route);
  exec(
      "INSERT INTO shared_route_cargo_feedback (id, cargo_id, status, certificates, federation_id) "
      "SELECT f.id, f.cargo_id, 3, f.certificates, 'peer' FROM route_cargo_feedback f "
      "JOIN route_cargo c ON f.cargo_id = c.id WHERE c.route_id = ?",
      route);
}

Reply report(const Caller& who, const std::string& source) {
  return call(&ReportsSource::getSourceReportData, "GET", "/api/fendo/reports/source/" + source, who, "",
              {{"id", source}});
}

struct Answer {
  vd::domain::Source source;
  std::int64_t total_routes = 0;
  std::vector<ReportRoute> route_cargos;
  static constexpr auto fields() {
    return vd::json::FieldList{vd::json::field("source", &Answer::source),
                               vd::json::field("total_routes", &Answer::total_routes),
                               vd::json::field("route_cargos", &Answer::route_cargos)};
  }
};

// The rows of the route, in the answer's order.
std::vector<ReportRoute> rowsOf(const Reply& reply, const std::string& route) {
  EXPECT_EQ(reply.status, 200) << reply.body;
  std::vector<ReportRoute> out;
  for (auto& r : reply.as<Answer>().route_cargos) {
    if (r.RouteID == route) out.push_back(std::move(r));
  }
  return out;
}

TEST(SourceReport, OneDeliveredCargoSplitOntoItsTwoLines) {
  const auto route = addRoute();
  addCargo(route, 1710500000, {{.loaded = 4}, {.loaded = 6}});
  const Caller boss = admin();
  auto reply = report(boss, "src");
  auto answer = reply.as<Answer>();
  EXPECT_EQ(answer.source.ID, "src");
  EXPECT_EQ(answer.total_routes, static_cast<std::int64_t>(answer.route_cargos.size()));
  EXPECT_LT(reply.body.find("\"route_cargos\""), reply.body.find("\"total_routes\""));  // the number after the rows
  auto rows = rowsOf(reply, route);
  ASSERT_EQ(rows.size(), 2u) << reply.body;
  struct Want {
    double amount, eur, sorting, idling;
  };
  const Want want[] = {{4, 80, 12, 6}, {6, 120, 18, 9}};
  for (int i = 0; i < 2; ++i) {
    const ReportRoute& r = rows[i];
    EXPECT_EQ(r.Number, "1503-0007");
    EXPECT_EQ(r.LogyardName, "Krautuve");
    EXPECT_EQ(r.ConsumerName, "Pircējs AS");
    EXPECT_EQ(r.OrganizationName, "Pircējs AS");
    EXPECT_EQ(r.TransporterName, "Vedējs SIA");
    EXPECT_EQ(r.DestinationName, "Zāģētava");
    EXPECT_EQ(r.CarLicensePlate, "AB-1");
    EXPECT_EQ(r.AmountRoute, 10);
    EXPECT_EQ(r.AmountAssortment, want[i].amount);
    EXPECT_EQ(r.EurRoute, want[i].eur);
    EXPECT_EQ(r.Sorting, want[i].sorting);
    EXPECT_EQ(r.Idling, want[i].idling);
    EXPECT_EQ(r.CertificatesString, "FSC-C000001");
    EXPECT_EQ(r.SourceRecord.ID, "src");
    EXPECT_EQ(r.SourceLogyardRecord.ID, "ly");
  }
  for (const char* absent :
       {"\"route_status\"", "\"tdu_id\"", "\"kva_ids\"", "\"e_invoice_status\"", "\"consumer_reg_nr\""}) {
    EXPECT_EQ(reply.body.find(absent), std::string::npos) << absent;
  }
  // "cadastre_nr" only in the source records: the answer's and one per row.
  std::size_t cadastre = 0;
  for (auto at = reply.body.find("\"cadastre_nr\""); at != std::string::npos;
       at = reply.body.find("\"cadastre_nr\"", at + 1)) {
    ++cadastre;
  }
  EXPECT_EQ(cadastre, 1 + answer.route_cargos.size());

  EXPECT_EQ(report(callerWith("view_report_invoices"), "src").status, 403);
  auto missing = report(boss, "NOPE");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body.rfind("source not found: ", 0), 0u) << missing.body;
  // A source without logyards has no rows.
  auto bare = report(boss, "bare").as<Answer>();
  EXPECT_EQ(bare.total_routes, 0);
  EXPECT_TRUE(bare.route_cargos.empty());
}

// A line whose volume no sum can carry (stored before writes were bounded,
// or a peer's) is left out of the rows and of the route's volume: the sound
// lines keep their rows and shares.
TEST(SourceReport, ALineBeyondTheVolumeBoundIsLeftOut) {
  const auto route = addRoute();
  addCargo(route, 1710600000, {{.loaded = 4}, {.loaded = 1.5e308}, {.loaded = 6}});
  addCargo(route, 1710600001, {{.loaded = -1e300}});
  auto reply = report(admin(), "src");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto answer = reply.as<Answer>();
  EXPECT_EQ(answer.total_routes, static_cast<std::int64_t>(answer.route_cargos.size()));
  auto rows = rowsOf(reply, route);
  ASSERT_EQ(rows.size(), 2u) << reply.body;
  EXPECT_EQ(rows[0].AmountRoute, 10);
  EXPECT_EQ(rows[1].AmountRoute, 10);
  EXPECT_EQ(rows[0].EurRoute + rows[1].EurRoute, 200);
}

TEST(SourceReport, SnapshotNamesOwnCompanyAndStoredNumbers) {
  const auto dated = addRoute("20250102-0012");
  addCargo(dated, 1735800000, {{.loaded = 2}}, "ly",
           R"({"logyard_name":"Snapshot krautuve","destination_name":"Snapshot galamērķis"})", "c0mpany");
  const auto draft = addRoute("draft-1");
  addCargo(draft, 1735800001, {{.loaded = 2}});
  auto reply = report(admin(), "src");
  auto rows = rowsOf(reply, dated);
  ASSERT_EQ(rows.size(), 1u) << reply.body;
  EXPECT_EQ(rows[0].Number, "0201-0012");
  EXPECT_EQ(rows[0].LogyardName, "Snapshot krautuve");
  EXPECT_EQ(rows[0].DestinationName, "Snapshot galamērķis");
  EXPECT_EQ(rows[0].ConsumerName, "Meža SIA");
  EXPECT_EQ(rows[0].OrganizationName, "Meža SIA");
  rows = rowsOf(reply, draft);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Number, "draft-1");
}

TEST(SourceReport, WholeRouteHoldsCargoOfOtherSources) {
  const auto route = addRoute();
  const auto mine = addCargo(route, 1720000000, {{.loaded = 4}});
  const auto second = addCargo(route, 1720000001, {{.loaded = 2}});
  const auto foreign = addCargo(route, 1720000002, {{.loaded = 6}}, "oly");
  auto reply = report(admin(), "src");
  auto rows = rowsOf(reply, route);
  ASSERT_EQ(rows.size(), 2u) << reply.body;
  EXPECT_EQ(rows[0].RouteCargoID, second);  // newest cargo date first
  EXPECT_EQ(rows[1].RouteCargoID, mine);
  for (const auto& r : rows) EXPECT_EQ(r.AmountRoute, 12);  // every cargo of the route counts
  (void)foreign;
}

TEST(SourceReport, CargoInBothReadsIsListedOnceFromTheMirror) {
  const auto route = addRoute();
  const auto cargo = addCargo(route, 1730000000, {{.loaded = 3}});
  mirror(route);
  auto rows = rowsOf(report(admin(), "src"), route);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].RouteCargoID, cargo);
  EXPECT_EQ(rows[0].Status, 3);  // the mirror's feedback row
  EXPECT_EQ(rows[0].AmountRoute, 3);
}

TEST(SourceReport, AttributeNamesOfTheLines) {
  const auto route = addRoute();
  addCargo(route, 1740000000,
           {{.loaded = 1, .attribute = "attr"},
            {.loaded = 2, .attribute = "bylen"},
            {.loaded = 3, .attribute = "off"},
            {.loaded = 4, .attribute = "gone"},
            {.loaded = 5, .attribute = "attr", .specification = "spec"}});
  auto rows = rowsOf(report(admin(), "src"), route);
  ASSERT_EQ(rows.size(), 5u);
  std::sort(rows.begin(), rows.end(),
            [](const ReportRoute& a, const ReportRoute& b) { return a.AmountAssortment < b.AmountAssortment; });
  struct Want {
    const char* id;
    const char* name;
  };
  const Want want[] = {{"attr", "P (Priede), zāģbaļķi, (14 - 60)"},
                       {"bylen", "P (Priede), 300 cm (10 - 20)"},
                       {"off", "(disabled) P (Priede), malka, (5 - 9)"},
                       {"gone", ""},
                       {"bylen", "P (Priede), 300 cm (10 - 20)"}};  // the line's source specification names "bylen"
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(rows[i].RouteCargoAssortments.size(), 1u);
    const auto& line = rows[i].RouteCargoAssortments[0];
    EXPECT_EQ(line.AttributeID, want[i].id) << i;
    EXPECT_EQ(line.AttributeName, want[i].name) << i;
    if (*want[i].name) {
      EXPECT_EQ(line.TimberCode, "P");
    }
  }
}

TEST(SourceReport, DepartmentsLimitRowsAndTheSourceList) {
  const auto route = addRoute();
  addCargo(route, 1745000000, {{.loaded = 1}});
  const auto other_route = addRoute();
  addCargo(other_route, 1745000000, {{.loaded = 1}}, "oly");

  const Caller viewer = callerWith("view_report_invoices_source");
  seed("department_users", {{"id", freshID()}, {"department_id", "depB"}, {"user_id", viewer.user_id}});
  EXPECT_TRUE(rowsOf(report(viewer, "src"), route).empty());
  EXPECT_EQ(rowsOf(report(viewer, "other"), other_route).size(), 1u);

  auto list = [](const Caller& who) {
    return call(&ReportsSource::getSourcesForReport, "GET", "/api/fendo/sources/report/get", who);
  };
  auto all = list(admin());
  ASSERT_EQ(all.status, 200) << all.body;
  std::vector<std::string> ids;
  for (const auto& s : all.as<std::vector<vd::domain::Source>>()) ids.push_back(s.ID);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"other", "src"}));  // "bare" has no logyard
  auto mine = list(viewer);
  ASSERT_EQ(mine.status, 200);
  auto sources = mine.as<std::vector<vd::domain::Source>>();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].ID, "other");

  const Caller outsider = callerWith("view_report_invoices_source");
  seed("departments", {{"id", "depC"}, {"name", "C"}});
  seed("department_users", {{"id", freshID()}, {"department_id", "depC"}, {"user_id", outsider.user_id}});
  auto none = list(outsider);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "null\n");
  EXPECT_EQ(list(callerWith("view_report_invoices")).status, 403);
}

// A source of department A with one logyard.
struct SourceAndLogyard {
  std::string source, logyard;
};
SourceAndLogyard addSource() {
  shared();
  const SourceAndLogyard out{freshID(), freshID()};
  seed("sources", {{"id", out.source}, {"code", "S-" + out.source.substr(0, 4)}, {"department_id", "depA"}});
  seed("source_logyards", {{"id", out.logyard},
                           {"name", "Krautuve"},
                           {"location", "{}"},
                           {"source_id", out.source},
                           {"waypoints", "null"}});
  return out;
}

// The report as GenerateSourceReport makes it, `batch` cargo at a time, each
// row as JSON; `between` runs after the first batch.
vd::app::ReportsSource& reports() { return Env::get().operations<vd::app::ReportsSource>(); }
std::expected<std::vector<std::string>, vd::app::AppError> make(const std::string& source, const vd::domain::User* user,
                                                                std::size_t batch,
                                                                const std::function<void()>& between = {}) {
  auto report = reports().GenerateSourceReport(source, user, batch);
  if (!report) return std::unexpected(report.error());
  std::vector<std::string> rows;
  for (bool first = true; !report->rows->done(); first = false) {
    auto taken = report->rows->next(1);
    if (!taken) return std::unexpected(taken.error());
    for (const auto& row : *taken) rows.push_back(vd::json::encode(row).value_or(""));
    if (first && between) between();
  }
  return rows;
}

// The rows read and made a few cargo at a time are the rows of one read:
// the same rows in the same order, whatever the batch, with every case that
// joins or drops rows across cargo.
TEST(SourceReport, BatchesMakeTheReportOfOneRead) {
  const auto [source, ly] = addSource();
  const auto two = addRoute("20240315-0001", 10);
  addCargo(two, 1750000005, {{.loaded = 4}, {.loaded = 6}}, ly);
  addCargo(two, 1750000005, {{.loaded = 1}}, ly);     // the same date: by cargo id
  addCargo(two, 1750000004, {{.loaded = 9}}, "oly");  // another source's cargo counts in the route's volume
  const auto mirrored = addRoute("20240315-0002", 9);
  addCargo(mirrored, 1750000003, {{.loaded = 3}}, ly);
  mirror(mirrored);  // listed once, from the mirror
  const auto twice = addRoute("20240315-0003", 8);
  const auto doubled = addCargo(twice, 1750000002, {{.loaded = 2}}, ly);
  seed("route_cargo_feedback", {{"id", freshID()}, {"cargo_id", doubled}, {"status", 1}});
  const auto lost = addRoute("20240315-0004", 7);
  exec("UPDATE route_cargo SET destination_id = 'gone' WHERE id = ?", addCargo(lost, 1750000001, {{.loaded = 2}}, ly));
  const auto invalid = addRoute("20240315-0005", 6);
  addCargo(invalid, 1750000000, {{.loaded = 2}, {.loaded = -2}}, ly);  // an invalid volume drops the cargo
  const auto newest = addRoute("20240315-0006", 5);
  addCargo(newest, 1750000009, {{.loaded = 5}, {.loaded = 1}}, ly);

  vd::domain::User clerk;
  clerk.ID = callerWith("view_report_invoices_source").user_id;
  clerk.Role = "clerk";
  seed("department_users", {{"id", freshID()}, {"department_id", "depB"}, {"user_id", clerk.ID}});
  const vd::domain::User* const users[] = {nullptr, &clerk};
  for (const vd::domain::User* user : users) {
    const auto one = make(source, user, 1000);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), user ? 0u : 6u);  // 2 + 1 of the first route, 1 from the mirror, 2 of the newest
    for (std::size_t batch : {1, 2, 3, 5}) {
      const auto batched = make(source, user, batch);
      ASSERT_TRUE(batched);
      EXPECT_EQ(*batched, *one) << batch;
    }
  }
}

// Each batch reads its rows as they stand then, and its rows are those of
// that state: a row made before others write is the row of the report made
// at once before, one made after is the row of the report made at once
// after (a line added or deleted since counts, in its rows and in its
// route's volume, an edited one comes as it is now), and a cargo that can no
// longer be costed (its destination gone) or whose route was deleted is left
// out.
TEST(SourceReport, RowsChangedAfterTheFirstBatchComeAsTheyStand) {
  const auto [source, ly] = addSource();
  const auto route = addRoute("20240315-0009", 10);
  addCargo(route, 1760000003, {{.loaded = 1}}, ly);
  const auto second = addCargo(route, 1760000002, {{.loaded = 1}, {.loaded = 2}}, ly);
  const auto third = addCargo(route, 1760000001, {{.loaded = 1}}, ly);
  const auto other = addRoute("20240315-0010", 9);
  addCargo(other, 1760000000, {{.loaded = 3}}, ly);
  const auto before = make(source, nullptr, 1000);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->size(), 5u);
  auto write = [&] {
    seed("route_cargo_assortments", {{"id", freshID()},
                                     {"cargo_id", second},
                                     {"specification_id", "warehouse"},
                                     {"attribute_id", "attr"},
                                     {"amount", 5},
                                     {"amount_loaded", 4},
                                     {"created_at", 9}});
    exec("UPDATE route_cargo_assortments SET deleted_at = 5 WHERE cargo_id = ? AND amount_loaded = 2", second);
    exec("UPDATE route_cargo_assortments SET amount_loaded = 7 WHERE cargo_id = ?", third);
    exec("UPDATE route_cargo SET destination_id = 'nowhere' WHERE id = ?", third);
    ASSERT_TRUE(Env::get().store().Routes->DeleteRoute(other));
  };
  const auto made = make(source, nullptr, 1, write);
  ASSERT_TRUE(made) << made.error().message;
  const auto after = make(source, nullptr, 1000);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 3u);  // the first cargo's row, the second's two
  ASSERT_EQ(made->size(), 3u);
  EXPECT_EQ(made->at(0), before->at(0));
  EXPECT_NE(made->at(0), after->at(0));  // its route's volume changed since
  EXPECT_EQ(made->at(1), after->at(1));
  EXPECT_EQ(made->at(2), after->at(2));
  const auto edited = Reply{200, made->at(2)}.as<ReportRoute>();
  EXPECT_EQ(edited.RouteCargoID, second);
  EXPECT_EQ(edited.AmountAssortment, 4);
  EXPECT_EQ(edited.AmountRoute, 13);  // 1 + 1 + 4 + 7
}

// `n` own cargo named `prefix`-c1.. of the source's logyard on `routes`
// routes `prefix`-r1.. (cargo n rides route 1 + n % routes), dated date - n,
// each with one line of 2 m3 loaded (`prefix`-l<n>) and live feedback.
void addMany(const std::string& prefix, int n, int routes, std::int64_t date, const std::string& logyard) {
  shared();
  exec("SET SESSION max_recursive_iterations = 100000");
  exec(
      "INSERT INTO routes (id, car_id, rate_id, transporter_id, number, notes, driver_notes, route, waypoints, price, "
      "distance_loaded, sorting_minutes, idling_minutes, created_at) WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL "
      "SELECT n + 1 FROM seq WHERE n < ?) SELECT CONCAT(?, '-r', n), 'car1', 'rate60', 'carrier', '20240315-0007', '', "
      "'', 'null', 'null', 200, 50, 30, 30, n FROM seq",
      routes, prefix);
  exec(
      "INSERT INTO route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, created_at) "
      "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?) "
      "SELECT CONCAT(?, '-c', n), CONCAT(?, '-r', 1 + MOD(n, ?)), ?, 'dest', 'consumer', CONCAT('M', n), ? - n, n "
      "FROM seq",
      n, prefix, prefix, routes, logyard, date);
  const std::string like = prefix + "-c%";
  exec(
      "INSERT INTO route_cargo_assortments (id, cargo_id, specification_id, attribute_id, amount, amount_loaded, "
      "amount_accepted, created_at) SELECT CONCAT(?, '-l', SUBSTRING(id, LENGTH(?) + 3)), id, 'warehouse', 'attr', 5, "
      "2, -1, 1 FROM route_cargo WHERE id LIKE ?",
      prefix, prefix, like);
  exec(
      "INSERT INTO route_cargo_feedback (id, cargo_id, status, certificates) "
      "SELECT CONCAT('f', id), id, 1, '[]' FROM route_cargo WHERE id LIKE ?",
      like);
}

// A long report goes out a batch at a time, each batch read as its piece is
// made: the bytes of the report made at once when nothing changes; a route
// deleted, a line deleted and one edited after the first piece leave it
// whole, with the rows as they stand when read and their number after them.
TEST(SourceReport, AReportMadeInPiecesWhileOthersWrite) {
  const auto [source, ly] = addSource();
  addMany("pieces", 150, 40, 1790000000, ly);
  const Caller boss = admin();
  const std::string target = "/api/fendo/reports/source/" + source;
  const Reply whole = report(boss, source);
  ASSERT_EQ(whole.status, 200) << whole.body;
  const Streamed same = callStreamed(&ReportsSource::getSourceReportData, target, boss, {{"id", source}});
  EXPECT_GE(same.pieces, 2);
  EXPECT_EQ(same.body, whole.body);

  auto& routes = *Env::get().store().Routes;
  const Streamed changed =
      callStreamed(&ReportsSource::getSourceReportData, target, boss, {{"id", source}}, [&](int piece) {
        if (piece != 0) return;
        // Out: the first batch, cargo 1..64; cargo 100 and 140 ride route 21, 130 route 11.
        ASSERT_TRUE(routes.DeleteRoute("pieces-r21"));
        exec("UPDATE route_cargo_assortments SET deleted_at = 5 WHERE id = 'pieces-l120'");
        ASSERT_TRUE(routes.PatchAmountLoaded("pieces-l130", 4));
        exec("UPDATE routes SET price = 400 WHERE id = 'pieces-r31'");  // cargo 30, 70, 110, 150
      });
  EXPECT_EQ(changed.status, 200);
  EXPECT_FALSE(changed.aborted);
  EXPECT_GE(changed.pieces, 2);
  const auto answer = Reply{changed.status, changed.body}.as<Answer>();
  ASSERT_EQ(answer.route_cargos.size(), 147u);  // without cargo 100, 140 (route deleted) and 120 (no line left)
  EXPECT_EQ(answer.total_routes, 147);
  std::set<std::string> cargo;
  for (const auto& r : answer.route_cargos) {
    cargo.insert(r.RouteCargoID);
    if (r.RouteCargoID == "pieces-c130") {
      EXPECT_EQ(r.AmountAssortment, 4);  // read after the first piece
    }
    if (r.RouteCargoID == "pieces-c30" || r.RouteCargoID == "pieces-c70") {
      EXPECT_EQ(r.RoutePrice, r.RouteCargoID == "pieces-c30" ? 200 : 400) << r.RouteCargoID;
    }
  }
  for (const char* id : {"pieces-c20", "pieces-c60"}) EXPECT_TRUE(cargo.contains(id)) << id;  // made before
  for (const char* id : {"pieces-c100", "pieces-c140", "pieces-c120"}) EXPECT_FALSE(cargo.contains(id)) << id;
  const auto unchanged = whole.as<Answer>();
  EXPECT_EQ(answer.route_cargos.front().RouteCargoID, unchanged.route_cargos.front().RouteCargoID);
  EXPECT_EQ(answer.route_cargos.back().RouteCargoID, unchanged.route_cargos.back().RouteCargoID);

  // Between batches the report holds the keys of its rows and the look-ups.
  auto made = reports().GenerateSourceReport(source, nullptr);
  ASSERT_TRUE(made);
  auto first = made->rows->next(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), vd::app::ReportsSource::kSourceReportBatch);
  const std::size_t piece = vd::json::encode(*first).value().size();
  EXPECT_LT(made->rows->heldBytes(), piece / 4) << piece;
}

// The rows of the report, by cargo and line, each as JSON.
std::map<std::pair<std::string, std::string>, std::string> rowsByLine(const std::string& body) {
  std::map<std::pair<std::string, std::string>, std::string> out;
  for (const auto& r : Reply{200, body}.as<Answer>().route_cargos) {
    out.emplace(std::pair(r.RouteCargoID, r.RouteCargoAssortments.at(0).ID), vd::json::encode(r).value_or(""));
  }
  return out;
}

// The receiver's acceptance of the cargo, as its feedback form sends it:
// every line accepted at `amount`, the route priced again.
void accept(const std::string& cargo, double amount) {
  vd::domain::FeedbackRoute acceptance;
  acceptance.RouteCargoID = cargo;
  auto& lines = acceptance.RouteCargoAssortments.emplace();
  const auto ids = db().query<std::string>("SELECT id FROM route_cargo_assortments WHERE cargo_id = ?", cargo);
  ASSERT_TRUE(ids);
  for (const auto& id : *ids) {
    auto& line = lines.emplace_back();
    line.ID = id;
    line.SpecificationID = "warehouse";
    line.AttributeID = "attr";
    line.AmountAccepted = amount;
    line.Price = 30;
  }
  auto accepted = Env::get().store().Routes->PatchRoutesFeedback(acceptance, {"", "Meža SIA"});
  ASSERT_TRUE(accepted) << accepted.error().message;
}

// A reader pauses after the first piece while a colleague accepts a cargo
// of a route whose rows come last (its price and volume change) and deletes
// another route: every row of the answer is the row of the report made at
// once before or after (the accepted route's rows those of after), the
// deleted route's rows are left out with their line, and the number of rows
// follows them.
TEST(SourceReport, ARouteAcceptedAndOneDeletedWhileTheReaderPauses) {
  const auto [source, ly] = addSource();
  addMany("paused", 150, 40, 1795000000, ly);
  const auto accepted = addRoute("20240315-0020", 1);
  addCargo(accepted, 1794000001, {{.loaded = 4}, {.loaded = 6}}, ly);
  const auto cargo = addCargo(accepted, 1794000000, {{.loaded = 3}}, ly);
  const auto deleted = addRoute("20240315-0021", 1);
  const auto gone = addCargo(deleted, 1794000002, {{.loaded = 2}, {.loaded = 5}}, ly);
  const Caller boss = admin();
  const Reply before = report(boss, source);
  ASSERT_EQ(before.status, 200) << before.body;

  ::testing::internal::CaptureStderr();
  const Streamed paused = callStreamed(&ReportsSource::getSourceReportData, "/api/fendo/reports/source/" + source, boss,
                                       {{"id", source}}, [&](int piece) {
                                         if (piece != 0) return;
                                         accept(cargo, 2.5);
                                         ASSERT_TRUE(Env::get().store().Routes->DeleteRoute(deleted));
                                       });
  const std::string log = ::testing::internal::GetCapturedStderr();
  const Reply after = report(boss, source);
  ASSERT_EQ(paused.status, 200);
  EXPECT_FALSE(paused.aborted);
  ASSERT_GE(paused.pieces, 2);

  const auto answer = Reply{200, paused.body}.as<Answer>();
  EXPECT_EQ(answer.total_routes, static_cast<std::int64_t>(answer.route_cargos.size()));
  const auto then = rowsByLine(before.body);
  const auto now = rowsByLine(after.body);
  const auto got = rowsByLine(paused.body);
  ASSERT_EQ(got.size(), answer.route_cargos.size());
  EXPECT_EQ(got.size(), then.size() - 2);  // without the deleted route's two rows
  std::size_t accepted_rows = 0;
  for (const auto& [key, row] : got) {
    EXPECT_NE(key.first, gone);
    const auto was = then.find(key);
    const auto is = now.find(key);
    const bool of_either = (was != then.end() && was->second == row) || (is != now.end() && is->second == row);
    EXPECT_TRUE(of_either) << row;
    if (Reply{200, row}.as<ReportRoute>().RouteID == accepted) {
      ++accepted_rows;
      ASSERT_NE(is, now.end());
      EXPECT_EQ(row, is->second);
      EXPECT_NE(row, was->second);  // its price and volume changed
    }
  }
  EXPECT_EQ(accepted_rows, 3u);
  EXPECT_NE(log.find("No route cargo found for cargoID: " + gone), std::string::npos) << log;
}

// With its caller's places all held, a long report is refused before it
// reads its rows (here they could not be read), a short one is served.
TEST(SourceReport, ALongReportIsRefusedBeforeItsRowsAreRead) {
  const auto [source, ly] = addSource();
  addMany("refused", 150, 40, 1797000000, ly);
  const auto [short_source, short_ly] = addSource();
  addCargo(addRoute(), 1797000000, {{.loaded = 1}}, short_ly);
  const Caller boss = admin();
  const auto held = holdPlaces(boss.user_id);
  ASSERT_EQ(held.size(), std::size_t{vd::domain::kDefaultMaxStreamedAnswersPerUser});
  EXPECT_EQ(report(boss, short_source).status, 200);
  exec("RENAME TABLE route_cargo_assortments TO away_route_cargo_assortments");
  const Reply busy = report(boss, source);
  exec("RENAME TABLE away_route_cargo_assortments TO route_cargo_assortments");
  EXPECT_EQ(busy.status, 503) << busy.body;
  EXPECT_EQ(busy.body, "Server busy\n");

  // The rows tell a long report from a short one by a few of their keys,
  // and keep the keys only when they are all there are.
  auto logyards = Env::get().store().Sources->GetLogyardsBySourceID(source);
  ASSERT_TRUE(logyards);
  auto rows = Env::get().store().Routes->GetSourceReportRows(source, *logyards, 1);
  ASSERT_TRUE(rows);
  const std::size_t empty = (*rows)->heldBytes();
  EXPECT_EQ((*rows)->endsWithin(149), false);
  EXPECT_EQ((*rows)->heldBytes(), empty);
  EXPECT_EQ((*rows)->endsWithin(150), true);
  EXPECT_GT((*rows)->heldBytes(), empty);
}

// A read of the report's rows or of what they need that fails fails the
// report with its cause, instead of leaving out rows or lines.
TEST(SourceReport, AFailedReadFailsTheReport) {
  const auto route = addRoute();
  addCargo(route, 1770000000, {{.loaded = 4}});
  struct Case {
    const char* table;
    const char* text;  // the start of the answer
  };
  const Case cases[] = {
      {"shared_route_cargo_feedback", "failed to query routes for source report: "},
      {"route_cargo_assortments", "failed to query route_cargo_assortments: "},
      {"timber_attributes", "failed to load attributes: "},
      {"rates", "failed to get rate rate60: "},
  };
  const Caller boss = admin();
  for (const Case& c : cases) {
    exec(std::string("RENAME TABLE ") + c.table + " TO away_" + c.table);
    auto reply = report(boss, "src");
    exec(std::string("RENAME TABLE away_") + c.table + " TO " + c.table);
    EXPECT_EQ(reply.status, 500) << c.table << ": " << reply.body;
    EXPECT_EQ(reply.body.rfind(c.text, 0), 0u) << c.table << ": " << reply.body;
  }
  EXPECT_EQ(report(boss, "src").status, 200);
}

}  // namespace source_report_test

}  // namespace integration_reports_source
