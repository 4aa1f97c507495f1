#pragma once

// Table descriptions: a table's columns bound to the fields of the record its
// rows hold, from which the statements that name those columns are derived.
//
//   constexpr auto kDepartments = mysql::Table<Department>::of("departments")
//       .without(&Department::FederationID, &Department::FederationName);
//   const std::string kInsertDepartment = kDepartments.insert();
//   const std::string kSelectDepartmentByID = kDepartments.select() + " WHERE id = ?";
//   constexpr auto kDepartmentEdit = kDepartments.only(&Department::Name, &Department::UpdatedAt);
//   const std::string kUpdateDepartment = kDepartmentEdit.update() + " WHERE id = ?";
//
//   q.exec(kInsertDepartment, kDepartments.values(department));
//   q.single(kDepartments.columns(), kSelectDepartmentByID, id);
//   q.exec(kUpdateDepartment, kDepartmentEdit.values(department), department.ID);
//
// A column is named by its field's JSON key unless renamed. A description is
// a constant; the statement texts are built from it once, never per call, and
// values are bound as parameters. Columns and statement texts always name the
// columns, so they do not depend on the order in which the table was created.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/json/fields.hpp"
#include "platform/json/record.hpp"
#include "platform/mysql/row.hpp"

namespace vd::mysql {

template <json::Described T>
class Table;

namespace detail {

// Fields bound as they are: numbers, bools and texts, optional or not.
template <class T>
constexpr bool boundAsIs() {
  return ScalarColumn<T>::value;
}

// How many fields of T are written as JSON text (neither number, bool nor text).
template <json::Described T>
constexpr std::size_t jsonFieldCount() {
  std::size_t n = 0;
  json::forEachField<T>([&](const auto& f) {
    if constexpr (!boundAsIs<typename std::remove_cvref_t<decltype(f)>::member_type>()) ++n;
  });
  return n;
}

}  // namespace detail

// The values of a record's columns, in column order, for one call. Texts are
// referenced, not copied: the record must outlive the call. A field written as
// JSON text is encoded into the Values themselves; ok() is false when one
// could not be encoded (a float that is not finite).
template <json::Described T>
class Values {
 public:
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;

  std::span<const Param> params() const { return {params_.data(), size_}; }
  bool ok() const { return ok_; }

 private:
  friend class Table<T>;
  Values(const Table<T>& table, const T& record);

  std::array<Param, json::fieldCount<T>()> params_{};
  std::array<std::string, detail::jsonFieldCount<T>()> json_{};
  std::size_t size_ = 0;
  bool ok_ = true;
};

template <json::Described T>
class Table {
 public:
  static constexpr std::size_t kCapacity = json::fieldCount<T>();

  struct Column {
    std::string_view name;
    std::size_t field = 0;  // index among T's fields, declared order
  };

  // Every field, in declared order, each a column named by its JSON key.
  static constexpr Table of(std::string_view name) {
    Table t;
    t.name_ = name;
    json::forEachField<T>([&](const auto& f) {
      t.columns_[t.size_] = Column{f.name, t.size_};
      ++t.size_;
    });
    return t;
  }

  // These columns only, in this order (with their names in this table).
  template <class... M>
  constexpr Table only(M T::*... members) const {
    Table t;
    t.name_ = name_;
    ((t.columns_[t.size_++] = columns_[position(detail::fieldIndex<T>(members))]), ...);
    return t;
  }

  // Every column but these.
  template <class... M>
  constexpr Table without(M T::*... members) const {
    const std::size_t gone[] = {position(detail::fieldIndex<T>(members))..., kCapacity};
    Table t;
    t.name_ = name_;
    for (std::size_t i = 0; i < size_; ++i) {
      bool keep = true;
      for (std::size_t g : gone) keep = keep && g != i;
      if (keep) t.columns_[t.size_++] = columns_[i];
    }
    return t;
  }

