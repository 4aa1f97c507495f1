// Destinations, their clients and the clients' certificates.

#include "api/destinations.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/access.hpp"
#include "app/destinations.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_destinations_api {

// The body of an attach: the client's id.
struct ClientRef {
  // Must be sent under the key "Client" with a capital C, while the keys of CertificateSet start
  // in lower case. addDestinationClients takes the destination from the path, so the body carries
  // nothing else.
  std::string Client;
  static constexpr auto fields() { return vd::json::FieldList{json::field("Client", &ClientRef::Client)}; }
};

// The body of a certificate replacement.
struct CertificateSet {
  // Holds whole certificate records, although the name speaks of numbers. The list is handed on as
  // decoded, and the handler has no check of its own for an empty one.
  std::vector<domain::Certificate> CertNumbers;
  // Says whose certificates are replaced. The handler reads no path value, so the target comes
  // from this field alone.
  std::string DestinationClientID;
  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("certNumbers", &CertificateSet::CertNumbers),
        json::field("destinationClientID", &CertificateSet::DestinationClientID),
    };
  }
};

// Pairs a page's source name with the permission getDestinationClients asks for: "route-feedback"
// is paired with PermissionViewRouteCargoFeedback, "routes" with PermissionViewRoutes. The rows
// hold addresses of permissions, which a constexpr array accepts only for objects with static
// storage.
constexpr SourcePermission kDestinationClientPages[] = {
    {"routes", &domain::PermissionViewRoutes},       {"new-route", &domain::PermissionViewRoutes},
    {"copy-route", &domain::PermissionViewRoutes},   {"routes-data", &domain::PermissionViewRoutes},
    {"update-route", &domain::PermissionViewRoutes}, {"route-feedback", &domain::PermissionViewRouteCargoFeedback},
};

// The same kind of table for getDestinationsByClientID, with a single page that has a permission
// of its own.
constexpr SourcePermission kClientDestinationPages[] = {
    {"customers-contracts-details", &domain::PermissionViewClientSpecifications},
};

}  // namespace detail_destinations_api

namespace dds = detail_destinations_api;

// ---- Destinations ------------------------------------------------------------------------

void Destinations::createDestination(http::ResponseWriter& w, http::Request& r) {
  // Decoding comes first here, so a request with both a bad body and a missing permission ends at
  // the body and the permission is not looked at.
  auto destination = decodeBody<domain::Destination>(w, r);
  if (!destination) return;
  if (!permitted(access_, w, r, domain::PermissionCreateDestination)) return;
  auto created = destinations_.CreateDestination(*destination);
  // The return matters as much as the write: without it the next line would dereference a result
  // that holds an error.
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Destinations::getDestinations(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDestination)) return;
  auto destinations = destinations_.GetDestinations();
  if (!destinations) return writeError(w, destinations.error());
  writeJSON(w, *destinations);
}

// Reads no id from the path, so the record to change is known only from the decoded body.
void Destinations::updateDestination(http::ResponseWriter& w, http::Request& r) {
  auto destination = decodeBody<domain::Destination>(w, r);
  if (!destination) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateDestination)) return;
  auto updated = destinations_.UpdateDestination(*destination);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Destinations::deleteDestination(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteDestination)) return;
  // The result carries no record, so only its error is of interest and `done` lives no longer than
  // this statement. Success is answered with an empty reply.
  if (auto done = destinations_.DeleteDestination(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void Destinations::getDestinationsByID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDestination)) return;
  // The source query goes to the application layer together with the id and has no part in the
  // permission, unlike in getDestinationsByClientID.
  auto destination = destinations_.GetDestination(r.pathValue("id"), r.query("source"));
  if (!destination) return writeError(w, destination.error());
  writeJSON(w, *destination);
}

void Destinations::getDestinationsByClientID(http::ResponseWriter& w, http::Request& r) {
  // The permission is chosen first, from the source query, the page table and
  // PermissionViewDestination, and then checked like any other. For
  // source=customers-contracts-details the table names PermissionViewClientSpecifications.
  if (!permitted(
          access_, w, r,
          permissionBySource(r.query("source"), dds::kClientDestinationPages, domain::PermissionViewDestination))) {
    return;
  }
  // The path id names the client here, whereas in getDestinationsByID it names the destination.
  auto destinations = destinations_.GetDestinationsOfClient(r.pathValue("id"));
  if (!destinations) return writeError(w, destinations.error());
  writeJSON(w, *destinations);
}

// ---- Destination clients -----------------------------------------------------------------

void Destinations::addDestinationClients(http::ResponseWriter& w, http::Request& r) {
  auto ref = decodeBody<dds::ClientRef>(w, r);
  if (!ref) return;
  if (!permitted(access_, w, r, domain::PermissionCreateDestinationClients)) return;
  // The path value goes first and the client from the body second. The answer is the record this
  // call returns, not the body that came in.
  auto client = destinations_.AddDestinationClient(r.pathValue("id"), ref->Client);
  if (!client) return writeError(w, client.error());
  writeJSON(w, *client);
}

void Destinations::deleteDestinationClient(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteDestinationClients)) return;
  // Both path values have the same type, so keep "id" before "cid": the compiler may not notice a
  // swap.
  if (auto done = destinations_.DeleteDestinationClient(r.pathValue("id"), r.pathValue("cid")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void Destinations::getDestinationClient(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDestinationClients)) return;
  // The user is loaded after the permission check, because the lookup below takes the user as well
  // as the ids. When there is none the handler writes nothing more, as currentUserOr400 has dealt
  // with the answer.
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  auto row = destinations_.GetDestinationClient(*user, r.pathValue("id"), r.pathValue("cid"), r.pathValue("type"));
  if (!row) return writeError(w, row.error());
  // Set before writeJSON because headers go out ahead of the body.
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *row);
}

