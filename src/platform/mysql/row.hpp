#pragma once

// Bound parameters and positional row scanning.
//
// A query's values always travel as bound parameters (Param). Rows come back
// as cells that scanRow<T> turns into a described record (fields in declared
// order, see platform/json/fields.hpp), a std::tuple or a single value. A
// statement that reads fewer columns than the record has fields names the
// fields it fills with Columns<T>, so rows still scan straight into the
// record that is answered.
// Conversions follow the system's established rules and texts:
// NULL into a non-optional member is "sql: Scan error on column index 1,
// name \"x\": converting NULL to string is unsupported". A member that is
// neither a number, a bool nor a text (a map, a list, a record) is filled
// from its column's JSON text; a text that does not decode (an empty or NULL
// column included) fails the scan with the JSON reader's own error.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/json/fields.hpp"
#include "platform/json/record.hpp"
#include "platform/mysql/error.hpp"

namespace vd::mysql {

// One bound value. Text is referenced, not copied: it must outlive the call.
struct Param {
  enum class Kind : unsigned char { Null, Int, Uint, Double, Text };
  Kind kind = Kind::Null;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view text;
};

// A list of values built at run time, e.g. for "IN (?, ?, ?)"; passed among the
// other arguments it is spliced in place. Owns copies of its texts.
class Args {
 public:
  Args() = default;
  Args(const Args& o) { *this = o; }
  Args& operator=(const Args& o);
  Args(Args&&) = default;
  Args& operator=(Args&&) = default;

  template <class T>
  Args& add(const T& value);

  template <class Range>
  static Args of(const Range& values) {
    Args a;
    for (const auto& v : values) a.add(v);
    return a;
  }

  std::size_t size() const { return params_.size(); }
  bool empty() const { return params_.empty(); }
  std::span<const Param> params() const { return params_; }

 private:
  std::vector<Param> params_;
  std::deque<std::string> owned_;
};

// "?, ?, ?" with n placeholders, for IN lists.
std::string placeholders(std::size_t n);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

template <class T>
Param toParam(const T& v) {
  Param p;
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::nullopt_t>) {
    p.kind = Param::Kind::Null;
  } else if constexpr (IsOptional<D>::value) {
    if (v) return toParam(*v);
  } else if constexpr (std::is_same_v<D, bool>) {
    p.kind = Param::Kind::Int;
    p.i = v ? 1 : 0;
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    p.kind = Param::Kind::Int;
    p.i = static_cast<std::int64_t>(v);
  } else if constexpr (std::is_integral_v<D>) {
    p.kind = Param::Kind::Uint;
    p.u = static_cast<std::uint64_t>(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    p.kind = Param::Kind::Double;
    p.d = static_cast<double>(v);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    p.kind = Param::Kind::Text;
    p.text = std::string_view(v);
  } else {
    static_assert(sizeof(D) == 0, "unsupported SQL parameter type");
  }
  return p;
}

// A list of values (Args, a table's Values) is spliced in place.
template <class T>
void appendParam(std::vector<Param>& out, const T& v) {
  if constexpr (requires { v.params(); }) {
    out.insert(out.end(), v.params().begin(), v.params().end());
  } else {
    out.push_back(toParam(v));
  }
}

}  // namespace detail

template <class T>
Args& Args::add(const T& value) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_convertible_v<const D&, std::string_view> && !std::is_same_v<D, std::nullptr_t>) {
    owned_.emplace_back(std::string_view(value));
    Param p;
    p.kind = Param::Kind::Text;
    p.text = owned_.back();
    params_.push_back(p);
  } else if constexpr (detail::IsOptional<D>::value) {
    if (value) return add(*value);
    params_.push_back(Param{});
  } else {
    params_.push_back(detail::toParam(value));
  }
  return *this;
}

// One column value of a fetched row. Text points into the row buffer.
struct Cell {
  enum class Kind : unsigned char { Null, Int, Uint, Double, Text };
  Kind kind = Kind::Null;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view text;
};

// A fetched row: cells and column names, both valid during the callback only.
struct Row {
  std::span<const Cell> cells;
  std::span<const std::string> names;
};

