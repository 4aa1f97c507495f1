// The balance tables' date, rounding and assembly, and the EUDR report's
// arithmetic.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "domain/balance_tables.hpp"
#include "domain/eudr_report.hpp"
#include "domain/harvests.hpp"
#include "platform/json/record.hpp"

namespace unit_domain {

namespace {

using vd::domain::TableRow;

// The day starts at 1709596800 and the cutoff lies 86399 seconds later, at 1709683199, so a record
// stamped at any whole second of that day is still included.
TEST(BalanceTables, DateCutoffIsTheLastSecondOfARealUtcDay) {
  EXPECT_EQ(vd::domain::TableDateCutoff("2024-03-05"), 1709683199);  // 2024-03-05T23:59:59Z
  EXPECT_EQ(vd::domain::TableDateCutoff("2024-02-29"), 1709251199);
  // The form is checked as strictly as the calendar: "+024-03-05" has the right length but a sign
  // where a digit belongs. Refused text gives an empty result, which callers must test before use.
  for (const char* bad : {"2024-02-30", "2023-02-29", "2024-3-05", "2024-03-5", "2024-03-05T00:00:00Z", "2024-03-05 ",
                          "24-03-05", "2024/03/05", "2024-13-01", "2024-00-10", "+024-03-05", ""}) {
    EXPECT_FALSE(vd::domain::TableDateCutoff(bad)) << bad;
  }
}

TEST(BalanceTables, RoundsToThreeDecimalsHalvesAwayFromZero) {
  struct Case {
    // Negative halves mirror positive ones: -0.0005 gives -0.001, where adding a half and rounding
    // down would give 0.
    double in, out;
  } cases[] = {{0.0005, 0.001}, {1.0005, 1.001}, {-0.0005, -0.001}, {2.675, 2.675}, {10.0004, 10.0}, {-3.2, -3.2}};
  for (const Case& c : cases) EXPECT_EQ(vd::domain::RoundVolume(c.in), c.out) << c.in;
}

// Follows the order the table code needs: a total starting at 0, one AddTableValue per line with
// that same total, then CloseTableRow to store it in the row.
TableRow rowOf(const std::string& id, const std::string& name, const std::map<std::string, double>& lines) {
  TableRow row;
  row.ID = id;
  row.Name = name;
  double total = 0;
  for (const auto& [column, value] : lines) vd::domain::AddTableValue(row, total, column, value);
  vd::domain::CloseTableRow(row, total);
  return row;
}

TEST(BalanceTables, ColumnsOfPositiveMaximaInByteOrderTotalLastRowsCarryExactlyThem) {
  std::vector<TableRow> rows = {
      rowOf("2", "Ābeles", {{"b", 2}, {"Z", -1}, {"zero", 0}}),
      rowOf("9", "Alksni", {{"a", 1.0004}}),
      rowOf("1", "Alksni", {{"Ā", 5}}),
      rowOf("0", "Ābeles", {}),
  };
  std::map<std::string, double> maxima;
  // The maxima decide which columns exist, so every row has to be counted before the table is
  // assembled.
  for (const auto& row : rows) vd::domain::RaiseColumnMaxima(maxima, row);
  const auto table = vd::domain::AssembleTable(rows, maxima);

  std::vector<std::string> names;
  for (const auto& c : table.Columns) {
    EXPECT_EQ(c.ID, c.Name);
    names.push_back(c.Name);
  }
  // Z peaks at -1 and zero at 0, so neither becomes a column. "Ā" follows "b" because its first
  // UTF-8 byte is above all ASCII letters.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "Ā", "KOPĀ"}));
  std::vector<std::string> order;
  for (const auto& r : table.Rows) {
    order.push_back(r.ID);
    // Each row carries all four columns, even row "0", which had no lines; cells of dropped
    // columns are gone.
    EXPECT_EQ(r.Values.size(), 4u) << r.ID;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"1", "9", "0", "2"}));  // "Alksni" < "Ābeles" in bytes, then by id
  EXPECT_EQ(table.Rows[1].Values.at("a"), 1);
  EXPECT_EQ(table.Rows[3].Values.at("KOPĀ"), 1);  // the negative cell lowers the total
  EXPECT_EQ(vd::json::encode(vd::domain::AssembleTable({}, {})).value(), R"({"columns":[],"rows":[],"totals":{}})");
}

