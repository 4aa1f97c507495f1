// Peer endpoints for this server's organisation: its departments, its
// clients of one partner type, its waybill series, and the draw of a waybill
// number for a peer's cargo loaded at an origin of this server.

#include "api/federation_peer_numbers.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "api/reply.hpp"
#include "app/federation_peer_numbers.hpp"
#include "domain/waybill_numbers.hpp"

namespace vd::api {

void FederationPeerNumbers::getFederationDepartmentData(http::ResponseWriter& w, http::Request&) {
  auto data = numbers_.BuildFederationDepartmentData();
  if (!data) return writeError(w, data.error());
  writeJSON(w, *data);
}

void FederationPeerNumbers::getFederationClients(http::ResponseWriter& w, http::Request& r) {
  auto clients = numbers_.GetFederationClientsOfType(r.query("type"));
  if (!clients) return writeError(w, clients.error());
  writeJSON(w, *clients);
}

void FederationPeerNumbers::getFederationInvoiceNumbering(http::ResponseWriter& w, http::Request&) {
  auto data = numbers_.BuildFederationInvoiceNumberingData();
  if (!data) return writeError(w, data.error());
  writeJSON(w, *data);
}

void FederationPeerNumbers::generateFederationInvoiceNumber(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<domain::InvoiceNumberRequest>(w, r);
  if (!body) return;
  auto number = numbers_.GenerateFederationInvoiceNumber(*body);
  if (!number) return writeError(w, number.error());
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *number);
}

void FederationPeerNumbers::bind(Bindings& b) {
  b.add("getFederationDepartmentData", *this, &FederationPeerNumbers::getFederationDepartmentData);
  b.add("getFederationClients", *this, &FederationPeerNumbers::getFederationClients);
  b.add("getFederationInvoiceNumbering", *this, &FederationPeerNumbers::getFederationInvoiceNumbering);
  b.add("generateFederationInvoiceNumber", *this, &FederationPeerNumbers::generateFederationInvoiceNumber);
}

}  // namespace vd::api