namespace detail {

// Each returns the reason of a failed conversion ("" on success). NULL is
// handled by the caller.
std::string convert(const Cell& c, std::string& out);
std::string convert(const Cell& c, bool& out);
std::string convert(const Cell& c, std::int64_t& out);
std::string convert(const Cell& c, std::uint64_t& out);
std::string convert(const Cell& c, double& out);
std::string outOfRange(const Cell& c, std::string_view go_type);

Error scanError(std::size_t index, std::string_view name, std::string_view reason);
Error countError(std::size_t expected, std::size_t got);

template <class T>
constexpr std::string_view goTypeName() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, double>) return "float64";
  else if constexpr (std::is_same_v<T, float>) return "float32";
  else if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "int8";
    else if constexpr (sizeof(T) == 2) return "int16";
    else if constexpr (sizeof(T) == 4) return "int32";
    else return "int64";
  } else {
    if constexpr (sizeof(T) == 1) return "uint8";
    else if constexpr (sizeof(T) == 2) return "uint16";
    else if constexpr (sizeof(T) == 4) return "uint32";
    else return "uint64";
  }
}

// Converts one cell; returns the reason of a failure ("" on success).
template <class T>
std::string scanValue(const Cell& c, T& out) {
  if constexpr (IsOptional<T>::value) {
    if (c.kind == Cell::Kind::Null) {
      out.reset();
      return {};
    }
    typename T::value_type v{};
    std::string reason = scanValue(c, v);
    if (reason.empty()) out = std::move(v);
    return reason;
  } else {
    static_assert(std::is_same_v<T, std::string> || std::is_arithmetic_v<T>, "unsupported column type");
    if (c.kind == Cell::Kind::Null) return "converting NULL to " + std::string(goTypeName<T>()) + " is unsupported";
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                  std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
      return convert(c, out);
    } else if constexpr (std::is_same_v<T, float>) {
      double d = 0;
      std::string reason = convert(c, d);
      if (reason.empty()) out = static_cast<float>(d);
      return reason;
    } else if constexpr (std::is_signed_v<T>) {
      std::int64_t v = 0;
      std::string reason = convert(c, v);
      if (!reason.empty()) return reason;
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return outOfRange(c, goTypeName<T>());
      out = static_cast<T>(v);
      return {};
    } else {
      std::uint64_t v = 0;
      std::string reason = convert(c, v);
      if (!reason.empty()) return reason;
      if (v > std::numeric_limits<T>::max()) return outOfRange(c, goTypeName<T>());
      out = static_cast<T>(v);
      return {};
    }
  }
}

// Members read as they are: numbers, bools and texts, optional or not. Any
// other member is read from its column's JSON text.
template <class T>
struct ScalarColumn : std::bool_constant<std::is_arithmetic_v<T> || std::is_same_v<T, std::string>> {};
template <class T>
struct ScalarColumn<std::optional<T>> : ScalarColumn<T> {};

// Fills one member from column `index`; the error names the column.
template <class T>
std::optional<Error> scanColumn(const Row& row, std::size_t index, T& out) {
  const Cell& c = row.cells[index];
  if constexpr (ScalarColumn<T>::value) {
    std::string reason = scanValue(c, out);
    if (reason.empty()) return std::nullopt;
    return scanError(index, index < row.names.size() ? std::string_view(row.names[index]) : "", reason);
  } else {
    std::string copy;
    if (c.kind != Cell::Kind::Text && c.kind != Cell::Kind::Null) convert(c, copy);
    auto decoded = json::decode(c.kind == Cell::Kind::Text ? c.text : std::string_view(copy), out);
    if (decoded) return std::nullopt;
    return Error{std::move(decoded.error()), 0};
  }
}

// The index of `member` among T's fields (declared order). A member that is
// not a field fails constant evaluation, so a description naming one does not
// compile.
template <json::Described T, class M>
constexpr std::size_t fieldIndex(M T::*member) {
  std::size_t i = 0, found = json::fieldCount<T>();
  json::forEachField<T>([&](const auto& f) {
    if constexpr (std::is_same_v<decltype(f.member), M T::*>) {
      if (f.member == member) found = i;
    }
    ++i;
  });
  if (found == json::fieldCount<T>()) throw "not a field of the record";
  return found;
}

template <class T>
constexpr std::size_t columnCount() {
  if constexpr (json::Described<T>) return json::fieldCount<T>();
  else if constexpr (IsTuple<T>::value) return std::tuple_size_v<T>;
  else return 1;
}

}  // namespace detail

