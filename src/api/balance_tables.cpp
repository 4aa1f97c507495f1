// The logyard and warehouse balance tables and the EUDR balance report.

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_balance_tables_api {

void writeTable(http::ResponseWriter& w, const domain::TableData& table) {
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, table);
}

}  // namespace detail_balance_tables_api

void API::getLogyardsTableData(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewReportLogyards)) return;
  auto table = app.GetLogyardsTableData(r.query("date"));
  if (!table) return writeError(w, table.error());
  detail_balance_tables_api::writeTable(w, *table);
}

void API::getWarehousesTableData(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewReportWarehouses)) return;
  auto table = app.GetWarehousesTableData(r.query("date"));
  if (!table) return writeError(w, table.error());
  detail_balance_tables_api::writeTable(w, *table);
}

void API::getEudrTableData(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewReportEudr)) return;
  auto list = app.GetEudrTableData();
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void addBalanceTablesBindings(BindingMap& m) {
  m["getLogyardsTableData"] = &API::getLogyardsTableData;
  m["getWarehousesTableData"] = &API::getWarehousesTableData;
  m["getEudrTableData"] = &API::getEudrTableData;
}

}  // namespace vd::api
