// The logyard balance table: the empty answer, the date, the permission, the
// column choice over two logyards, the cut-off second and the row's source
// fields.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_balance_tables {

namespace balance_tables_test {

namespace {

// Without a date the cut-off is the current second, which a forward made in
// that second does not reach.
void backdateForwards() { exec("UPDATE source_forwards SET created_at = created_at - 10"); }

}  // namespace

// Covers the answers that need no balance: no rows, a bad date and a missing permission. The date
// and permission checks run over the warehouse table as well, because both must refuse with the
// same text.
TEST(LogyardTable, EmptyDatesAndPermission) {
  federated();
  // Marks logyards left by other tests as deleted, so that the table starts empty.
  exec("UPDATE source_logyards SET deleted_at = 1 WHERE deleted_at = 0");
  Reply empty = logyardTable();
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.content_type, "application/json");
  EXPECT_EQ(empty.body, "{\"columns\":[],\"rows\":[],\"totals\":{}}\n");

  // A day that does not exist, a month without its leading zero, and a date with a time attached:
  // the format is strict and the calendar is checked.
  for (const char* bad : {"2024-02-30", "2024-3-05", "2024-03-05T00:00:00Z"}) {
    for (Reply r : {logyardTable(std::string("?date=") + bad), warehouseTable(std::string("?date=") + bad)}) {
      EXPECT_EQ(r.status, 400) << bad;
      EXPECT_EQ(r.body, "invalid date format, use YYYY-MM-DD\n") << bad;
    }
  }
  EXPECT_EQ(logyardTable("?date=2024-03-05").status, 200);
  EXPECT_EQ(warehouseTable("?date=2024-03-05").status, 200);

  const Caller nobody = callerWith("view_routes");
  for (Reply r : {logyardTable("", nobody), warehouseTable("", nobody), eudrReport(nobody)}) {
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "jums nav piešķirta pieeja šim resursam\n");
  }
  // This one permission is enough for the logyard table.
  EXPECT_EQ(logyardTable("", callerWith("view_report_logyards")).status, 200);
}

// Builds two logyards whose forwards give a positive, a negative and a zero balance, then checks
// which columns survive and how each row is filled from its source.
TEST(LogyardTable, ColumnsAboveZeroRowsByNameAndTheSourceFields) {
  federated();
  exec("UPDATE source_logyards SET deleted_at = 1 WHERE deleted_at = 0");
  const Site first = site("Priedes");
  const Site second = site("Bērzi");
  const std::string spec_b = addedSpecification(first.source.ID, addAttribute("B1", "Priedes")).ID;
  // A second attribute with the same name as the first site's. Columns are matched by name, so
  // both logyards must land in one column.
  const std::string spec_a2 = addedSpecification(second.source.ID, addAttribute("S1", "Priedes")).ID;
  // 10.0004 is expected back as 10, so the table rounds the amount.
  ASSERT_EQ(addForward(first.source.ID, first.logyard.ID, first.spec.ID, 10.0004).status, 200);
  // The negative balance gets no column and does not lower the total either: the row's KOPĀ stays
  // 10, not 7.
  ASSERT_EQ(addForward(first.source.ID, first.logyard.ID, spec_b, -3).status, 200);
  ASSERT_EQ(addForward(second.source.ID, second.logyard.ID, spec_a2, 2.5).status, 200);
  const std::string department = addDepartment("Ziemeļi");
  exec("UPDATE sources SET department_id = ? WHERE id = ?", department, first.source.ID);
  // An empty department id shows as "-" in the row.
  exec("UPDATE sources SET department_id = '' WHERE id = ?", second.source.ID);
  // Needed because the table is read without a date, right after the forwards were made.
  backdateForwards();
  // The tails flag is what gives the first row its status "Astes"; the second logyard keeps none.
  exec("UPDATE source_logyards SET tails = 1 WHERE id = ?", first.logyard.ID);

  // A at both logyards (two attributes of one name), B only below 0, the
  // second source's own specification only at 0: columns A and the total.
  const std::string name_a = "S1 (Priedes), 300 cm (14 - 40)";
  const TableData t = tableOf(logyardTable());
  ASSERT_EQ(t.Columns.size(), 2u) << vd::json::encode(t).value();
  EXPECT_EQ(t.Columns[0].Name, name_a);
  EXPECT_EQ(t.Columns[0].ID, name_a);
  EXPECT_EQ(t.Columns[1].Name, "KOPĀ");
  ASSERT_EQ(t.Rows.size(), 2u);
  EXPECT_EQ(t.Rows[0].ID, second.logyard.ID);  // "Bērzi..." before "Priedes..." in bytes
  auto rows = rowsById(t);
  const TableRow& a = rows.at(first.logyard.ID);
  const TableRow& b = rows.at(second.logyard.ID);
  // Comparing the whole map also proves that no key for the negative specification slipped into
  // the row.
  EXPECT_EQ(a.Values, (std::map<std::string, double>{{name_a, 10}, {"KOPĀ", 10}}));
  EXPECT_EQ(b.Values, (std::map<std::string, double>{{name_a, 2.5}, {"KOPĀ", 2.5}}));
  EXPECT_EQ(a.Department, "Ziemeļi");
  EXPECT_EQ(b.Department, "-");
  EXPECT_EQ(a.Property, "Priedes");
  EXPECT_EQ(a.SourceCode, first.source.Code);
  EXPECT_EQ(a.FederationName, kCompanyName);
  EXPECT_EQ(a.Status, "Astes");
  EXPECT_EQ(vd::json::encode(b).value().find("\"status\""), std::string::npos);  // no label: no key
}

