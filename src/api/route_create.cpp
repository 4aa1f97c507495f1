// Route creation, the waypoint availability of a route and the public price
// calculator.

#include "api/routes.hpp"

#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/routes.hpp"
#include "domain/permissions.hpp"
#include "domain/routes.hpp"

namespace vd::api {

// A member of Routes like those in api/routes.cpp, whose bind registers it. The body is decoded
// first, then the permission is checked.
void Routes::createRoute(http::ResponseWriter& w, http::Request& r) {
  auto route = decodeBoundedBody<domain::Route>(w, r);
  if (!route) return;
  if (!permitted(access_, w, r, domain::PermissionCreateRoutes)) return;
  // Reads the route, so it has to run before CreateRoute, which takes the route by move. A cargo
  // error also ends the request before the home and the user are looked up.
  if (auto cargo = routes_.CheckRouteCargo(*route); !cargo) return writeError(w, cargo.error());
  auto home = routes_.RouteCreationHome();
  if (!home) return writeError(w, home.error());
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  // Takes the home found above and the whole user, not only the ID as the draft does.
  auto created = routes_.CreateRoute(std::move(*route), *home, *user);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Routes::getRouteWaypointAvailability(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  // Uses currentUser, not currentUserOr400 as createRoute does, so a missing user is answered in
  // that helper's own way.
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  auto points = routes_.RouteWaypointAvailability(r.pathValue("id"), *user);
  if (!points) return writeError(w, points.error());
  writeJSON(w, *points);
}

// Asks for neither a user nor a permission. The request parameter is unnamed because nothing is
// read from it, so no query or header can change what is asked for.
void Routes::getPublicCalculatorData(http::ResponseWriter& w, http::Request&) {
  auto data = routes_.GetPublicCalculatorData();
  if (!data) return writeError(w, data.error());
  writeJSON(w, *data);
}

}  // namespace vd::api
