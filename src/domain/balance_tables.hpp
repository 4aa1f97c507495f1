#pragma once

// The pivot table of the logyard and warehouse balances: one row per
// logyard or warehouse client, one column per product name with a positive
// volume somewhere, and the total column last.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

inline constexpr std::string_view kTableTotalColumn = "KOPĀ";
inline constexpr std::string_view kInvalidTableDate = "invalid date format, use YYYY-MM-DD";

struct TableColumn {
  std::string ID;
  std::string Name;

  static constexpr auto fields() {
    using C = TableColumn;
    return vd::json::FieldList{json::field("id", &C::ID), json::field("name", &C::Name)};
  }
};

struct TableRow {
  std::string ID;
  std::string Name;
  std::string ClientName;
  std::string FederationName;
  std::string SourceCode;
  std::string Property;
  std::string Department;
  std::string County;
  std::string Parish;
  std::string Status;
  std::map<std::string, double> Values;

  static constexpr auto fields() {
    using R = TableRow;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("name", &R::Name),
        json::field("client_name", &R::ClientName, json::omitEmpty),
        json::field("federation_name", &R::FederationName, json::omitEmpty),
        json::field("source_code", &R::SourceCode, json::omitEmpty),
        json::field("property", &R::Property, json::omitEmpty),
        json::field("department", &R::Department, json::omitEmpty),
        json::field("county", &R::County, json::omitEmpty),
        json::field("parish", &R::Parish, json::omitEmpty),
        json::field("status", &R::Status, json::omitEmpty),
        json::field("values", &R::Values),
    };
  }
};

struct TableData {
  std::vector<TableColumn> Columns;
  std::vector<TableRow> Rows;
  std::map<std::string, double> Totals;  // always empty

  static constexpr auto fields() {
    using D = TableData;
    return vd::json::FieldList{json::field("columns", &D::Columns), json::field("rows", &D::Rows),
                               json::field("totals", &D::Totals)};
  }
};

// The cut-off of a balance table's `date` (YYYY-MM-DD, a real day, UTC):
// 23:59:59 UTC of that day as Unix seconds; nullopt for anything else.
std::optional<std::int64_t> TableDateCutoff(std::string_view date);

// Adds one balance line to a row: the rounded value is added to the cell of
// its name (two lines of one name share the cell) and to the row's running
// total.
void AddTableValue(TableRow& row, double& total, const std::string& name, double value);

// The row's total, rounded, under the total column.
void CloseTableRow(TableRow& row, double total);

// The largest value of each column over the rows, for names above 0 only.
void RaiseColumnMaxima(std::map<std::string, double>& maxima, const TableRow& row);

// The answer: the columns whose largest value is above 0 in byte order with
// the total column last, every row holding exactly those columns (missing
// ones 0, values rounded again), rows by name, then id, then arrival.
TableData AssembleTable(std::vector<TableRow> rows, const std::map<std::string, double>& maxima);

}  // namespace vd::domain
