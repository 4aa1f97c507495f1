// Route patching, cargo dates, route deletion and added cargo.

#include <string>

#include "api/route_patch.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/route_patch.hpp"
#include "domain/permissions.hpp"
#include "domain/routes.hpp"
#include "platform/http/request.hpp"
#include "platform/json/fields.hpp"

namespace vd::api {

namespace detail_route_patch_api {

// Carries no date, only the cargo: a client can ask for the date to be set but cannot choose it.
struct CargoDateRequest {
  std::string CargoID;

  static constexpr auto fields() { return vd::json::FieldList{json::field("CargoID", &CargoDateRequest::CargoID)}; }
};

}  // namespace detail_route_patch_api

namespace drpapi = detail_route_patch_api;

// Decodes with the plain decodeBody and then checks the numbers separately, because the bounds
// check has to leave the prices out. The permission and the user follow, and only then is the
// stored route touched.
void RoutePatch::patchRoute(http::ResponseWriter& w, http::Request& r) {
  vdlog::plain::Println("patchRoute");
  auto route = decodeBody<domain::Route>(w, r);
  if (!route) return;
  // The prices are judged against the stored route (PrepareRoutePatch).
  if (!domain::NumbersInBoundsBesidesPrices(*route)) return refuseUnbounded(w);
  if (!permitted(access_, w, r, domain::PermissionUpdateRoutes)) return;
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  // The route is moved in, so the reply is made from the returned value and not from the request's
  // body.
  auto patched = route_patch_.PatchRouteWithWithdrawals(std::move(*route), *user);
  if (!patched) return writeError(w, patched.error());
  writeJSON(w, *patched);
}

void RoutePatch::setRouteCargoDate(http::ResponseWriter& w, http::Request& r) {
  // Checked before the body is decoded, the other way round from patchRoute.
  if (!permitted(access_, w, r, domain::PermissionUpdateRoutes)) return;
  auto body = decodeBody<drpapi::CargoDateRequest>(w, r);
  if (!body) return;
  // The order matters: an error from CargoRouteOpen ends the request before SetRouteCargoDate is
  // called, so the date is left alone.
  if (auto open = route_patch_.CargoRouteOpen(body->CargoID); !open) return writeError(w, open.error());
  if (auto set = route_patch_.SetRouteCargoDate(body->CargoID); !set) return writeError(w, set.error());
  writeEmpty(w);
}

void RoutePatch::deleteRoute(http::ResponseWriter& w, http::Request& r) {
  vdlog::plain::Println("deleteRoute ");
  if (!permitted(access_, w, r, domain::PermissionDeleteRoutes)) return;
  // The path names the route and no body is read; a success has nothing to report, hence the empty
  // reply.
  if (auto deleted = route_patch_.DeleteRouteWithWithdrawals(r.pathValue("id")); !deleted)
    return writeError(w, deleted.error());
  writeEmpty(w);
}

void RoutePatch::createRouteCargo(http::ResponseWriter& w, http::Request& r) {
  auto cargo = decodeBody<domain::RouteCargo>(w, r);
  if (!cargo) return;
  // Adding cargo to a route is checked under the permission to create routes, not the one to
  // update them that patchRoute asks for.
  if (!permitted(access_, w, r, domain::PermissionCreateRoutes)) return;
  auto created = route_patch_.CreateRouteCargo(*cargo);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

// Each name must be spelled as in the route table; a row left without its handler is served by
// notImplemented.
void RoutePatch::bind(Bindings& b) {
  b.add("patchRoute", *this, &RoutePatch::patchRoute);
  b.add("setRouteCargoDate", *this, &RoutePatch::setRouteCargoDate);
  b.add("deleteRoute", *this, &RoutePatch::deleteRoute);
  b.add("createRouteCargo", *this, &RoutePatch::createRouteCargo);
}

}  // namespace vd::api