// The fields of a described record that a statement's columns fill: every
// field in declared order (the default), or a chosen subset.
//
//   constexpr auto kDepartmentColumns =
//       mysql::Columns<Department>::without(&Department::FederationID, &Department::FederationName);
//   auto list = db->query(kDepartmentColumns, kSelectDepartments);
//
// Fields that no column fills keep their default values.
template <json::Described T>
class Columns {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  constexpr Columns() : count_(json::fieldCount<T>()) {
    for (std::size_t i = 0; i < column_.size(); ++i) column_[i] = i;
  }

  // These members, in the order of the statement's columns.
  template <class... M>
  static constexpr Columns only(M T::*... members) {
    Columns c;
    c.column_.fill(kNone);
    c.count_ = 0;
    (c.place(members, c.count_++), ...);
    return c;
  }

  // Every field but these, in declared order.
  template <class... M>
  static constexpr Columns without(M T::*... members) {
    Columns c;
    (c.place(members, kNone), ...);
    c.count_ = 0;
    for (std::size_t& col : c.column_)
      if (col != kNone) col = c.count_++;
    return c;
  }

  // The fields of `count` columns: column i fills field `fields[i]`.
  static constexpr Columns ofFields(const std::size_t* fields, std::size_t count) {
    Columns c;
    c.column_.fill(kNone);
    c.count_ = count;
    for (std::size_t i = 0; i < count; ++i) c.column_[fields[i]] = i;
    return c;
  }

  constexpr std::size_t size() const { return count_; }
  // The column that fills field `field` (declared order), or kNone.
  constexpr std::size_t columnOf(std::size_t field) const { return column_[field]; }

 private:
  template <class M>
  constexpr void place(M T::*member, std::size_t column) {
    column_[detail::fieldIndex<T>(member)] = column;
  }

  std::array<std::size_t, json::fieldCount<T>()> column_{};
  std::size_t count_ = 0;
};

// Scans a row into a fresh record through a column list. When several
// columns fail, the first of them is reported.
template <json::Described T>
std::optional<Error> scanRowInto(const Row& row, const Columns<T>& columns, T& out) {
  if (row.cells.size() != columns.size()) return detail::countError(row.cells.size(), columns.size());
  std::optional<Error> failure;
  std::size_t failed_at = Columns<T>::kNone;
  std::size_t field = 0;
  json::forEachField<T>([&](const auto& f) {
    const std::size_t column = columns.columnOf(field++);
    if (column == Columns<T>::kNone || column > failed_at) return;
    if (auto e = detail::scanColumn(row, column, f.get(out))) {
      failure = std::move(e);
      failed_at = column;
    }
  });
  return failure;
}

// Scans a row by position into T: a described record, a tuple or one value.
template <class T>
Result<T> scanRow(const Row& row);

// As scanRow, into a fresh `out`.
template <class T>
std::optional<Error> scanRowInto(const Row& row, T& out) {
  if constexpr (json::Described<T>) {
    return scanRowInto(row, Columns<T>{}, out);
  } else {
    auto v = scanRow<T>(row);
    if (!v) return std::move(v.error());
    out = std::move(*v);
    return std::nullopt;
  }
}

template <class T>
Result<T> scanRow(const Row& row) {
  T out{};
  if constexpr (json::Described<T>) {
    if (auto e = scanRowInto(row, Columns<T>{}, out)) return std::unexpected(std::move(*e));
    return out;
  } else {
    constexpr std::size_t n = detail::columnCount<T>();
    if (row.cells.size() != n) return std::unexpected(detail::countError(row.cells.size(), n));
    std::size_t i = 0;
    std::optional<Error> failure;
    auto one = [&](auto& member) {
      if (failure) return;
      failure = detail::scanColumn(row, i, member);
      if (!failure) ++i;
    };
    if constexpr (detail::IsTuple<T>::value) {
      std::apply([&](auto&... m) { (one(m), ...); }, out);
    } else {
      one(out);
    }
    if (failure) return std::unexpected(std::move(*failure));
    return out;
  }
}

template <json::Described T>
Result<T> scanRow(const Row& row, const Columns<T>& columns) {
  T out{};
  if (auto e = scanRowInto(row, columns, out)) return std::unexpected(std::move(*e));
  return out;
}

}  // namespace vd::mysql
