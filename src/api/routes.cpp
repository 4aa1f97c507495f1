// Route drafts and route reads.

#include <optional>
#include <vector>

#include "api/routes.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/routes.hpp"
#include "domain/feedback.hpp"
#include "domain/permissions.hpp"
#include "domain/routes.hpp"

namespace vd::api {

namespace detail_routes_api {

// The feedback screens read routes under the feedback permission; every
// other screen under `view_routes`.
constexpr SourcePermission kRouteReadSources[] = {
    {"route-feedback", &domain::PermissionViewRouteCargoFeedback},
};

}  // namespace detail_routes_api

// The permission is checked before the body is decoded, the opposite of createRoute, so a caller
// without it learns nothing about its body.
void Routes::createRouteDraft(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionCreateRoutes)) return;
  auto route = decodeBoundedBody<domain::Route>(w, r);
  if (!route) return;
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  // A draft needs only the user's ID, and none of the cargo check or home look-up that createRoute
  // makes first.
  auto saved = routes_.SaveRouteDraft(*route, user->ID);
  if (!saved) {
    vdlog::plain::Println("createRouteDraft:", saved.error().message);
    return writeError(w, saved.error());
  }
  // Set ahead of writeJSON, because a header added after the body has started comes too late.
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *saved);
}

void Routes::getRouteByID(http::ResponseWriter& w, http::Request& r) {
  // source=route-feedback is checked against PermissionViewRouteCargoFeedback, and a source not in
  // the table against PermissionViewRoutes.
  if (!permittedBySource(access_, w, r, "getRouteByID", detail_routes_api::kRouteReadSources,
                         domain::PermissionViewRoutes)) {
    return;
  }
  auto route = routes_.GetRouteByID(r.pathValue("id"));
  if (!route) return writeError(w, route.error());
  writeJSON(w, *route);
}

void Routes::getFederationRouteByID(http::ResponseWriter& w, http::Request& r) {
  // The feedback permission is fixed here: the source in the query plays no part, unlike in
  // getRouteByID.
  if (!permitted(access_, w, r, domain::PermissionViewRouteCargoFeedback)) return;
  auto route = routes_.GetFederationRouteByID(r.pathValue("id"));
  if (!route) return writeError(w, route.error());
  writeJSON(w, *route);
}

void Routes::getRouteAssortment(http::ResponseWriter& w, http::Request& r) {
  // Picks the permission in one step and checks it in the next, by the same table as getRouteByID:
  // source=route-feedback gives the feedback permission, an empty source PermissionViewRoutes.
  const auto& permission =
      permissionBySource(r.query("source"), detail_routes_api::kRouteReadSources, domain::PermissionViewRoutes);
  if (!permitted(access_, w, r, permission)) return;
  auto lines = routes_.GetRouteAssortment(r.pathValue("id"));
  if (!lines) return writeError(w, lines.error());
  // A cargo without live lines answers null.
  std::optional<std::vector<domain::FeedbackAssortment>> answer;
  // Left without a value, the optional is written as null; otherwise the lines are moved into it
  // and lines must not be read again.
  if (!lines->empty()) answer = std::move(*lines);
  writeJSON(w, answer);
}

// Registers the whole class, including createRoute, getRouteWaypointAvailability and
// getPublicCalculatorData, which are defined in api/route_create.cpp. A handler added there needs
// its line here, under the name in the route table.
void Routes::bind(Bindings& b) {
  b.add("createRouteDraft", *this, &Routes::createRouteDraft);
  b.add("getRouteByID", *this, &Routes::getRouteByID);
  b.add("getFederationRouteByID", *this, &Routes::getFederationRouteByID);
  b.add("getRouteAssortment", *this, &Routes::getRouteAssortment);
  b.add("createRoute", *this, &Routes::createRoute);
  b.add("getRouteWaypointAvailability", *this, &Routes::getRouteWaypointAvailability);
  b.add("getPublicCalculatorData", *this, &Routes::getPublicCalculatorData);
}

}  // namespace vd::api