// The cut-off for a date is the last second of that day, and a forward must lie before it. The one
// of 4 at 23:59:58 counts on 5 March, the one of 1 at 23:59:59 only from the next day, where the
// sum is 4 + 1 = 5.
TEST(LogyardTable, AForwardOfTheLastSecondIsNotCounted) {
  federated();
  exec("UPDATE source_logyards SET deleted_at = 1 WHERE deleted_at = 0");
  const Site s = site("Egles");
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 4).status, 200);
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 1).status, 200);
  // 2024-03-05T23:59:58Z and 23:59:59Z.
  exec("UPDATE source_forwards SET created_at = IF(amount = 4, 1709683198, 1709683199) WHERE logyard_id = ?",
       s.logyard.ID);
  const TableData t = tableOf(logyardTable("?date=2024-03-05"));
  ASSERT_EQ(t.Rows.size(), 1u);
  EXPECT_EQ(t.Rows[0].Values.at("KOPĀ"), 4);
  EXPECT_EQ(tableOf(logyardTable("?date=2024-03-06")).Rows[0].Values.at("KOPĀ"), 5);
}

// Cells are keyed by column name, so two specifications with one name must be added together and
// not overwrite each other: 3 + 2 = 5 in the cell and in the total.
TEST(LogyardTable, TwoSpecificationsOfOneNameShareTheCellAndTheRowAddsUp) {
  federated();
  exec("UPDATE source_logyards SET deleted_at = 1 WHERE deleted_at = 0");
  const Site s = site("Kļavas");
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 3).status, 200);
  // A second specification of the same attribute, written straight to the tables.
  const std::string twin = fresh();
  // Copies the row under a new id and keeps attributes_id, which gives both specifications the
  // same name.
  exec(
      "INSERT INTO source_specifications (id, source_id, attributes_id, description) "
      "SELECT ?, source_id, attributes_id, description FROM source_specifications WHERE id = ?",
      twin, s.spec.ID);
  seed("source_forwards", {{"id", fresh()},
                           {"logyard_id", s.logyard.ID},
                           {"specification_id", twin},
                           {"amount", 2},
                           {"created_at", 1},
                           {"updated_at", 1}});
  backdateForwards();
  const TableData t = tableOf(logyardTable());
  ASSERT_EQ(t.Rows.size(), 1u);
  // One shared column and the total; a column for each specification would make three.
  ASSERT_EQ(t.Columns.size(), 2u) << vd::json::encode(t).value();
  EXPECT_EQ(t.Rows[0].Values.at(t.Columns[0].Name), 5);
  EXPECT_EQ(t.Rows[0].Values.at("KOPĀ"), 5);
}

}  // namespace balance_tables_test

}  // namespace integration_balance_tables
