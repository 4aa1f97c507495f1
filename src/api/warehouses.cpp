// Warehouse stock handlers: incoming invoices and their lines, the stock
// balance (pulling a peer's invoices from the peers), the warehouse views.

#include "api/warehouses.hpp"

#include <string>

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/warehouses.hpp"
#include "domain/permissions.hpp"
#include "domain/warehouses.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_warehouses_api {

// Value of the "type" path part that selects a cargo's assortment in getWarehouseAssortment. It is
// compared exactly, so "Route" or an empty value selects the invoice lines.
constexpr std::string_view kRouteType = "route";

}  // namespace detail_warehouses_api

namespace dwh = detail_warehouses_api;

// ---- invoices

void Warehouses::createWarehouseInvoice(http::ResponseWriter& w, http::Request& r) {
  // The permission comes before the body is read, so a refused caller costs no decoding. On false
  // the handler only returns, because permitted has the writer and leaves nothing to add here.
  if (!permitted(access_, w, r, domain::PermissionCreateDestinationClients)) return;
  auto body = decodeBoundedBody<domain::WarehouseInvoiceRequest>(w, r);
  // An empty result ends the handler without an answer of its own: decodeBoundedBody was given the
  // writer for that case.
  if (!body) return;
  auto invoice = warehouses_.CreateWarehouseInvoice(*body);
  if (!invoice) return writeError(w, invoice.error());
  writeJSON(w, *invoice);
}

void Warehouses::updateWarehouseInvoice(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionUpdateDestinationClients)) return;
  domain::IncomingInvoice body;
  // This handler decodes the body itself and so must answer a failure itself. The decoder's detail
  // goes to the log only, while the client gets a plain 400 "Bad Request".
  if (auto decoded = json::decode(r.body(), body); !decoded) {
    vdlog::plain::Println("Error decoding request body:", decoded.error());
    return writeError(w, "Bad Request", 400);
  }
  auto invoice = warehouses_.UpdateWarehouseInvoice(body);
  if (!invoice) return writeError(w, invoice.error());
  writeJSON(w, *invoice);
}

void Warehouses::deleteWarehouseInvoice(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteDestinationClients)) return;
  // The service gives no value on success, only an error to pass on, which is why a deletion ends
  // in writeEmpty and not in writeJSON.
  if (auto done = warehouses_.DeleteWarehouseInvoice(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void Warehouses::addWarehouseAssortmentData(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBoundedBody<domain::Attribute>(w, r);
  if (!body) return;
  auto line = warehouses_.AddWarehouseAssortmentData(*body);
  if (!line) return writeError(w, line.error());
  writeJSON(w, *line);
}

void Warehouses::getWarehouseProductAttributes(http::ResponseWriter& w, http::Request&) {
  auto attributes = warehouses_.GetWarehouseProductAttributes();
  if (!attributes) return writeError(w, attributes.error());
  writeJSON(w, *attributes);
}

// ---- stock balance

void Warehouses::getWarehouseBalance(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDestinationClients)) return;
  // The two path values have the same type, so the compiler would not notice them swapped: "id"
  // goes first and "cid" second, as in getWarehouseData.
  auto balance = warehouses_.GetWarehouseBalanceWithPeers(r.pathValue("id"), r.pathValue("cid"));
  if (!balance) return writeError(w, balance.error());
  writeJSON(w, *balance);
}

// ---- views

void Warehouses::getWarehouseData(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDestinationClients)) return;
  auto invoices = warehouses_.GetWarehouseData(r.pathValue("id"), r.pathValue("cid"));
  if (!invoices) return writeError(w, invoices.error());
  writeJSON(w, *invoices);
}

void Warehouses::getWarehouseAssortment(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDestinationClients)) return;
  // The "type" part decides which lookup gets the same "id": with "route" it goes to the cargo
  // assortment, with anything else to the invoice lines. An unknown type is therefore no error.
  if (r.pathValue("type") == dwh::kRouteType) {
    auto assortments = warehouses_.GetWarehouseCargoAssortment(r.pathValue("id"));
    if (!assortments) return writeError(w, assortments.error());
    // The return matters here: without it the handler would go on to the invoice lines and write a
    // second answer.
    return writeJSON(w, *assortments);
  }
  auto lines = warehouses_.GetWarehouseInvoiceLines(r.pathValue("id"));
  if (!lines) return writeError(w, lines.error());
  writeJSON(w, *lines);
}

// Ties each operation name to its handler. The names are plain strings that the compiler cannot
// check against the methods, so renaming a method leaves its operation name as it was, and a new
// handler needs a line here.
void Warehouses::bind(Bindings& b) {
  b.add("createWarehouseInvoice", *this, &Warehouses::createWarehouseInvoice);
  b.add("updateWarehouseInvoice", *this, &Warehouses::updateWarehouseInvoice);
  b.add("deleteWarehouseInvoice", *this, &Warehouses::deleteWarehouseInvoice);
  b.add("addWarehouseAssortmentData", *this, &Warehouses::addWarehouseAssortmentData);
  b.add("getWarehouseProductAttributes", *this, &Warehouses::getWarehouseProductAttributes);
  b.add("getWarehouseBalance", *this, &Warehouses::getWarehouseBalance);
  b.add("getWarehouseData", *this, &Warehouses::getWarehouseData);
  b.add("getWarehouseAssortment", *this, &Warehouses::getWarehouseAssortment);
}

}  // namespace vd::api
