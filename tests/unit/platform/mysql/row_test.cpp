/*
 * Checks how scanRow() turns the cells of a result row into records, tuples or single values, and
 * how Args keeps statement arguments. Cells are matched to fields by position: either in the order
 * of the type's fields() or in the order of a chosen Columns list. Column names serve the error
 * messages, so rows without names can be scanned too. Small helpers build the cells by hand, which
 * means no database is needed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/mysql/row.hpp"

namespace unit_platform_mysql {

using namespace vd;
using namespace vd::mysql;

namespace {

// The order in fields() decides which cell fills which member. Only note can take NULL, because it
// is optional.
struct Item {
  std::string id;
  std::optional<std::string> note;
  std::int32_t count = 0;
  bool active = false;
  double amount = 0;
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("id", &Item::id), json::field("note", &Item::note),
                               json::field("count", &Item::count), json::field("active", &Item::active),
                               json::field("amount", &Item::amount)};
  }
};

Cell text(std::string_view s) { return Cell{Cell::Kind::Text, 0, 0, 0, s}; }
Cell integer(std::int64_t v) { return Cell{Cell::Kind::Int, v, 0, 0, {}}; }
Cell real(double v) { return Cell{Cell::Kind::Double, 0, 0, v, {}}; }
// A default Cell stands for SQL NULL.
Cell null() { return Cell{}; }

// Has to follow the order of Item::fields(), since the messages below quote these names by column
// index.
const std::vector<std::string> kNames = {"id", "note", "count", "active", "amount"};

TEST(ScanRowTest, FillsARecordInFieldOrder) {
  // The NULL goes to the optional note and leaves it empty; the integer 1 becomes true.
  std::vector<Cell> cells = {text("a1"), null(), integer(7), integer(1), real(2.5)};
  auto item = scanRow<Item>(Row{cells, kNames});
  ASSERT_TRUE(item.has_value()) << item.error().message;
  EXPECT_EQ(item->id, "a1");
  EXPECT_FALSE(item->note.has_value());
  EXPECT_EQ(item->count, 7);
  EXPECT_TRUE(item->active);
  EXPECT_EQ(item->amount, 2.5);
}

TEST(ScanRowTest, ReportsConversionFailuresWithTheColumn) {
  struct Case {
    std::vector<Cell> cells;
    const char* message;
  };
  // 3'000'000'000 is above the int32 maximum of 2'147'483'647, so it is reported as out of range
  // for int32. Text that is no number fails earlier, and its message names int64 even though the
  // field is an int32. A bool takes 0 or 1 here but not 2. In the last row three cells meet five
  // fields, which gives a count message without a column.
  const Case cases[] = {
      {{null(), null(), integer(1), integer(0), real(0)},
       "sql: Scan error on column index 0, name \"id\": converting NULL to string is unsupported"},
      {{text("a"), text("n"), null(), integer(0), real(0)},
       "sql: Scan error on column index 2, name \"count\": converting NULL to int32 is unsupported"},
      {{text("a"), text("n"), integer(1), integer(2), real(0)},
       "sql: Scan error on column index 3, name \"active\": sql/driver: couldn't convert 2 into type bool"},
      {{text("a"), text("n"), integer(3'000'000'000), integer(0), real(0)},
       "sql: Scan error on column index 2, name \"count\": converting driver.Value type int64 (\"3000000000\") to a "
       "int32: value out of range"},
      {{text("a"), text("n"), text("x1"), integer(0), real(0)},
       "sql: Scan error on column index 2, name \"count\": converting driver.Value type []uint8 (\"x1\") to a int64: "
       "invalid syntax"},
      {{text("a"), text("n"), integer(1), integer(0), text("1,5")},
       "sql: Scan error on column index 4, name \"amount\": converting driver.Value type []uint8 (\"1,5\") to a "
       "float64: invalid syntax"},
      {{text("a"), text("n"), integer(1)}, "sql: expected 3 destination arguments in Scan, not 5"},
  };
  for (const auto& c : cases) {
    auto item = scanRow<Item>(Row{c.cells, kNames});
    ASSERT_FALSE(item.has_value()) << c.message;
    EXPECT_EQ(item.error().message, c.message);
  }
}

TEST(ScanRowTest, ConvertsBetweenKindsLikeTheStandardDriver) {
  std::vector<std::string> names = {"a", "b", "c", "d"};
  // Decimal columns arrive as text; numbers scan into text columns.
  std::vector<Cell> cells = {text("12.75"), integer(-4), text("true"), real(1e21)};
  // A tuple is filled by position like a record. 12.75 has an exact binary form, so comparing with
  // == holds.
  auto t = scanRow<std::tuple<double, std::string, bool, std::string>>(Row{cells, names});
  ASSERT_TRUE(t.has_value()) << t.error().message;
  EXPECT_EQ(std::get<0>(*t), 12.75);
  EXPECT_EQ(std::get<1>(*t), "-4");
  EXPECT_TRUE(std::get<2>(*t));
  EXPECT_EQ(std::get<3>(*t), "1e+21");

  // One cell with four names is accepted: the number of cells must match the destinations, not the
  // number of names. The negative value then fails as invalid syntax for an unsigned type, not as
  // out of range.
  std::vector<Cell> one = {integer(-1)};
  auto u = scanRow<std::uint32_t>(Row{one, names});
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().message,
            "sql: Scan error on column index 0, name \"a\": converting driver.Value type int64 (\"-1\") to a uint64: "
            "invalid syntax");
}

struct Person {
  std::string id;
  std::string name;
  std::optional<std::map<std::string, std::string>> zone;  // stored as JSON text
  std::string federation;                                  // not a column of every statement
  std::int64_t created = 0;
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("id", &Person::id), json::field("name", &Person::name),
                               json::field("zone", &Person::zone), json::field("federation", &Person::federation),
                               json::field("created", &Person::created)};
  }
};

TEST(ScanRowTest, ColumnSubsetsFillTheChosenFieldsInColumnOrder) {
  // without() keeps the remaining fields in their declared order, whereas only() takes the order
  // of its arguments: created comes first, then id.
  constexpr auto without = Columns<Person>::without(&Person::federation);
  constexpr auto reordered = Columns<Person>::only(&Person::created, &Person::id);
  static_assert(without.size() == 4 && reordered.size() == 2);

  std::vector<Cell> four = {text("p1"), text("Ann"), text(R"({"b":"2","a":"1"})"), integer(42)};
  // The row carries no names; neither a successful scan nor the count mismatch below needs them.
  auto p = scanRow(Row{four, {}}, without);
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_EQ(p->id, "p1");
  EXPECT_EQ(p->name, "Ann");
  // The map sorts its keys, so the order "b", "a" in the stored text does not matter.
  EXPECT_EQ(p->zone, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  // A field left out of the columns keeps its default value.
  EXPECT_EQ(p->federation, "");
  EXPECT_EQ(p->created, 42);

  std::vector<Cell> two = {integer(7), text("p2")};
  auto q = scanRow(Row{two, {}}, reordered);
  ASSERT_TRUE(q.has_value()) << q.error().message;
  EXPECT_EQ(q->id, "p2");
  EXPECT_EQ(q->created, 7);
  EXPECT_FALSE(q->zone.has_value());

  // Four cells against two columns: the message gives the number of cells first and the number of
  // destinations second.
  auto wrong = scanRow(Row{four, {}}, reordered);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "sql: expected 4 destination arguments in Scan, not 2");
}

TEST(ScanRowTest, JsonTextColumnsFailWithTheReadersError) {
  const std::vector<std::string> names = {"id", "name", "zone", "created"};
  constexpr auto columns = Columns<Person>::without(&Person::federation);
  struct Case {
    Cell zone;
    Cell created;
    std::string message;  // "" when the scan succeeds
  };
  // The JSON text null is accepted, but a NULL cell is read like empty text and fails, even though
  // zone is optional. Errors from the JSON reader arrive without the "sql: Scan error" prefix. In
  // the last row created is reported as index 3, its place in the row, although it is field 4 of
  // Person, because federation was left out.
  const Case cases[] = {
      {text("null"), integer(1), ""},
      {text(""), integer(1), "unexpected end of JSON input"},
      {null(), integer(1), "unexpected end of JSON input"},
      {text(R"({"a":1})"), integer(1), "json: cannot unmarshal number into value of type string"},
      // The first failing column is the one reported.
      {text(""), text("x"), "unexpected end of JSON input"},
      {text("{}"), text("x"),
       "sql: Scan error on column index 3, name \"created\": converting driver.Value type []uint8 (\"x\") to a int64: "
       "invalid syntax"},
  };
  for (const auto& c : cases) {
    std::vector<Cell> cells = {text("p"), text("n"), c.zone, c.created};
    auto p = scanRow(Row{cells, names}, columns);
    if (c.message.empty()) {
      EXPECT_TRUE(p.has_value()) << p.error().message;
    } else {
      ASSERT_FALSE(p.has_value()) << c.message;
      EXPECT_EQ(p.error().message, c.message);
    }
  }
}

TEST(ArgsTest, CopiesKeepTheirOwnTexts) {
  Args a;
  {
    // The length forces the text onto the heap, and tmp is gone when the block ends, so an
    // argument that only pointed at it would dangle.
    std::string tmp = "a rather long text that does not fit a small string";
    a.add(tmp).add(5).add(std::optional<std::string>{}).add(true);
  }
  Args b = a;
  // Replacing the source after the copy shows that b does not lean on the texts held by a.
  a = Args{};
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b.params()[0].text, "a rather long text that does not fit a small string");
  // Integers and bools share the integer member, so true is read back as 1, and an empty optional
  // becomes a Null parameter.
  EXPECT_EQ(b.params()[1].i, 5);
  EXPECT_EQ(b.params()[2].kind, Param::Kind::Null);
  EXPECT_EQ(b.params()[3].i, 1);
  EXPECT_EQ(placeholders(3), "?, ?, ?");
  EXPECT_EQ(placeholders(0), "");
}

}  // namespace

}  // namespace unit_platform_mysql
