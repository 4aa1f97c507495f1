// Route drafts and route reads.

#include <optional>
#include <vector>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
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

void API::createRouteDraft(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionCreateRoutes)) return;
  auto route = decodeBody<domain::Route>(w, r);
  if (!route) return;
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto saved = app.SaveRouteDraft(*route, user->ID);
  if (!saved) {
    vdlog::plain::Println("createRouteDraft:", saved.error().message);
    return writeError(w, saved.error());
  }
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *saved);
}

void API::getRouteByID(http::ResponseWriter& w, http::Request& r) {
  if (!permittedBySource(app.access, w, r, "getRouteByID", detail_routes_api::kRouteReadSources,
                         domain::PermissionViewRoutes)) {
    return;
  }
  auto route = app.GetRouteByID(r.pathValue("id"));
  if (!route) return writeError(w, route.error());
  writeJSON(w, *route);
}

void API::getFederationRouteByID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewRouteCargoFeedback)) return;
  auto route = app.GetFederationRouteByID(r.pathValue("id"));
  if (!route) return writeError(w, route.error());
  writeJSON(w, *route);
}

void API::getRouteAssortment(http::ResponseWriter& w, http::Request& r) {
  const auto& permission =
      permissionBySource(r.query("source"), detail_routes_api::kRouteReadSources, domain::PermissionViewRoutes);
  if (!permitted(app.access, w, r, permission)) return;
  auto lines = app.GetRouteAssortment(r.pathValue("id"));
  if (!lines) return writeError(w, lines.error());
  // A cargo without live lines answers null.
  std::optional<std::vector<domain::FeedbackAssortment>> answer;
  if (!lines->empty()) answer = std::move(*lines);
  writeJSON(w, answer);
}

void addRoutesBindings(BindingMap& m) {
  m["createRouteDraft"] = &API::createRouteDraft;
  m["getRouteByID"] = &API::getRouteByID;
  m["getFederationRouteByID"] = &API::getFederationRouteByID;
  m["getRouteAssortment"] = &API::getRouteAssortment;
  m["createRoute"] = &API::createRoute;
  m["getRouteWaypointAvailability"] = &API::getRouteWaypointAvailability;
  m["getPublicCalculatorData"] = &API::getPublicCalculatorData;
}

}  // namespace vd::api
