/*
 * Checks that a table description yields matching SQL text, bound parameters and row scans for one
 * record type. The description starts from the record's fields() and is narrowed, renamed or moved
 * to another table by calls that return a new constant. The statement texts, values() and
 * columns() then follow the same column order, which keeps each placeholder in line with its
 * parameter. The tests check the texts first, then the bound values, and finally the way back from
 * a row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/mysql/table.hpp"

namespace unit_platform_mysql {

using namespace vd;
using namespace vd::mysql;

namespace {

// Field positions count from 0 in the order of fields(), so Label is 1 and OwnerName is 5. The
// column checks below rely on these numbers.
struct Parcel {
  std::string ID;
  std::string Label;  // column "name"
  std::optional<std::int64_t> Weight;
  bool Fragile = false;
  std::map<std::string, double> Sizes;  // JSON text
  std::string OwnerName;                // read from a join, no column
  std::int64_t CreatedAt = 0;
  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &Parcel::ID),
        json::field("label", &Parcel::Label),
        json::field("weight", &Parcel::Weight),
        json::field("fragile", &Parcel::Fragile),
        json::field("sizes", &Parcel::Sizes),
        json::field("owner_name", &Parcel::OwnerName),
        json::field("created_at", &Parcel::CreatedAt),
    };
  }
};

// Dropping OwnerName leaves six of the seven fields. The renaming changes the column name only;
// the member is still addressed as Label.
constexpr auto kParcels = Table<Parcel>::of("parcels").without(&Parcel::OwnerName).rename(&Parcel::Label, "name");
constexpr auto kParcelEdit = kParcels.only(&Parcel::Label, &Parcel::Fragile);
// with() puts the column back at the end, not at its old place, so owner_name comes after
// created_at.
constexpr auto kParcelCopies = kParcels.in("parcel_copies").with(&Parcel::OwnerName);

// Descriptions are constants: their columns are known while compiling.
static_assert(kParcels.size() == 6 && kParcels[1].name == "name" && kParcels[5].name == "created_at");
// The entry remembers the position in the record: name is column 0 of this selection but still
// field 1.
static_assert(kParcelEdit.size() == 2 && kParcelEdit[0].field == 1 && kParcelEdit.name() == "parcels");
// Looks up field 5, OwnerName: it is column 6 where it was appended, and kNone where it was left
// out.
static_assert(kParcelCopies.columns().columnOf(5) == 6 && kParcels.columns().columnOf(5) == Columns<Parcel>::kNone);

std::vector<Param> paramsOf(const Values<Parcel>& v) { return {v.params().begin(), v.params().end()}; }

TEST(TableTest, DerivesStatementsThatNameTheirColumns) {
  EXPECT_EQ(kParcels.list(), "id, name, weight, fragile, sizes, created_at");
  EXPECT_EQ(kParcels.list("p"), "p.id, p.name, p.weight, p.fragile, p.sizes, p.created_at");
  EXPECT_EQ(kParcels.select(), "SELECT id, name, weight, fragile, sizes, created_at FROM parcels");
  EXPECT_EQ(kParcels.insert(),
            "INSERT INTO parcels (id, name, weight, fragile, sizes, created_at) VALUES (?, ?, ?, ?, ?, ?)");
  // The text ends after the SET list, so a condition has to be added by the caller.
  EXPECT_EQ(kParcelEdit.update(), "UPDATE parcels SET name = ?, fragile = ?");
  EXPECT_EQ(kParcels.only(&Parcel::CreatedAt, &Parcel::ID).list(), "created_at, id");
  EXPECT_EQ(kParcelCopies.insert(),
            "INSERT INTO parcel_copies (id, name, weight, fragile, sizes, created_at, owner_name) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)");
  // Without a renaming, the column names are those given in fields(), hence label here and name
  // above.
  EXPECT_EQ(Table<Parcel>::of("all_parcels").list(), "id, label, weight, fragile, sizes, owner_name, created_at");
}

TEST(TableTest, BindsARecordsValuesInColumnOrder) {
  Parcel p{"p1", "crate", std::nullopt, true, {{"w", 0.5}, {"h", 2}}, "Ann", 1700};
  auto values = kParcels.values(p);
  ASSERT_TRUE(values.ok());
  auto params = paramsOf(values);
  ASSERT_EQ(params.size(), 6u);
  EXPECT_EQ(params[0].text, "p1");
  EXPECT_EQ(params[1].text, "crate");
  EXPECT_EQ(params[2].kind, Param::Kind::Null);
  EXPECT_EQ(params[3].kind, Param::Kind::Int);
  EXPECT_EQ(params[3].i, 1);
  // The sizes are bound as JSON text. The map orders "h" before "w", and the whole number 2 is
  // written without a fraction.
  EXPECT_EQ(params[4].text, "{\"h\":2,\"w\":0.5}");
  EXPECT_EQ(params[5].i, 1700);

  p.Weight = 12;
  auto edit = paramsOf(kParcelEdit.values(p));
  ASSERT_EQ(edit.size(), 2u);
  EXPECT_EQ(edit[0].text, "crate");
  EXPECT_EQ(edit[1].i, 1);
  EXPECT_EQ(paramsOf(kParcels.values(p))[2].i, 12);
  // Index 6 is the appended owner_name column, which kParcels does not bind at all.
  EXPECT_EQ(paramsOf(kParcelCopies.values(p))[6].text, "Ann");

  // A list of values is spliced among the other arguments of a statement.
  std::vector<Param> all;
  detail::appendParam(all, std::string_view("first"));
  // The two edit values take places 1 and 2 between the single arguments, so "p1" ends up at index
  // 3 and the total is four.
  detail::appendParam(all, kParcelEdit.values(p));
  detail::appendParam(all, std::string_view("p1"));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].text, "crate");
  EXPECT_EQ(all[3].text, "p1");
}

TEST(TableTest, AJsonColumnThatCannotBeWrittenFailsTheValues) {
  Parcel p;
  // NaN has no JSON form, so the sizes column cannot be bound and ok() turns false for the whole
  // list.
  p.Sizes["w"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(kParcels.values(p).ok());
  EXPECT_TRUE(kParcelEdit.values(p).ok());  // the JSON column is not among these
}

TEST(TableTest, RowsOfItsListScanIntoTheBoundFields) {
  const std::vector<std::string> names = {"weight", "id", "owner_name"};
  std::vector<Cell> cells = {Cell{Cell::Kind::Int, 9, 0, 0, {}}, Cell{Cell::Kind::Text, 0, 0, 0, "p2"},
                             Cell{Cell::Kind::Text, 0, 0, 0, "Bo"}};
  // The row follows the order given to only(): weight, id, owner_name. The selection has to be
  // listed in the order in which the statement returns its columns.
  auto p = scanRow(Row{cells, names}, kParcelCopies.only(&Parcel::Weight, &Parcel::ID, &Parcel::OwnerName).columns());
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_EQ(p->ID, "p2");
  EXPECT_EQ(p->Weight, 9);
  EXPECT_EQ(p->OwnerName, "Bo");
  EXPECT_EQ(p->Label, "");

  // Two cells against the seven columns of the full description are refused, and no partly filled
  // record comes back.
  auto short_row = scanRow(Row{std::span(cells).first(2), names}, kParcelCopies.columns());
  ASSERT_FALSE(short_row.has_value());
  EXPECT_EQ(short_row.error().message, "sql: expected 2 destination arguments in Scan, not 7");
}

}  // namespace

}  // namespace unit_platform_mysql
