// The ShipmentStatus of a cargo: the document, its sending, its endpoint and
// the driver's completion trigger.

#include <chrono>
#include <ctime>
#include <string>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "api/papinet_replies.hpp"
#include "app/app.hpp"
#include "app/papinet_frame.hpp"
#include "app/shipment_status.hpp"
#include "domain/papinet.hpp"
#include "domain/permissions.hpp"
#include "domain/routes.hpp"
#include "platform/json/fields.hpp"

namespace vd::api {

namespace detail_shipment_status {

struct Request {
  std::string Destination;
  std::string Route_cargo_id;
  std::string Status;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Destination", &Request::Destination),
                               json::field("Route_cargo_id", &Request::Route_cargo_id),
                               json::field("Status", &Request::Status)};
  }
};

}  // namespace detail_shipment_status

namespace dss = detail_shipment_status;

std::expected<void, std::string> API::generateShipmentStatus(http::ResponseWriter& w, std::string_view status,
                                                             std::string_view /*req_destination*/,
                                                             std::string_view route_cargo_id) {
  using vdlog::plain::Println;
  Println("createShipmentStatus");
  app::ShipmentStatusValues v;
  v.status = std::string(status);
  v.now = app::papinet::Local(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));

  auto held = app.Store.Routes->LockCargoDocuments(route_cargo_id);
  if (!held) return papinetBadRequest(w, "Error locking cargo documents:", held.error().message);

  domain::PapinetParties p;
  if (auto own = resolveOwnParties(w, p); !own) return own;
  v.own_global_id = p.own_org.Global_ID;

  auto cargo = app.Store.Routes->GetRouteCargoByID(route_cargo_id);
  if (!cargo) return papinetBadRequest(w, "Error getting route cargo:", cargo.error().message);
  v.year = app::papinet::Local(static_cast<std::time_t>(cargo->Date)).year;
  v.waybill = cargo->InvoiceNR;

  // The store keeps the first PF id; a second "Original" would leave at the
  // service a document whose id is lost here.
  if (status == "Original") {
    auto stored = app.Store.Routes->GetCargoPfID(cargo->ID);
    if (!stored) return papinetBadRequest(w, "Error getting feedback:", stored.error().message);
    if (!stored->empty()) {
      return papinetBadRequest(w, "", "pf_id already set for cargo_id " + cargo->ID + "; not overwriting");
    }
  }

  if (auto destination = resolveDestination(w, *cargo, p); !destination) return destination;
  Println("local", p.local ? "true" : "false");
  Println("cargo id", cargo->RouteID);
  auto route = app.Store.Routes->GetRouteByID(cargo->RouteID);
  if (!route) return papinetBadRequest(w, "Error getting route:", route.error().message);
  v.route4 = app::papinet::Route4(route->Number);

  auto token = app.Store.Administration->GetKpdcToken();
  if (!token) return papinetBadRequest(w, "Error getting token:", token.error().message);

  if (auto customer = resolveCustomer(w, *cargo, p, false); !customer) return customer;
  v.customer_global_id = p.customer.Global_ID;

  auto groups = assortmentCodeGroups(w, *cargo, p.local);
  if (!groups) return std::unexpected(groups.error());
  auto matrix = contractMatrix(w, p, *groups);
  if (!matrix) return std::unexpected(matrix.error());
  v.matrix = std::move(*matrix);

  auto supplier = originParty(w, *cargo, p);
  if (!supplier) return std::unexpected(supplier.error());
  v.supplier_party = std::move(*supplier);

  auto pf_id = app.kpdc.CreateShipmentStatus(token->Token, app::ShipmentStatusDocument(v));
  if (!pf_id) {
    Println("Error creating PF:", pf_id.error());
    writeError(w, pf_id.error(), 403);
    return std::unexpected(pf_id.error());
  }
  if (status == "Original") {
    if (auto stored = app.Store.Routes->PatchPfInRoutesFeedback(cargo->ID, *pf_id); !stored)
      return papinetBadRequest(w, "", stored.error().message);
  } else if (status == "Cancelled") {
    if (auto cleared = app.Store.Routes->ClearPfFromRoutesFeedback(cargo->ID); !cleared)
      return papinetBadRequest(w, "", cleared.error().message);
  }
  return {};
}

// An origin of another federation than the destination's peer: its owner's
// KPDC organisation, found as for a peer's destination.
std::expected<std::string, std::string> API::originOwner(http::ResponseWriter& w, const domain::PapinetParties& p,
                                                         std::string_view federation_id) {
  if (federation_id.empty() || federation_id == p.own_federation_id) return p.own_org.Global_ID;
  if (!p.local) return p.peer_org.Global_ID;
  auto org = peerOrganisation(w, federation_id, true);
  if (!org) return std::unexpected(org.error());
  return org->Global_ID;
}

std::expected<std::string, std::string> API::originParty(http::ResponseWriter& w, const domain::RouteCargo& cargo,
                                                         const domain::PapinetParties& p) {
  if (!cargo.LogyardID.empty() && cargo.LogyardID != "warehouse") {
    auto logyard = p.local ? app.Store.Sources->GetLogyardByID(cargo.LogyardID)
                           : app.Store.Sources->GetSharedLogyardByID(cargo.LogyardID, p.own_federation_id);
    if (!logyard) return papinetBadRequest(w, p.local ? "GetLogyardByID: " : "GetSharedLogyardByID: ",
                                         logyard.error().message);
    auto source = app.Store.Sources->GetSourceByID(logyard->SourceID);
    if (!source) return papinetBadRequest(w, "Error getting source by id:", source.error().message);
    return originOwner(w, p, source->FederationID);
  }
  if (!cargo.WarehouseID.empty()) {
    if (app.Store.Destinations->GetDestinationByID(cargo.WarehouseID)) return p.own_org.Global_ID;
    auto shared = app.Store.Destinations->GetSharedDestinationByID(cargo.WarehouseID);
    if (!shared) return papinetBadRequest(w, "Error getting shared destinatnon by id:", shared.error().message);
    return originOwner(w, p, shared->FederationID);
  }
  return std::string();
}

void API::createShipmentStatus(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionUpdateRoutes)) return;
  auto body = decodeBody<dss::Request>(w, r);
  if (!body) return;
  if (auto sent = generateShipmentStatus(w, body->Status, body->Destination, body->Route_cargo_id); !sent) {
    vdlog::plain::Println(sent.error());
    writeError(w, kBadRequest, 400);
    return;
  }
  if (!w.wroteHeader()) writeEmpty(w);
}

void addPapinetBindings(BindingMap& m) { m["createShipmentStatus"] = &API::createShipmentStatus; }

}  // namespace vd::api
