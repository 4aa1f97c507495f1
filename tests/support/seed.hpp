#pragma once

// Rows the tests put straight into the tables, their columns named:
//
//   seed(db, "users", {{"id", id}, {"email", "a@b.lv"}, {"created", now()}});
//   seed("users", {...});        // vd::testing::handlers: this binary's database
//   seed(c.table, {{"id", id}}, c.columns);   // and the columns a table of cases holds
//
// A column the call leaves out takes the default the schema gives it; one the
// schema gives none (NOT NULL without DEFAULT, e.g. a TEXT column) takes the
// blank of its type, '' or 0. So a row names only the columns its test cares
// about, and never depends on the order of the table's columns. The values
// travel as bound parameters. A failing insert fails the running test and is
// returned as well.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/mysql/pool.hpp"

namespace vd::testing {

// One column's value: text, a number, a flag or NULL (nullptr, or an empty optional).
class SeedValue {
 public:
  SeedValue(std::nullptr_t) {}
  SeedValue(bool v) : value_(std::int64_t{v}) {}
  template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>) SeedValue(T v) {
    if constexpr (std::is_signed_v<T>) value_ = static_cast<std::int64_t>(v);
    else value_ = static_cast<std::uint64_t>(v);
  }
  SeedValue(double v) : value_(v) {}
  SeedValue(const char* v) : value_(std::string(v)) {}
  SeedValue(std::string_view v) : value_(std::string(v)) {}
  SeedValue(const std::string& v) : value_(v) {}
  template <class T>
  SeedValue(const std::optional<T>& v) {
    if (v) *this = SeedValue(*v);
  }

  void bindTo(vd::mysql::Args& args) const;

 private:
  std::variant<std::nullptr_t, std::int64_t, std::uint64_t, double, std::string> value_;
};

struct SeedColumn {
  std::string_view name;
  SeedValue value;
};

using SeedRow = std::initializer_list<SeedColumn>;

// Inserts one row into `table`: `columns`, then `more`.
vd::mysql::Result<vd::mysql::ExecResult> seed(vd::mysql::Queries& db, std::string_view table, SeedRow columns,
                                              std::span<const SeedColumn> more = {});

// The same, leaving a row alone whose key is already taken (INSERT IGNORE):
// for fixtures that several tests of one database set up.
vd::mysql::Result<vd::mysql::ExecResult> seedOnce(vd::mysql::Queries& db, std::string_view table, SeedRow columns,
                                                  std::span<const SeedColumn> more = {});

}  // namespace vd::testing
