// Peer endpoints for a logyard's and a warehouse's clients, and the licence
// and permit sync that pulls the assortments answer from every peer.

#include <string_view>

#include "api/peer_client_exports.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "api/reply.hpp"
#include "app/peer_client_exports.hpp"
#include "domain/assortments.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

// The `since` value is read first, and without a usable one no data is built. The three ids come
// from the query as they stand, each in its own position: logyard source, logyard, client.
void PeerClientExports::getFederationAssortment(http::ResponseWriter& w, http::Request& r) {
  auto since = sinceQuery(w, r);
  if (!since) return;
  auto data = exports_.BuildFederationAssortmentData(r.query("logyardSourceID"), r.query("logyardID"),
                                                     r.query("clientID"), *since);
  if (!data) return writeError(w, data.error());
  writeJSON(w, *data);
}

void PeerClientExports::getFederationDestinationClients(http::ResponseWriter& w, http::Request& r) {
  auto since = sinceQuery(w, r);
  if (!since) return;
  auto data = exports_.BuildFederationDestinationClientsData(r.pathValue("id"), *since);
  if (!data) return writeError(w, data.error());
  // A success may hold no value. It is answered with an empty object, so the peer reads a JSON
  // object in both cases.
  if (!*data) return writeJsonText(w, std::string_view("{}"));
  writeJSON(w, **data);
}

// `id` is the warehouse and `cid` the client. Both are plain text, so the compiler would not
// notice them swapped.
void PeerClientExports::getFederationWarehouseInvoices(http::ResponseWriter& w, http::Request& r) {
  auto data = exports_.BuildFederationWarehouseInvoicesData(r.pathValue("id"), r.pathValue("cid"));
  if (!data) return writeError(w, data.error());
  writeJSON(w, *data);
}

// Here `{id}` names the invoice, not the warehouse as in getFederationWarehouseInvoices.
void PeerClientExports::getFederationWarehouseAssortment(http::ResponseWriter& w, http::Request& r) {
  auto lines = exports_.GetFederationWarehouseAssortment(r.pathValue("id"));
  if (!lines) return writeError(w, lines.error());
  writeJSON(w, *lines);
}

// The permission depends on the page named in `source`, and it is checked before the body is
// decoded. The logyard comes from the body and the client from the path; the path's destination id
// is not read.
void PeerClientExports::syncLogyardLicensesAndPermits(http::ResponseWriter& w, http::Request& r) {
  const auto& permission =
      permissionBySource(r.query("source"), kRouteAndFeedbackPages, domain::PermissionViewDestinationClients);
  if (!permitted(access_, w, r, permission)) return;
  auto body = decodeBody<domain::AssortmentLogyard>(w, r);
  if (!body) return;
  if (auto synced = exports_.SyncLogyardLicensesAndPermits(body->Logyard, r.pathValue("client")); !synced)
    return writeError(w, synced.error());
  writeEmpty(w);
}

// Takes no body and no `source`: the client in the path is the whole input, under one fixed
// permission.
void PeerClientExports::syncWarehouseLicensesAndPermits(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDestinationClients)) return;
  if (auto synced = exports_.SyncWarehouseLicensesAndPermits(r.pathValue("client")); !synced)
    return writeError(w, synced.error());
  writeEmpty(w);
}

// The handlers share one signature, so a name paired with the wrong method would still build.
void PeerClientExports::bind(Bindings& b) {
  b.add("getFederationAssortment", *this, &PeerClientExports::getFederationAssortment);
  b.add("getFederationDestinationClients", *this, &PeerClientExports::getFederationDestinationClients);
  b.add("getFederationWarehouseInvoices", *this, &PeerClientExports::getFederationWarehouseInvoices);
  b.add("getFederationWarehouseAssortment", *this, &PeerClientExports::getFederationWarehouseAssortment);
  b.add("syncLogyardLicensesAndPermits", *this, &PeerClientExports::syncLogyardLicensesAndPermits);
  b.add("syncWarehouseLicensesAndPermits", *this, &PeerClientExports::syncWarehouseLicensesAndPermits);
}

}  // namespace vd::api
