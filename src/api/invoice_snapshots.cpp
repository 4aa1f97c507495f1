// Sender departments of a cargo and the invoice snapshot refresh.

#include <string>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_invoice_snapshots_api {

// Only the exact word takes the mirror tables.
bool mirrorTables(const http::Request& r) { return r.pathValue("type") == "federation"; }

}  // namespace detail_invoice_snapshots_api

void API::getRouteSenderInfo(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewRoutes)) return;
  auto department = app.GetRouteSenderInfo(r.pathValue("id"), detail_invoice_snapshots_api::mirrorTables(r));
  if (!department) return writeError(w, department.error());
  writeJSON(w, *department);
}

void API::getRouteWarehouseSenderInfo(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionGetRouteSenderInfo)) return;
  auto department = app.GetRouteWarehouseSenderInfo(r.pathValue("id"), r.pathValue("cid"),
                                                    detail_invoice_snapshots_api::mirrorTables(r));
  if (!department) return writeError(w, department.error());
  writeJSON(w, *department);
}

void API::refreshInvoiceSnapshot(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionUpdateRoutes)) return;
  const std::string cargo_id(r.pathValue("id"));
  if (auto open = app.CargoRouteOpen(cargo_id); !open) return writeError(w, open.error());
  auto refreshed = app.RefreshInvoiceSnapshot(cargo_id);
  if (!refreshed) {
    vdlog::plain::Println(refreshed.error().message);
    return writeError(w, refreshed.error());
  }
  writeEmpty(w);
}

void addInvoiceSnapshotsBindings(BindingMap& m) {
  m["getRouteSenderInfo"] = &API::getRouteSenderInfo;
  m["getRouteWarehouseSenderInfo"] = &API::getRouteWarehouseSenderInfo;
  m["refreshInvoiceSnapshot"] = &API::refreshInvoiceSnapshot;
}

}  // namespace vd::api
