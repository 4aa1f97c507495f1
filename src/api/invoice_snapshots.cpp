// Sender departments of a cargo and the invoice snapshot refresh.

#include "api/invoice_snapshots.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/invoice_snapshots.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_invoice_snapshots_api {

// Only the exact word takes the mirror tables.
bool mirrorTables(const http::Request& r) { return r.pathValue("type") == "federation"; }

}  // namespace detail_invoice_snapshots_api

// A `type` other than "federation" reads the server's own tables; no value of it is rejected here.
void InvoiceSnapshots::getRouteSenderInfo(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  auto department =
      invoice_snapshots_.GetRouteSenderInfo(r.pathValue("id"), detail_invoice_snapshots_api::mirrorTables(r));
  if (!department) return writeError(w, department.error());
  writeJSON(w, *department);
}

// Needs the cargo's `cid` besides the route's `id`. It asks for PermissionGetRouteSenderInfo,
// whereas the handler named getRouteSenderInfo asks for PermissionViewRoutes, so the two are
// granted apart.
void InvoiceSnapshots::getRouteWarehouseSenderInfo(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionGetRouteSenderInfo)) return;
  auto department = invoice_snapshots_.GetRouteWarehouseSenderInfo(r.pathValue("id"), r.pathValue("cid"),
                                                                   detail_invoice_snapshots_api::mirrorTables(r));
  if (!department) return writeError(w, department.error());
  writeJSON(w, *department);
}

// Asks for the right to update routes, not just to view them. Unlike the two lookups it reads no
// `type`, and success is answered without a body.
void InvoiceSnapshots::refreshInvoiceSnapshot(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionUpdateRoutes)) return;
  auto refreshed = invoice_snapshots_.RefreshOpenCargoInvoiceSnapshot(r.pathValue("id"));
  if (!refreshed) return writeError(w, refreshed.error());
  writeEmpty(w);
}

// The names must match the handler column of the route table exactly; a row whose name is not
// bound answers 501. The bindings refer to this object, so it must outlive the routes.
void InvoiceSnapshots::bind(Bindings& b) {
  b.add("getRouteSenderInfo", *this, &InvoiceSnapshots::getRouteSenderInfo);
  b.add("getRouteWarehouseSenderInfo", *this, &InvoiceSnapshots::getRouteWarehouseSenderInfo);
  b.add("refreshInvoiceSnapshot", *this, &InvoiceSnapshots::refreshInvoiceSnapshot);
}

}  // namespace vd::api