  // These fields as further columns, named by their JSON keys.
  template <class... M>
  constexpr Table with(M T::*... members) const {
    Table t = *this;
    (t.add(detail::fieldIndex<T>(members)), ...);
    return t;
  }

  // The column of `member` under another name.
  template <class M>
  constexpr Table rename(M T::*member, std::string_view column) const {
    Table t = *this;
    t.columns_[position(detail::fieldIndex<T>(member))].name = column;
    return t;
  }

  // The same columns in another table.
  constexpr Table in(std::string_view name) const {
    Table t = *this;
    t.name_ = name;
    return t;
  }

  constexpr std::string_view name() const { return name_; }
  constexpr std::size_t size() const { return size_; }
  constexpr const Column& operator[](std::size_t i) const { return columns_[i]; }

  // The fields that a row of list() fills, for scanning.
  constexpr Columns<T> columns() const {
    std::array<std::size_t, kCapacity> fields{};
    for (std::size_t i = 0; i < size_; ++i) fields[i] = columns_[i].field;
    return Columns<T>::ofFields(fields.data(), size_);
  }

  // "c1, c2" or, with an alias, "a.c1, a.c2".
  std::string list(std::string_view alias = {}) const {
    std::string out;
    for (std::size_t i = 0; i < size_; ++i) {
      if (i > 0) out += ", ";
      if (!alias.empty()) out.append(alias).append(".");
      out += columns_[i].name;
    }
    return out;
  }

  // "SELECT c1, c2 FROM table"
  std::string select() const { return "SELECT " + list() + " FROM " + std::string(name_); }

  // "INSERT INTO table (c1, c2) VALUES (?, ?)"
  std::string insert() const {
    return "INSERT INTO " + std::string(name_) + " (" + list() + ") VALUES (" + placeholders(size_) + ")";
  }

  // "c1 = ?, c2 = ?"
  std::string assignments() const {
    std::string out;
    for (std::size_t i = 0; i < size_; ++i) {
      if (i > 0) out += ", ";
      out.append(columns_[i].name).append(" = ?");
    }
    return out;
  }

  // "UPDATE table SET c1 = ?, c2 = ?"
  std::string update() const { return "UPDATE " + std::string(name_) + " SET " + assignments(); }

  // The record's values in column order, to bind to insert() or update().
  Values<T> values(const T& record) const { return Values<T>(*this, record); }

 private:
  // The column that holds field `field`; a field without one fails constant evaluation.
  constexpr std::size_t position(std::size_t field) const {
    for (std::size_t i = 0; i < size_; ++i)
      if (columns_[i].field == field) return i;
    throw "the field has no column in this table";
  }

  constexpr void add(std::size_t field) {
    for (std::size_t i = 0; i < size_; ++i)
      if (columns_[i].field == field) throw "the field has a column already";
    std::size_t i = 0;
    json::forEachField<T>([&](const auto& f) {
      if (i++ == field) columns_[size_] = Column{f.name, field};
    });
    ++size_;
  }

  std::string_view name_;
  std::array<Column, kCapacity> columns_{};
  std::size_t size_ = 0;
};

template <json::Described T>
Values<T>::Values(const Table<T>& table, const T& record) : size_(table.size()) {
  const Columns<T> columns = table.columns();
  std::size_t field = 0, encoded = 0;
  json::forEachField<T>([&](const auto& f) {
    const std::size_t column = columns.columnOf(field++);
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    if constexpr (detail::boundAsIs<M>()) {
      if (column != Columns<T>::kNone) params_[column] = detail::toParam(f.get(record));
    } else {
      std::string& text = json_[encoded++];
      if (column == Columns<T>::kNone) return;
      if (json::encodeInto(text, f.get(record))) {
        params_[column] = detail::toParam(std::string_view(text));
      } else {
        ok_ = false;
      }
    }
  });
}

}  // namespace vd::mysql
