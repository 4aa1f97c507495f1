// The logyard and warehouse balance tables and the EUDR balance report.

#include "api/balance_tables.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/balance_tables.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_balance_tables_api {

// Answers the three balance reports in the same steps: check the report's view permission, ask the
// app layer for the data, then write either its error or the data as JSON. The logyard and
// warehouse tables go through writeTable, which sets the content type before writeJSON because
// headers have to be in place before the body goes out; the EUDR report calls writeJSON directly.
void writeTable(http::ResponseWriter& w, const domain::TableData& table) {
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, table);
}

}  // namespace detail_balance_tables_api

void BalanceTables::getLogyardsTableData(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewReportLogyards)) return;
  // The date goes on just as the query string gives it; nothing here parses or checks it.
  auto table = balance_tables_.GetLogyardsTableData(r.query("date"));
  if (!table) return writeError(w, table.error());
  detail_balance_tables_api::writeTable(w, *table);
}

void BalanceTables::getWarehousesTableData(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewReportWarehouses)) return;
  auto table = balance_tables_.GetWarehousesTableData(r.query("date"));
  if (!table) return writeError(w, table.error());
  detail_balance_tables_api::writeTable(w, *table);
}

void BalanceTables::getEudrTableData(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewReportEudr)) return;
  // Takes no date, unlike the two tables above.
  auto list = balance_tables_.GetEudrTableData();
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void BalanceTables::bind(Bindings& b) {
  b.add("getLogyardsTableData", *this, &BalanceTables::getLogyardsTableData);
  b.add("getWarehousesTableData", *this, &BalanceTables::getWarehousesTableData);
  b.add("getEudrTableData", *this, &BalanceTables::getEudrTableData);
}

}  // namespace vd::api
