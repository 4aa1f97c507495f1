// Route patching, cargo dates, route deletion and added cargo.

#include <string>
#include <tuple>
#include <vector>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/feedback.hpp"
#include "domain/permissions.hpp"
#include "domain/routes.hpp"
#include "platform/json/fields.hpp"

namespace vd::api {

namespace detail_route_patch_api {

struct CargoDateRequest {
  std::string CargoID;

  static constexpr auto fields() { return vd::json::FieldList{json::field("CargoID", &CargoDateRequest::CargoID)}; }
};

// Withdraws the documents of every cargo in turn; the first failure ends
// the request with its answer. Withdrawals already made stay made.
bool withdrawAll(API& api, http::ResponseWriter& w, const std::vector<app::App::CargoWithdrawal>& withdrawals) {
  for (const app::App::CargoWithdrawal& each : withdrawals) {
    if (api.withdrawCargoDocuments(w, each.cargo, each.feedback)) continue;
    vdlog::plain::Println("withdrawing the documents of cargo", each.cargo.ID, "failed");
    if (!w.wroteHeader()) writeError(w, kBadRequest, 400);
    return false;
  }
  return true;
}

}  // namespace detail_route_patch_api

namespace drpapi = detail_route_patch_api;

void API::patchRoute(http::ResponseWriter& w, http::Request& r) {
  vdlog::plain::Println("patchRoute");
  auto route = decodeBody<domain::Route>(w, r);
  if (!route) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateRoutes)) return;
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto plan = app.PrepareRoutePatch(std::move(*route), *user);
  if (!plan) return writeError(w, plan.error());
  if (!drpapi::withdrawAll(*this, w, plan->withdrawals)) return;
  auto patched = app.PatchRoute(*plan);
  if (!patched) return writeError(w, patched.error());
  writeJSON(w, *patched);
}

void API::setRouteCargoDate(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionUpdateRoutes)) return;
  auto body = decodeBody<drpapi::CargoDateRequest>(w, r);
  if (!body) return;
  if (auto open = app.CargoRouteOpen(body->CargoID); !open) return writeError(w, open.error());
  if (auto set = app.SetRouteCargoDate(body->CargoID); !set) return writeError(w, set.error());
  writeEmpty(w);
}

void API::deleteRoute(http::ResponseWriter& w, http::Request& r) {
  vdlog::plain::Println("deleteRoute ");
  if (!permitted(app.access, w, r, domain::PermissionDeleteRoutes)) return;
  const std::string id(r.pathValue("id"));
  auto withdrawals = app.PrepareRouteDeletion(id);
  if (!withdrawals) return writeError(w, withdrawals.error());
  if (!drpapi::withdrawAll(*this, w, *withdrawals)) return;
  if (auto deleted = app.DeleteRoute(id); !deleted) return writeError(w, deleted.error());
  writeEmpty(w);
}

void API::createRouteCargo(http::ResponseWriter& w, http::Request& r) {
  auto cargo = decodeBody<domain::RouteCargo>(w, r);
  if (!cargo) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateRoutes)) return;
  auto created = app.CreateRouteCargo(*cargo);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

// The ShipmentStatus first, then the DeliveryInstruction with its messages,
// each withdrawn only where the feedback holds its id.
bool API::withdrawCargoDocuments(http::ResponseWriter& w, const domain::RouteCargo& cargo,
                                 const domain::FeedbackRoute& feedback) {
  if (!feedback.PfID.empty()) {
    if (auto sent = app.papinet.generateShipmentStatus("Cancelled", "", cargo.ID); !sent) {
      if (sent.error().answer) writeError(w, *sent.error().answer);
      vdlog::plain::Println(sent.error().cause);
      return false;
    }
  }
  if (feedback.TduID.empty()) return true;
  auto sent = app.delivery.generateDeliveryInstruction("Cancelled", cargo.InvoiceNR, cargo.ID);
  if (!sent) {
    if (sent.error().answer) writeError(w, *sent.error().answer);
    vdlog::plain::Println(sent.error().cause);
  }
  return sent.has_value();
}

void addRoutePatchBindings(BindingMap& m) {
  m["patchRoute"] = &API::patchRoute;
  m["setRouteCargoDate"] = &API::setRouteCargoDate;
  m["deleteRoute"] = &API::deleteRoute;
  m["createRouteCargo"] = &API::createRouteCargo;
}

}  // namespace vd::api
