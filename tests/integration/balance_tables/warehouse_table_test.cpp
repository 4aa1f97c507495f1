// The warehouse balance table: a client at two warehouses, the own company
// as a client, departments and the columns of the stock.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fixture.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace integration_balance_tables {

namespace balance_tables_test {

namespace wt = integration_warehouses::warehouses_test;

namespace {

// A warehouse named `name` with the client attached under the department.
void attach(const std::string& warehouse, const std::string& name, const std::string& client,
            const std::string& department) {
  seed("destinations", {{"id", warehouse},
                        {"name", name},
                        {"working_days", "null"},
                        {"location", "null"},
                        {"printables", "null"},
                        {"waypoints", "null"}});
  // The department belongs to this link and not to the client, so one client can have different
  // departments at two warehouses.
  seed("destination_clients", {{"id", fresh()},
                               {"destination_id", warehouse},
                               {"client_id", client},
                               {"department_id", department},
                               {"warehouse", 1}});
}

}  // namespace

// One client stands at two warehouses and the own company at a third. Each link must give its own
// row with its own stock, even where the row ids are equal or the stock is zero.
TEST(WarehouseTable, ClientAtTwoWarehousesAndTheOwnCompany) {
  federated();
  exec("UPDATE destination_clients SET deleted_at = 1 WHERE deleted_at = 0");
  EXPECT_EQ(warehouseTable().body, "{\"columns\":[],\"rows\":[],\"totals\":{}}\n");

  const std::string client = fresh();
  // The registration number is cut from the fresh id, so it differs from run to run.
  seed("clients", {{"id", client}, {"name", "Kokzāģētava"}, {"reg_no", client.substr(0, 8)}});
  const std::string department = addDepartment("Dienvidi");
  const std::string north = fresh(), south = fresh(), own = fresh();
  attach(north, "Zaļā noliktava", client, department);
  attach(south, "Austrumu noliktava", client, "");
  // No client row is seeded here for "c0mpany"; its row must still show the company's name.
  attach(own, "Mūsu noliktava", "c0mpany", "");

  const std::string pine = wt::addAttribute("P1"), oak = wt::addAttribute("O1");
  wt::Pair at_north(false), at_south(false), at_own(false);
  // Each pair is pointed at a warehouse and client attached above, so that its invoice adds to
  // that row's stock.
  at_north.warehouse = north, at_north.client = client;
  at_south.warehouse = south, at_south.client = client;
  at_own.warehouse = own, at_own.client = "c0mpany";
  // The amount is text with a decimal comma: "4,25" is read as 4.25, and with 1 of oak the row's
  // total is 5.25.
  wt::addInvoice(at_north, {{pine, "4,25"}, {oak, "1"}});
  wt::addInvoice(at_south, {{pine, "2"}});
  // An invoice of 0 leaves no stock, but the warehouse must still appear, with a total of 0.
  wt::addInvoice(at_own, {{pine, "0"}});

  const TableData t = tableOf(warehouseTable());
  // Keyed by warehouse name because the client's two rows share one ID; rowsById would keep only
  // the last of them.
  std::map<std::string, TableRow> by_warehouse;
  for (const auto& r : t.Rows) {
    if (r.ID == client || r.ID == "c0mpany") by_warehouse[r.Name] = r;
  }
  ASSERT_EQ(by_warehouse.size(), 3u) << vd::json::encode(t).value();
  // The client's two rows, ordered by the warehouses' names.
  std::vector<std::string> client_rows;
  for (const auto& r : t.Rows) {
    if (r.ID == client) client_rows.push_back(r.Name);
  }
  // Austrumu was attached after Zaļā, so this order cannot come from the order of insertion.
  EXPECT_EQ(client_rows, (std::vector<std::string>{"Austrumu noliktava", "Zaļā noliktava"}));

  const TableRow& n = by_warehouse.at("Zaļā noliktava");
  EXPECT_EQ(n.ClientName, "Kokzāģētava");
  EXPECT_EQ(n.Department, "Dienvidi");
  EXPECT_EQ(n.FederationName, kCompanyName);
  EXPECT_EQ(n.Values.at(wt::fullName("P1")), 4.25);
  EXPECT_EQ(n.Values.at(wt::fullName("O1")), 1);
  EXPECT_EQ(n.Values.at("KOPĀ"), 5.25);
  const TableRow& s = by_warehouse.at("Austrumu noliktava");
  EXPECT_EQ(s.Department, "-");
  // The south warehouse never received oak, yet its row carries the column with 0; a missing key
  // would make at() throw.
  EXPECT_EQ(s.Values.at(wt::fullName("O1")), 0);
  EXPECT_EQ(s.Values.at("KOPĀ"), 2);
  const TableRow& o = by_warehouse.at("Mūsu noliktava");
  EXPECT_EQ(o.ClientName, kCompanyName);
  EXPECT_EQ(o.Values.at("KOPĀ"), 0);
  EXPECT_EQ(t.Columns.back().Name, "KOPĀ");
  EXPECT_TRUE(t.Totals.empty());
}

// The lines written for every row come at the debug level only.
TEST(WarehouseTable, RowLinesAtTheDebugLevelOnly) {
  federated();
  const std::string client = fresh();
  seed("clients", {{"id", client}, {"name", "Rindu klients"}, {"reg_no", client.substr(0, 8)}});
  // Makes sure there is at least one row to write a line about.
  attach(fresh(), "Rindu noliktava", client, "");
  for (const bool debug : {false, true}) {
    vd::vdlog::plain::SetDebugEnabled(debug);
    ::testing::internal::CaptureStderr();
    const Reply r = warehouseTable();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Switched off before the assertion, which returns from the test on failure and would
    // otherwise leave debug output on for later tests.
    vd::vdlog::plain::SetDebugEnabled(false);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(log.find("[DEBUG] warehouse table rows running: 1") != std::string::npos, debug) << log;
    // Also catches any other debug line, not just the one about the rows.
    EXPECT_EQ(log.find("[DEBUG]") != std::string::npos, debug) << log;
  }
}

}  // namespace balance_tables_test

}  // namespace integration_balance_tables
