// Destinations, their clients and the clients' certificates.

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_destinations_api {

// The body of an attach: the client's id.
struct ClientRef {
  std::string Client;
  static constexpr auto fields() { return vd::json::FieldList{json::field("Client", &ClientRef::Client)}; }
};

// The body of a certificate replacement.
struct CertificateSet {
  std::vector<domain::Certificate> CertNumbers;
  std::string DestinationClientID;
  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("certNumbers", &CertificateSet::CertNumbers),
        json::field("destinationClientID", &CertificateSet::DestinationClientID),
    };
  }
};

constexpr SourcePermission kDestinationClientPages[] = {
    {"routes", &domain::PermissionViewRoutes},
    {"new-route", &domain::PermissionViewRoutes},
    {"copy-route", &domain::PermissionViewRoutes},
    {"routes-data", &domain::PermissionViewRoutes},
    {"update-route", &domain::PermissionViewRoutes},
    {"route-feedback", &domain::PermissionViewRouteCargoFeedback},
};

constexpr SourcePermission kClientDestinationPages[] = {
    {"customers-contracts-details", &domain::PermissionViewClientSpecifications},
};

}  // namespace detail_destinations_api

namespace dds = detail_destinations_api;

// ---- Destinations ------------------------------------------------------------------------

void API::createDestination(http::ResponseWriter& w, http::Request& r) {
  auto destination = decodeBody<domain::Destination>(w, r);
  if (!destination) return;
  if (!permitted(app, w, r, domain::PermissionCreateDestination)) return;
  auto created = app.CreateDestination(*destination);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getDestinations(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewDestination)) return;
  auto destinations = app.GetDestinations();
  if (!destinations) return writeError(w, destinations.error());
  writeJSON(w, *destinations);
}

void API::updateDestination(http::ResponseWriter& w, http::Request& r) {
  auto destination = decodeBody<domain::Destination>(w, r);
  if (!destination) return;
  if (!permitted(app, w, r, domain::PermissionUpdateDestination)) return;
  auto updated = app.UpdateDestination(*destination);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteDestination(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionDeleteDestination)) return;
  if (auto done = app.DeleteDestination(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void API::getDestinationsByID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewDestination)) return;
  auto destination = app.GetDestination(r.pathValue("id"), r.query("source"));
  if (!destination) return writeError(w, destination.error());
  writeJSON(w, *destination);
}

void API::getDestinationsByClientID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r,
                 permissionBySource(r.query("source"), dds::kClientDestinationPages,
                                    domain::PermissionViewDestination))) {
    return;
  }
  auto destinations = app.GetDestinationsOfClient(r.pathValue("id"));
  if (!destinations) return writeError(w, destinations.error());
  writeJSON(w, *destinations);
}

// ---- Destination clients -----------------------------------------------------------------

void API::addDestinationClients(http::ResponseWriter& w, http::Request& r) {
  auto ref = decodeBody<dds::ClientRef>(w, r);
  if (!ref) return;
  if (!permitted(app, w, r, domain::PermissionCreateDestinationClients)) return;
  auto client = app.AddDestinationClient(r.pathValue("id"), ref->Client);
  if (!client) return writeError(w, client.error());
  writeJSON(w, *client);
}

void API::deleteDestinationClient(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionDeleteDestinationClients)) return;
  if (auto done = app.DeleteDestinationClient(r.pathValue("id"), r.pathValue("cid")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void API::getDestinationClient(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewDestinationClients)) return;
  auto user = currentUserOr400(app, w, r);
  if (!user) return;
  auto row = app.GetDestinationClient(*user, r.pathValue("id"), r.pathValue("cid"), r.pathValue("type"));
  if (!row) return writeError(w, row.error());
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *row);
}

void API::updateWarehouse(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionUpdateDestination)) return;
  auto row = decodeBody<domain::DestinationClient>(w, r);
  if (!row) return;
  if (auto done = app.UpdateWarehouse(*row); !done) return writeError(w, done.error());
  writeJsonText(w, std::string_view("null"));
}

void API::updateDestinationCertificates(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionUpdateDestination)) return;
  dds::CertificateSet set;
  if (auto decoded = json::decode(r.body(), set); !decoded) {
    vdlog::plain::Println("Error decoding request body:", decoded.error());
    return writeError(w, "Bad Request", 400);
  }
  if (auto done = app.UpdateDestinationCertificates(set.CertNumbers, set.DestinationClientID); !done) {
    return writeError(w, done.error());
  }
  w.headers().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(200);
  w.write("Destination certificates updated successfully");
}