// Works on a destination client record but asks for the permission to update destinations. The
// permission comes before the decode, so a refused caller's body is not parsed.
void Destinations::updateWarehouse(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionUpdateDestination)) return;
  auto row = decodeBody<domain::DestinationClient>(w, r);
  if (!row) return;
  if (auto done = destinations_.UpdateWarehouse(*row); !done) return writeError(w, done.error());
  // The update returns no record, so the caller gets the JSON text null, which still parses as
  // JSON, where the deletes send an empty reply.
  writeJsonText(w, std::string_view("null"));
}

// Decodes the body by hand instead of through decodeBody: the decoder's message goes to the log,
// and the caller sees just "Bad Request" with status 400.
void Destinations::updateDestinationCertificates(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionUpdateDestination)) return;
  // Filled in place by the decode. After a failure it may be partly filled, so the error branch
  // has to return before it is used.
  dds::CertificateSet set;
  if (auto decoded = json::decode(r.body(), set); !decoded) {
    vdlog::plain::Println("Error decoding request body:", decoded.error());
    return writeError(w, "Bad Request", 400);
  }
  if (auto done = destinations_.UpdateDestinationCertificates(set.CertNumbers, set.DestinationClientID); !done) {
    return writeError(w, done.error());
  }
  // Keep the order of header, status and body, since HTTP sends them in that order. Success is
  // plain text here, not JSON, and the errors above go through writeError.
  w.headers().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(200);
  w.write("Destination certificates updated successfully");
}

void Destinations::getDestinationsClientContracts(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDestinationClients)) return;
  auto contracts = destinations_.GetDestinationClientContracts(r.pathValue("id"), r.pathValue("cid"));
  if (!contracts) return writeError(w, contracts.error());
  writeJSON(w, *contracts);
}

// ---- Clients of a destination -------------------------------------------------------------

void Destinations::getDestinationClients(http::ResponseWriter& w, http::Request& r) {
  // The text argument repeats the name under which bind registers this handler. On false the
  // refusal is already dealt with, so the handler just leaves.
  if (!permittedBySource(access_, w, r, "getDestinationClients", dds::kDestinationClientPages,
                         domain::PermissionViewDestinationClients)) {
    return;
  }
  auto all = destinations_.GetDestinationClientsWithPeers(r.pathValue("id"));
  if (!all) return writeError(w, all.error());
  writeJSON(w, *all);
}

// ---- Warehouses ------------------------------------------------------------------------

namespace detail_destinations_api {

// The permission check of the warehouse reads, which also log a refusal.
bool permittedAndLogged(app::Access& access, http::ResponseWriter& w, const http::Request& r,
                        const domain::SystemPermission& permission) {
  // The result is kept rather than tested in place because its error is needed twice, for the
  // answer and for the log. On true nothing has been written; on false the answer has been, so a
  // caller must return at once.
  auto ok = access.SessionHasPermission(r, permission);
  if (ok) return true;
  writeError(w, ok.error());
  vdlog::plain::Println("Permission error:", ok.error().message);
  return false;
}

}  // namespace detail_destinations_api

// Asks for the right to view routes, while getWarehouseDestinationIDs below asks for the right to
// view rates; neither uses a destination permission.
void Destinations::getWarehouseClientList(http::ResponseWriter& w, http::Request& r) {
  if (!dds::permittedAndLogged(access_, w, r, domain::PermissionViewRoutes)) return;
  auto rows = destinations_.GetWarehouseClientListWithPeers(r.pathValue("id"));
  if (!rows) return writeError(w, rows.error());
  writeJSON(w, *rows);
}

void Destinations::getWarehouseDestinationIDs(http::ResponseWriter& w, http::Request& r) {
  if (!dds::permittedAndLogged(access_, w, r, domain::PermissionViewRates)) return;
  // Takes nothing from the request, so the ids do not depend on a path or query value.
  auto ids = destinations_.GetWarehouseDestinationIDs();
  if (!ids) return writeError(w, ids.error());
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *ids);
}

// Registers each handler under its own method name. A new handler needs a line here besides its
// declaration and definition, and renaming a string changes the name the binding is found by.
void Destinations::bind(Bindings& b) {
  b.add("getWarehouseClientList", *this, &Destinations::getWarehouseClientList);
  b.add("getWarehouseDestinationIDs", *this, &Destinations::getWarehouseDestinationIDs);
  b.add("getDestinationClients", *this, &Destinations::getDestinationClients);
  b.add("createDestination", *this, &Destinations::createDestination);
  b.add("getDestinations", *this, &Destinations::getDestinations);
  b.add("updateDestination", *this, &Destinations::updateDestination);
  b.add("deleteDestination", *this, &Destinations::deleteDestination);
  b.add("getDestinationsByID", *this, &Destinations::getDestinationsByID);
  b.add("getDestinationsByClientID", *this, &Destinations::getDestinationsByClientID);
  b.add("addDestinationClients", *this, &Destinations::addDestinationClients);
  b.add("deleteDestinationClient", *this, &Destinations::deleteDestinationClient);
  b.add("getDestinationClient", *this, &Destinations::getDestinationClient);
  b.add("updateWarehouse", *this, &Destinations::updateWarehouse);
  b.add("updateDestinationCertificates", *this, &Destinations::updateDestinationCertificates);
  b.add("getDestinationsClientContracts", *this, &Destinations::getDestinationsClientContracts);
}

}  // namespace vd::api
