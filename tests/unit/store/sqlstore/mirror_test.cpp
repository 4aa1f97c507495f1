#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/sqlstore/mirror.hpp"

namespace unit_store_sqlstore {

using namespace vd;
using namespace vd::sqlstore;

namespace {

// Records each statement with its values as texts; a statement naming
// `failing` fails.
class Recorder : public mysql::Queries {
 public:
  struct Call {
    std::string sql;
    std::vector<std::string> values;
  };
  std::vector<Call> calls;
  // The default is a byte that no statement here contains, so nothing fails. An empty text would
  // be found in every statement and fail them all.
  std::string failing = "\x01";

  mysql::Result<void> execMulti(std::string_view) override { return {}; }

 protected:
  // The call is recorded before the failure check, so a refused statement is counted as well.
  // Integers become decimal text and any kind other than text or integer becomes "NULL", so one
  // list of strings can hold every value.
  mysql::Result<mysql::ExecResult> run(std::string_view sql, std::span<const mysql::Param> params,
                                       mysql::RowSink) override {
    Call c{std::string(sql), {}};
    for (const mysql::Param& p : params) {
      c.values.push_back(p.kind == mysql::Param::Kind::Text  ? std::string(p.text)
                         : p.kind == mysql::Param::Kind::Int ? std::to_string(p.i)
                                                             : "NULL");
    }
    calls.push_back(std::move(c));
    if (sql.find(failing) != std::string_view::npos) return std::unexpected(mysql::Error{"refused", 1});
    return mysql::ExecResult{};
  }
};

struct Crate {
  std::string ID;
  std::string Label;
  std::int64_t UpdatedAt = 0;
  std::string FederationID, FederationName;
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("id", &Crate::ID), json::field("label", &Crate::Label),
                               json::field("updated_at", &Crate::UpdatedAt),
                               json::field("federation_id", &Crate::FederationID),
                               json::field("federation_name", &Crate::FederationName)};
  }
};

// The two federation members exist in the struct but not in the own table, which leaves three
// columns. The twin adds both at the end, making five, and keeps the renamed "name" at index 1.
constexpr auto kCrates = mysql::Table<Crate>::of("crates")
                             .without(&Crate::FederationID, &Crate::FederationName)
                             .rename(&Crate::Label, "name");
constexpr auto kSharedCrates = twinTable(kCrates, "shared_crates");
static_assert(kSharedCrates.size() == 5 && kSharedCrates[1].name == "name" &&
              kSharedCrates[4].name == "federation_name");

const std::vector<std::string> kNone;

TEST(TwinWriteTest, WritesTheOwnRowAndItsTwinWithTheStampWhereEachUsesIt) {
  const Crate crate{"c1", "pine", 50, "", ""};
  const Stamp home{"fed1", "Home"};
  struct Case {
    TwinWrite write;
    std::string own, twin;
    std::vector<std::string> twin_values;
  };
  // Stamp values go where their question marks stand, not simply at the end. In the last case the
  // caller passes pine, 50, c1; "Home" belongs to the SET part and goes after the first two, and
  // "fed1" belongs to the WHERE part and goes last, giving pine, 50, Home, c1, fed1.
  const Case cases[] = {
      {TwinWrite::insert(kCrates),
       "INSERT INTO crates (id, name, updated_at) VALUES (?, ?, ?)",
       "INSERT INTO shared_crates (id, name, updated_at, federation_id, federation_name) VALUES (?, ?, ?, ?, ?)",
       {"c1", "pine", "50", "fed1", "Home"}},
      {TwinWrite::update(kCrates.only(&Crate::Label, &Crate::UpdatedAt), "id = ?", TwinWrite::kSetsStamp),
       "UPDATE crates SET name = ?, updated_at = ? WHERE id = ?",
       "UPDATE shared_crates SET name = ?, updated_at = ?, federation_id = ?, federation_name = ? WHERE id = ?",
       {"pine", "50", "fed1", "Home", "c1"}},
      {TwinWrite::update("crates", "name = ?, updated_at = ?", "id = ?", TwinWrite::kSetsName),
       "UPDATE crates SET name = ?, updated_at = ? WHERE id = ?",
       "UPDATE shared_crates SET name = ?, updated_at = ?, federation_name = ? WHERE id = ?",
       {"pine", "50", "Home", "c1"}},
      {TwinWrite::update("crates", "name = ?, updated_at = ?", "id = ?", TwinWrite::kMatchesFederation),
       "UPDATE crates SET name = ?, updated_at = ? WHERE id = ?",
       "UPDATE shared_crates SET name = ?, updated_at = ? WHERE id = ? AND federation_id = ?",
       {"pine", "50", "c1", "fed1"}},
      {TwinWrite::update("crates", "name = ?, updated_at = ?", "id = ?",
                         TwinWrite::kSetsName | TwinWrite::kMatchesFederation),
       "UPDATE crates SET name = ?, updated_at = ? WHERE id = ?",
       "UPDATE shared_crates SET name = ?, updated_at = ?, federation_name = ? WHERE id = ? AND federation_id = ?",
       {"pine", "50", "Home", "c1", "fed1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    Recorder q;
    // Only the first case is an insert and takes the whole row, while the others take label, time
    // and id in that order. Another insert case would need the same branch.
    if (&c == &cases[0]) {
      ASSERT_TRUE(c.write.write(q, home, kCrates.values(crate)));
    } else {
      ASSERT_TRUE(c.write.write(q, home, crate.Label, crate.UpdatedAt, crate.ID));
    }
    ASSERT_EQ(q.calls.size(), 2u);
    EXPECT_EQ(q.calls[0].sql, c.own);
    EXPECT_EQ(q.calls[1].sql, c.twin);
    EXPECT_EQ(q.calls[1].values, c.twin_values);
  }
}

TEST(TwinWriteTest, TheSameStatementOnBothTablesAndNoTwinWithoutAStamp) {
  // Each {} becomes nothing for the own table and "shared_" for the twin, including the one inside
  // the subquery.
  const auto drop = TwinWrite::same(
      "UPDATE {}crate_lines SET deleted_at = ? WHERE crate_id IN (SELECT id FROM {}crates WHERE lot = ?)");
  Recorder q;
  // An empty Stamp is still a stamp, so the twin is written; only nullopt leaves it out.
  ASSERT_TRUE(drop.write(q, Stamp{}, std::int64_t{7}, "lot1"));
  ASSERT_EQ(q.calls.size(), 2u);
  EXPECT_EQ(q.calls[0].sql,
            "UPDATE crate_lines SET deleted_at = ? WHERE crate_id IN (SELECT id FROM crates WHERE lot = ?)");
  EXPECT_EQ(
      q.calls[1].sql,
      "UPDATE shared_crate_lines SET deleted_at = ? WHERE crate_id IN (SELECT id FROM shared_crates WHERE lot = ?)");
  EXPECT_EQ(q.calls[1].values, (std::vector<std::string>{"7", "lot1"}));

  Recorder own_only;
  ASSERT_TRUE(drop.write(own_only, std::nullopt, std::int64_t{7}, "lot1"));
  EXPECT_EQ(own_only.calls.size(), 1u);

  // A failing own write leaves the twin alone.
  Recorder failing;
  // This matches the own statement alone, because the twin reads "FROM shared_crates". The single
  // recorded call is thus the refused one.
  failing.failing = "FROM crates";
  auto r = drop.write(failing, Stamp{}, std::int64_t{7}, "lot1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "refused");
  EXPECT_EQ(failing.calls.size(), 1u);
}

}  // namespace

}  // namespace unit_store_sqlstore
