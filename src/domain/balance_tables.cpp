/*
 * The pivot is built in steps: each balance line goes through AddTableValue with a running total,
 * CloseTableRow writes that total into the row, RaiseColumnMaxima folds the row into maxima shared
 * by all rows, and AssembleTable turns rows and maxima into the answer. A row has to be closed
 * before its maxima are raised, or the total column gets no maximum from it. Rounding happens on
 * entry and again at the end, since sums of rounded doubles can pick up binary residue.
 */
#include "domain/balance_tables.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "domain/harvests.hpp"

namespace vd::domain {

std::optional<std::int64_t> TableDateCutoff(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = starts[i]; k < starts[i] + lengths[i]; ++k) {
      if (date[k] < '0' || date[k] > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (date[k] - '0');
    }
  }
  const std::chrono::year_month_day day{std::chrono::year{parts[0]}, std::chrono::month{unsigned(parts[1])},
                                        std::chrono::day{unsigned(parts[2])}};
  // Digits alone let 2024-02-30 through; ok() refuses it.
  if (!day.ok()) return std::nullopt;
  const auto midnight = std::chrono::sys_days{day}.time_since_epoch();
  // Midnight plus 86399 seconds: 1970-01-02 gives 86400 + 86399 = 172799.
  return std::chrono::duration_cast<std::chrono::seconds>(midnight).count() + 86399;
}

void AddTableValue(TableRow& row, double& total, const std::string& name, double value) {
  const double v = RoundVolume(value);
  row.Values[name] += v;
  total += v;
}

void CloseTableRow(TableRow& row, double total) { row.Values[std::string(kTableTotalColumn)] = RoundVolume(total); }

void RaiseColumnMaxima(std::map<std::string, double>& maxima, const TableRow& row) {
  for (const auto& [name, value] : row.Values) {
    if (value <= 0) continue;
    auto [it, made] = maxima.try_emplace(name, value);
    if (!made && value > it->second) it->second = value;
  }
}

TableData AssembleTable(std::vector<TableRow> rows, const std::map<std::string, double>& maxima) {
  TableData table;
  const std::string total(kTableTotalColumn);
  for (const auto& [name, value] : maxima) {  // std::map: byte order
    // The total is skipped here and appended after the loop, because byte order would place it
    // among the product names.
    if (value > 0 && name != total) table.Columns.push_back({name, name});
  }
  if (auto it = maxima.find(total); it != maxima.end() && it->second > 0) table.Columns.push_back({total, total});

  for (auto& row : rows) {
    std::map<std::string, double> kept;
    for (const auto& column : table.Columns) {
      auto it = row.Values.find(column.Name);
      // A cell whose name got no column is dropped, yet its value still counts in the row's total.
      kept[column.Name] = it == row.Values.end() ? 0 : RoundVolume(it->second);
    }
    row.Values = std::move(kept);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const TableRow& a, const TableRow& b) {
    if (a.Name != b.Name) return a.Name < b.Name;
    return a.ID < b.ID;
  });
  table.Rows = std::move(rows);
  return table;
}

}  // namespace vd::domain
