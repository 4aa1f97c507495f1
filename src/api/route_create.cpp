// Route creation, the waypoint availability of a route and the public price
// calculator.

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "domain/routes.hpp"

namespace vd::api {

void API::createRoute(http::ResponseWriter& w, http::Request& r) {
  auto route = decodeBody<domain::Route>(w, r);
  if (!route) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateRoutes)) return;
  if (auto cargo = app.CheckRouteCargo(*route); !cargo) return writeError(w, cargo.error());
  auto home = app.RouteCreationHome();
  if (!home) return writeError(w, home.error());
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto created = app.CreateRoute(std::move(*route), *home, *user);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getRouteWaypointAvailability(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewRoutes)) return;
  auto user = currentUser(app.auth, w, r);
  if (!user) return;
  auto points = app.RouteWaypointAvailability(r.pathValue("id"), *user);
  if (!points) return writeError(w, points.error());
  writeJSON(w, *points);
}

void API::getPublicCalculatorData(http::ResponseWriter& w, http::Request&) {
  auto data = app.GetPublicCalculatorData();
  if (!data) return writeError(w, data.error());
  writeJSON(w, *data);
}

}  // namespace vd::api
