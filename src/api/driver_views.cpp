// Driver views and updates, invoice-only routes and waybill certificates.

#include <string>

#include "api/driver_views.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/driver_views.hpp"
#include "app/route_patch.hpp"
#include "domain/driver_views.hpp"
#include "domain/permissions.hpp"
#include "domain/routes.hpp"

namespace vd::api {

namespace detail_driver_views_api {

// The route updates return no record: the answer is the JSON null.
void writeNull(http::ResponseWriter& w) { writeJsonText(w, std::string_view("null")); }

}  // namespace detail_driver_views_api

namespace ddvapi = detail_driver_views_api;

// The path id names the car, and the answer is whatever drivers the application layer returns for
// it.
void DriverViews::getCarDrivers(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  auto drivers = driver_views_.GetCarDrivers(r.pathValue("id"));
  if (!drivers) return writeError(w, drivers.error());
  writeJSON(w, *drivers);
}

void DriverViews::getDriverCars(http::ResponseWriter& w, http::Request& r) {
  // The user comes before the permission because the cars are looked up by the caller's own ID,
  // not by one in the path. Without a user the request ends here and the permission is not
  // checked.
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  if (!permitted(access_, w, r, domain::PermissionViewClientTransporterCars)) return;
  auto cars = driver_views_.GetDriverCars(user->ID);
  if (!cars) return writeError(w, cars.error());
  writeJSON(w, *cars);
}

void DriverViews::getDriverRoutes(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  auto route = driver_views_.GetDriverRoutes(r.pathValue("id"));
  if (!route) return writeError(w, route.error());
  writeJSON(w, *route);
}

void DriverViews::getDispDriverCreatedRoutes(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  // Lists by the ID of the current user, so a caller cannot choose another user's routes through
  // the path or query.
  auto routes = driver_views_.GetRoutesByUser(user->ID);
  if (!routes) return writeError(w, routes.error());
  writeJSON(w, *routes);
}

void DriverViews::updateDriverRoute(http::ResponseWriter& w, http::Request& r) {
  // Uses the plain decodeBody and checks the bounds itself below, since prices are left out of
  // that check; updateLoaded leaves its bounds to decodeBoundedBody.
  auto update = decodeBody<domain::DriverRouteUpdate>(w, r);
  if (!update) return;
  // The prices are judged against the stored route (PrepareDriverRouteUpdate).
  if (!domain::NumbersInBoundsBesidesPrices(*update)) return refuseUnbounded(w);
  // Third gate before the write: an unreadable body or a number out of bounds has already ended
  // the request by now.
  if (!permitted(access_, w, r, domain::PermissionUpdateRoutes)) return;
  // `stored` tells success from failure and its value is not read, hence the null answer.
  if (auto stored = driver_views_.UpdateDriverRouteWithStatuses(*update); !stored) return writeError(w, stored.error());
  ddvapi::writeNull(w);
}

// Follows the same path as updateDriverRoute without a bounds step between decode and permission.
void DriverViews::updateDriverRouteTrailer(http::ResponseWriter& w, http::Request& r) {
  auto update = decodeBody<domain::DriverRouteTrailerUpdate>(w, r);
  if (!update) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateRoutes)) return;
  if (auto stored = driver_views_.UpdateDriverRouteTrailer(*update); !stored) return writeError(w, stored.error());
  ddvapi::writeNull(w);
}

void DriverViews::updateLoaded(http::ResponseWriter& w, http::Request& r) {
  auto update = decodeBoundedBody<domain::AmountLoadedUpdate>(w, r);
  if (!update) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateRoutes)) return;
  auto line = driver_views_.UpdateLoaded(*update);
  if (!line) return writeError(w, line.error());
  // Unlike the two route updates above, this one answers with the line that the update returned.
  writeJSON(w, *line);
}

// Runs in the order body, permission, user. The user is needed last, as an argument of the create,
// so a refused request does not load one.
void DriverViews::createRouteFeedbackInvoice(http::ResponseWriter& w, http::Request& r) {
  auto route = decodeBoundedBody<domain::Route>(w, r);
  if (!route) return;
  if (!permitted(access_, w, r, domain::PermissionCreateRouteCargoFeedback)) return;
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  // The decoded route is moved into the call and must not be read afterwards; the answer is built
  // from `created`.
  auto created = driver_views_.CreateRouteFeedbackInvoice(std::move(*route), *user);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void DriverViews::deleteRouteFeedbackInvoice(http::ResponseWriter& w, http::Request& r) {
  // Logged ahead of the permission check, so a refused delete leaves this line too.
  vdlog::plain::Println("deleteRoute ");
  if (!permitted(access_, w, r, domain::PermissionUpdateRouteCargoFeedback)) return;
  // A failure is both logged and answered with the same error, which the other handlers here only
  // answer.
  if (auto deleted = driver_views_.DeleteRouteFromFeedback(r.pathValue("id")); !deleted) {
    vdlog::plain::Println(deleted.error().message);
    return writeError(w, deleted.error());
  }
  writeEmpty(w);
}

void DriverViews::addCertsToRouteFeedback(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionUpdateRoutes)) return;
  // Copied into a string of its own because two calls below need the same id.
  const std::string cargo_id(r.pathValue("id"));
  // Must stay ahead of the refresh. An error from this check ends the request with the
  // certificates untouched; in the other order they would be refreshed before the route was known
  // to be open.
  if (auto open = route_patch_.CargoRouteOpen(cargo_id); !open) return writeError(w, open.error());
  if (auto refreshed = driver_views_.RefreshCargoCertificates(cargo_id); !refreshed)
    return writeError(w, refreshed.error());
  writeEmpty(w);
}

// The strings match the method names, and a handler left out here gets no binding from this class.
void DriverViews::bind(Bindings& b) {
  b.add("getCarDrivers", *this, &DriverViews::getCarDrivers);
  b.add("getDriverCars", *this, &DriverViews::getDriverCars);
  b.add("getDriverRoutes", *this, &DriverViews::getDriverRoutes);
  b.add("getDispDriverCreatedRoutes", *this, &DriverViews::getDispDriverCreatedRoutes);
  b.add("updateDriverRoute", *this, &DriverViews::updateDriverRoute);
  b.add("updateDriverRouteTrailer", *this, &DriverViews::updateDriverRouteTrailer);
  b.add("updateLoaded", *this, &DriverViews::updateLoaded);
  b.add("createRouteFeedbackInvoice", *this, &DriverViews::createRouteFeedbackInvoice);
  b.add("deleteRouteFeedbackInvoice", *this, &DriverViews::deleteRouteFeedbackInvoice);
  b.add("addCertsToRouteFeedback", *this, &DriverViews::addCertsToRouteFeedback);
}

}  // namespace vd::api
