// Peer endpoints for this server's organisation: its departments, its
// clients of one partner type, its waybill series, and the draw of a waybill
// number for a peer's cargo loaded at an origin of this server.

#include <string>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/waybill_numbers.hpp"

namespace vd::api {

void API::getFederationDepartmentData(http::ResponseWriter& w, http::Request&) {
  auto data = app.BuildFederationDepartmentData();
  if (!data) return writeError(w, data.error());
  writeJSON(w, *data);
}

void API::getFederationClients(http::ResponseWriter& w, http::Request& r) {
  auto clients = app.GetFederationClientsOfType(r.query("type"));
  if (!clients) return writeError(w, clients.error());
  writeJSON(w, *clients);
}

void API::getFederationInvoiceNumbering(http::ResponseWriter& w, http::Request&) {
  auto data = app.BuildFederationInvoiceNumberingData();
  if (!data) return writeError(w, data.error());
  writeJSON(w, *data);
}

void API::generateFederationInvoiceNumber(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<domain::InvoiceNumberRequest>(w, r);
  if (!body) return;
  auto number = app.Store.Routes->UpdateInvoiceNumberFromFedetration(body->CargoID, body->LogyardID, body->ServerID,
                                                                     body->WarehouseID, body->ClientID);
  if (!number) {
    vdlog::plain::Println(number.error().message);
    return writeError(w, domain::kInvoiceNumberNotIssued, 400);
  }
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, domain::FederationInvoiceResponse{*number});
}

void addFederationPeerNumbersBindings(BindingMap& m) {
  m["getFederationDepartmentData"] = &API::getFederationDepartmentData;
  m["getFederationClients"] = &API::getFederationClients;
  m["getFederationInvoiceNumbering"] = &API::getFederationInvoiceNumbering;
  m["generateFederationInvoiceNumber"] = &API::generateFederationInvoiceNumber;
}

}  // namespace vd::api