void API::getDestinationsClientContracts(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewDestinationClients)) return;
  auto contracts = app.GetDestinationClientContracts(r.pathValue("id"), r.pathValue("cid"));
  if (!contracts) return writeError(w, contracts.error());
  writeJSON(w, *contracts);
}

// ---- Clients of a destination -------------------------------------------------------------

std::expected<void, app::AppError> API::pullDestinationClients(std::string_view destination_id) {
  // Server ids of the answers that decoded but could not all be stored.
  std::set<std::string, std::less<>> unstored;
  auto outcomes = pullFromPeers(
      "api/federation/destinations/" + PathSegment(destination_id) + "/clients",
      [&](const PeerAnswer& a) -> std::expected<void, std::string> {
        domain::DestinationClientsAnswer answer;
        if (auto decoded = json::decode(a.response.Response, answer); !decoded) return std::unexpected(decoded.error());
        adoptPeerRows(answer.DestinationClients, a);
        auto stored = app.StoreDestinationClientsAnswer(answer);
        if (!stored) unstored.insert(a.response.Server.ID);
        return stored;
      });
  if (!outcomes) {
    vdlog::plain::Println(outcomes.error().message);
    return std::unexpected(app::AppError{std::string(kBadRequest), 400});
  }
  for (const auto& outcome : *outcomes) {
    if (outcome.state != PullOutcome::State::Failed || unstored.contains(outcome.Server.ID)) continue;
    vdlog::plain::Printf("Failed to parse response data: %v", outcome.error);
    return std::unexpected(app::AppError{"Failed to parse response data", 500});
  }
  return {};
}

void API::getDestinationClients(http::ResponseWriter& w, http::Request& r) {
  if (!permittedBySource(app, w, r, "getDestinationClients", dds::kDestinationClientPages,
                         domain::PermissionViewDestinationClients)) {
    return;
  }
  const std::string id(r.pathValue("id"));
  auto own = app.GetOwnDestinationClients(id);
  if (!own) return writeError(w, own.error());
  if (auto pulled = pullDestinationClients(id); !pulled) return writeError(w, pulled.error());
  auto all = app.WithPartnerDestinationClients(id, std::move(*own));
  if (!all) return writeError(w, all.error());
  writeJSON(w, *all);
}

// ---- Warehouses ------------------------------------------------------------------------

namespace detail_destinations_api {

// The permission check of the warehouse reads, which also log a refusal.
bool permittedAndLogged(app::App& a, http::ResponseWriter& w, const http::Request& r,
                        const domain::SystemPermission& permission) {
  auto ok = a.SessionHasPermission(r, permission);
  if (ok) return true;
  writeError(w, ok.error());
  vdlog::plain::Println("Permission error:", ok.error().message);
  return false;
}

}  // namespace detail_destinations_api

void API::getWarehouseClientList(http::ResponseWriter& w, http::Request& r) {
  if (!dds::permittedAndLogged(app, w, r, domain::PermissionViewRoutes)) return;
  const std::string id(r.pathValue("id"));
  bool own = false;
  auto rows = app.GetWarehouseClientList(id, own);
  if (!rows) return writeError(w, rows.error());
  if (!own) {
    if (auto pulled = pullDestinationClients(id); !pulled) return writeError(w, pulled.error());
    rows = app.GetSharedWarehouseClientList(id);
    if (!rows) return writeError(w, rows.error());
  }
  writeJSON(w, *rows);
}

void API::getWarehouseDestinationIDs(http::ResponseWriter& w, http::Request& r) {
  if (!dds::permittedAndLogged(app, w, r, domain::PermissionViewRates)) return;
  auto ids = app.GetWarehouseDestinationIDs();
  if (!ids) return writeError(w, ids.error());
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *ids);
}

void addDestinationsBindings(BindingMap& m) {
  m["getWarehouseClientList"] = &API::getWarehouseClientList;
  m["getWarehouseDestinationIDs"] = &API::getWarehouseDestinationIDs;
  m["getDestinationClients"] = &API::getDestinationClients;
  m["createDestination"] = &API::createDestination;
  m["getDestinations"] = &API::getDestinations;
  m["updateDestination"] = &API::updateDestination;
  m["deleteDestination"] = &API::deleteDestination;
  m["getDestinationsByID"] = &API::getDestinationsByID;
  m["getDestinationsByClientID"] = &API::getDestinationsByClientID;
  m["addDestinationClients"] = &API::addDestinationClients;
  m["deleteDestinationClient"] = &API::deleteDestinationClient;
  m["getDestinationClient"] = &API::getDestinationClient;
  m["updateWarehouse"] = &API::updateWarehouse;
  m["updateDestinationCertificates"] = &API::updateDestinationCertificates;
  m["getDestinationsClientContracts"] = &API::getDestinationsClientContracts;
}

}  // namespace vd::api
