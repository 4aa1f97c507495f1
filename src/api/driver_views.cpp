// Driver views and updates, invoice-only routes and waybill certificates.

#include <string>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/driver_views.hpp"
#include "domain/permissions.hpp"
#include "domain/routes.hpp"

namespace vd::api {

namespace detail_driver_views_api {

// The route updates return no record: the answer is the JSON null.
void writeNull(http::ResponseWriter& w) { writeJsonText(w, std::string_view("null")); }

}  // namespace detail_driver_views_api

namespace ddvapi = detail_driver_views_api;

void API::getCarDrivers(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewRoutes)) return;
  auto drivers = app.GetCarDrivers(r.pathValue("id"));
  if (!drivers) return writeError(w, drivers.error());
  writeJSON(w, *drivers);
}

void API::getDriverCars(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  if (!permitted(app.access, w, r, domain::PermissionViewClientTransporterCars)) return;
  auto cars = app.GetDriverCars(user->ID);
  if (!cars) return writeError(w, cars.error());
  writeJSON(w, *cars);
}

void API::getDriverRoutes(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewRoutes)) return;
  auto route = app.GetDriverRoutes(r.pathValue("id"));
  if (!route) return writeError(w, route.error());
  writeJSON(w, *route);
}

void API::getDispDriverCreatedRoutes(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto routes = app.GetRoutesByUser(user->ID);
  if (!routes) return writeError(w, routes.error());
  writeJSON(w, *routes);
}

void API::updateDriverRoute(http::ResponseWriter& w, http::Request& r) {
  auto update = decodeBody<domain::DriverRouteUpdate>(w, r);
  if (!update) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateRoutes)) return;
  auto announced = app.PrepareDriverRouteUpdate(*update);
  if (!announced) return writeError(w, announced.error());
  // Statuses sent before a failure stay sent, with their PF ids kept; the
  // route row is then left as it was.
  for (const domain::RouteCargo& cargo : *announced) {
    auto sent = app.papinet.generateShipmentStatus("Original", cargo.DestinationID, cargo.ID);
    if (sent) continue;
    if (sent.error().answer) writeError(w, *sent.error().answer);
    vdlog::plain::Println(sent.error().cause);
    if (!w.wroteHeader()) writeError(w, kBadRequest, 400);
    return;
  }
  if (auto stored = app.UpdateDriverRoute(*update); !stored) return writeError(w, stored.error());
  ddvapi::writeNull(w);
}

void API::updateDriverRouteTrailer(http::ResponseWriter& w, http::Request& r) {
  auto update = decodeBody<domain::DriverRouteTrailerUpdate>(w, r);
  if (!update) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateRoutes)) return;
  if (auto stored = app.UpdateDriverRouteTrailer(*update); !stored) return writeError(w, stored.error());
  ddvapi::writeNull(w);
}

void API::updateLoaded(http::ResponseWriter& w, http::Request& r) {
  auto update = decodeBody<domain::AmountLoadedUpdate>(w, r);
  if (!update) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateRoutes)) return;
  auto line = app.UpdateLoaded(*update);
  if (!line) return writeError(w, line.error());
  writeJSON(w, *line);
}

void API::createRouteFeedbackInvoice(http::ResponseWriter& w, http::Request& r) {
  auto route = decodeBody<domain::Route>(w, r);
  if (!route) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateRouteCargoFeedback)) return;
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto created = app.CreateRouteFeedbackInvoice(std::move(*route), *user);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::deleteRouteFeedbackInvoice(http::ResponseWriter& w, http::Request& r) {
  vdlog::plain::Println("deleteRoute ");
  if (!permitted(app.access, w, r, domain::PermissionUpdateRouteCargoFeedback)) return;
  if (auto deleted = app.DeleteRouteFromFeedback(r.pathValue("id")); !deleted) {
    vdlog::plain::Println(deleted.error().message);
    return writeError(w, deleted.error());
  }
  writeEmpty(w);
}

void API::addCertsToRouteFeedback(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionUpdateRoutes)) return;
  const std::string cargo_id(r.pathValue("id"));
  if (auto open = app.route_patch.CargoRouteOpen(cargo_id); !open) return writeError(w, open.error());
  if (auto refreshed = app.RefreshCargoCertificates(cargo_id); !refreshed) return writeError(w, refreshed.error());
  writeEmpty(w);
}

void addDriverViewsBindings(BindingMap& m) {
  m["getCarDrivers"] = &API::getCarDrivers;
  m["getDriverCars"] = &API::getDriverCars;
  m["getDriverRoutes"] = &API::getDriverRoutes;
  m["getDispDriverCreatedRoutes"] = &API::getDispDriverCreatedRoutes;
  m["updateDriverRoute"] = &API::updateDriverRoute;
  m["updateDriverRouteTrailer"] = &API::updateDriverRouteTrailer;
  m["updateLoaded"] = &API::updateLoaded;
  m["createRouteFeedbackInvoice"] = &API::createRouteFeedbackInvoice;
  m["deleteRouteFeedbackInvoice"] = &API::deleteRouteFeedbackInvoice;
  m["addCertsToRouteFeedback"] = &API::addCertsToRouteFeedback;
}

}  // namespace vd::api