TEST(BalanceTables, TwoLinesOfOneNameShareTheirCellSoTheRowAddsUp) {
  // This row was already closed with a total of 0, so the second close must overwrite that cell
  // with 4 + 1.5 = 5.5.
  TableRow row = rowOf("1", "L", {});
  double total = 0;
  vd::domain::AddTableValue(row, total, "A", 4);
  vd::domain::AddTableValue(row, total, "A", 1.5);
  vd::domain::CloseTableRow(row, total);
  EXPECT_EQ(row.Values.at("A"), 5.5);
  EXPECT_EQ(row.Values.at("KOPĀ"), 5.5);
}

TEST(EudrReport, NormalisesUnicodeBlanksAndCase) {
  EXPECT_EQ(vd::domain::normalizeEudr(" EU-ABC "), "eu-abc");
  EXPECT_EQ(vd::domain::normalizeEudr("\u00a0\u3000\tLV-ĀŽĶ-Ω\u2003\n"), "lv-āžķ-ω");
  EXPECT_EQ(vd::domain::normalizeEudr("  "), "");
  // A byte that is not valid UTF-8 stays as it is while the letters around it are still
  // lower-cased.
  EXPECT_EQ(vd::domain::normalizeEudr("A\xffZ"), "a\xffz");
}

TEST(EudrReport, StartsAreAveragesAndSeveralNumbersShareByTheirStarts) {
  using vd::domain::EudrCodeAmount;
  using vd::domain::EudrDispatch;
  const std::vector<EudrCodeAmount> sources = {
      {"EU-A", 200, "Lejas"}, {"eu-a ", 400, "Augšas"}, {"EU-A", 300, "Lejas"}, {"eu-b", 100, ""}, {"eu-zero", -5, "Z"},
  };
  const std::vector<EudrCodeAmount> warehouses = {
      {"EU-A", 50, "Noliktava"}, {"eu-w", 20, "Lejas"}, {"EU-A", 150, "Lejas"}};
  const std::vector<EudrDispatch> dispatches = {
      {{"EU-A", "eu-b"}, 8},        // 400 : 100 -> 6.4 and 1.6
      {{"eu-b"}, 2},                // one number: all of it
      {{"eu-zero", "unknown"}, 9},  // no number with a start above 0: dropped
      {{"eu-zero"}, 1},             // one number: taken even below 0
      {{"nowhere"}, 7},             // unknown: counted nowhere
      {{"eu-b", "EU-B"}, 4},        // listed twice: two equal shares
      {{"eu-w"}, 0},                // no volume
  };
  const auto report = vd::domain::EudrBalances(sources, warehouses, dispatches);
  // Sorted by number, not by first appearance: eu-w is known only from the warehouses yet comes
  // before eu-zero.
  ASSERT_EQ(report.size(), 4u);
  // eu-a: average of 200, 400, 300 plus average of 50, 150.
  EXPECT_EQ(report[0].EudrNumber, "eu-a");
  // Spellings are merged before averaging: 900 / 3 = 300 from the sources plus 200 / 2 = 100 from
  // the warehouses.
  EXPECT_EQ(report[0].StartBalance, 400);
  EXPECT_DOUBLE_EQ(report[0].DispatchedVolume, 6.4);
  EXPECT_DOUBLE_EQ(report[0].Balance, 393.6);
  // Names are joined in order of first appearance, sources before warehouses, and the repeated
  // "Lejas" is listed once.
  EXPECT_EQ(report[0].EudrSourceName, "Lejas, Augšas, Noliktava");
  EXPECT_EQ(report[1].EudrNumber, "eu-b");
  EXPECT_DOUBLE_EQ(report[1].DispatchedVolume, 1.6 + 2 + 4);
  EXPECT_DOUBLE_EQ(report[1].Balance, 100 - 7.6);
  EXPECT_EQ(report[1].EudrSourceName, "");
  EXPECT_EQ(report[2].EudrNumber, "eu-w");
  EXPECT_EQ(report[2].StartBalance, 20);
  EXPECT_EQ(report[2].DispatchedVolume, 0);
  EXPECT_EQ(report[3].EudrNumber, "eu-zero");
  // The start of -5 less the single dispatch of 1. The 9 shared with an unknown number is not
  // charged here, as a start below 0 earns no share.
  EXPECT_EQ(report[3].Balance, -6);
  // Dispatches alone create no lines; a number needs a source or a warehouse entry.
  EXPECT_TRUE(vd::domain::EudrBalances({}, {}, dispatches).empty());
}

}  // namespace

}  // namespace unit_domain
