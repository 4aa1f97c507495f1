/*
 * Turns a partial list of named columns into a complete INSERT. The schema is asked which columns
 * must have a value, the caller's columns are bound first, and blanks fill the required ones left
 * over. Both public functions share this path and differ only in the SQL verb; a failure is
 * recorded on the running test before the result goes back to the caller.
 */
#include "support/seed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace vd::testing {

namespace detail_seed {

struct Required {
  std::string name;
  // Chooses the blank for a column left out: 0 when true, an empty string otherwise.
  bool number = false;
};

// The columns of `table` in the current database that a row must be given a
// value for: NOT NULL without a default and not computed. Read once per
// database and table.
vd::mysql::Result<std::vector<Required>> requiredColumns(vd::mysql::Queries& db, std::string_view table) {
  // The database name is part of the cache key because one binary may seed several databases, such
  // as that of a peer, with tables of the same name.
  auto schema = db.scalar<std::string>("SELECT DATABASE()");
  if (!schema) return std::unexpected(schema.error());
  const std::string key = *schema + "." + std::string(table);
  static std::mutex mutex;
  static std::map<std::string, std::vector<Required>> known;
  {
    // The lock covers just the lookup and is not held during the query. Two threads may therefore
    // both read the schema for one table.
    std::lock_guard lock(mutex);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  // A non-empty extra marks columns such as auto_increment or generated ones, which the database
  // fills itself.
  auto rows = db.query<std::tuple<std::string, std::string>>(
      "SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = DATABASE() "
      "AND table_name = ? AND is_nullable = 'NO' AND column_default IS NULL AND extra = '' "
      "ORDER BY ordinal_position",
      table);
  if (!rows) return std::unexpected(rows.error());
  static const std::set<std::string> numeric{"tinyint", "smallint", "mediumint", "int", "bigint",
                                             "decimal", "float",    "double",    "bit", "year"};
  std::vector<Required> required;
  for (const auto& [name, type] : *rows) required.push_back({name, numeric.contains(type)});
  std::lock_guard lock(mutex);
  // If another thread stored the entry meanwhile, emplace keeps that one and it is returned. The
  // caller gets a copy, so nothing refers to the map after the lock is released.
  return known.emplace(key, std::move(required)).first->second;
}

vd::mysql::Result<vd::mysql::ExecResult> insert(vd::mysql::Queries& db, std::string_view verb, std::string_view table,
                                                SeedRow columns, std::span<const SeedColumn> more) {
  auto required = requiredColumns(db, table);
  if (!required) return std::unexpected(required.error());
  std::string names;
  vd::mysql::Args values;
  // Names and bound values must grow in the same order, since the placeholders are matched by
  // position. Each call here is paired with one added value.
  auto add = [&](std::string_view name) {
    if (!names.empty()) names += ", ";
    names += "`" + std::string(name) + "`";
  };
  for (const auto& part : {std::span<const SeedColumn>(columns), more}) {
    for (const auto& c : part) {
      add(c.name);
      c.value.bindTo(values);
    }
  }
  // The comparison is exact, so a column must be spelled with the same case as in the schema, or
  // it is added a second time as a blank.
  auto named = [](std::span<const SeedColumn> part, const std::string& name) {
    return std::ranges::any_of(part, [&](const SeedColumn& c) { return c.name == name; });
  };
  for (const auto& r : *required) {
    if (named(columns, r.name) || named(more, r.name)) continue;
    add(r.name);
    if (r.number) values.add(0);
    else values.add("");
  }
  // Given id and email, plus a required number column n, this yields three names and three
  // placeholders, with 0 bound last.
  const std::string sql = std::string(verb) + " INTO `" + std::string(table) + "` (" + names + ") VALUES (" +
                          vd::mysql::placeholders(values.size()) + ")";
  return db.exec(sql, values);
}

vd::mysql::Result<vd::mysql::ExecResult> reported(vd::mysql::Result<vd::mysql::ExecResult> r, std::string_view table) {
  // ADD_FAILURE marks the test as failed without leaving it, so the caller can still inspect the
  // returned error.
  if (!r) ADD_FAILURE() << "seed " << table << ": " << r.error().message;
  return r;
}

}  // namespace detail_seed

void SeedValue::bindTo(vd::mysql::Args& args) const {
  // The type held by the variant selects the overload of add; a value never set holds nullptr, the
  // first alternative.
  std::visit([&](const auto& v) { args.add(v); }, value_);
}

vd::mysql::Result<vd::mysql::ExecResult> seed(vd::mysql::Queries& db, std::string_view table, SeedRow columns,
                                              std::span<const SeedColumn> more) {
  return detail_seed::reported(detail_seed::insert(db, "INSERT", table, columns, more), table);
}

vd::mysql::Result<vd::mysql::ExecResult> seedOnce(vd::mysql::Queries& db, std::string_view table, SeedRow columns,
                                                  std::span<const SeedColumn> more) {
  return detail_seed::reported(detail_seed::insert(db, "INSERT IGNORE", table, columns, more), table);
}

}  // namespace vd::testing
