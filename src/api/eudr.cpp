// EUDR handlers: a source's codes with their licence and permit links, the
// source's EUDR balance at a logyard, the active code of a warehouse client
// and its balance.

#include "api/eudr.hpp"

#include <string>

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/eudr.hpp"
#include "domain/eudr.hpp"
#include "domain/permissions.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

void Eudr::getSourceEudrCodes(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewSourceEudrs)) return;
  auto codes = eudr_.GetSourceEudrCodes(r.pathValue("id"));
  if (!codes) return writeError(w, codes.error());
  writeJSON(w, *codes);
}

// The body is decoded, with its bounds, before the permission is checked; the source comes from
// the path and the code's details from the body.
void Eudr::createSourceEudrCodes(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBoundedBody<domain::Eudr>(w, r);
  if (!body) return;
  if (!permitted(access_, w, r, domain::PermissionCreateSourceEudrs)) return;
  auto code = eudr_.CreateSourceEudrCode(r.pathValue("id"), *body);
  if (!code) return writeError(w, code.error());
  writeJSON(w, *code);
}

void Eudr::updateSourceEudrCodes(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBoundedBody<domain::Eudr>(w, r);
  if (!body) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateSourceEudrs)) return;
  // No path value is passed, so the body has to identify the code to change.
  auto code = eudr_.UpdateSourceEudrCode(*body);
  if (!code) return writeError(w, code.error());
  writeJSON(w, *code);
}

void Eudr::deleteSourceEudrCodes(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteSourceEudrs)) return;
  // Deletes by "pid", the code's own path value; the source's "id" is not passed on.
  if (auto done = eudr_.DeleteSourceEudrCode(r.pathValue("pid")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void Eudr::getSourceEudrBalance(http::ResponseWriter& w, http::Request& r) {
  // Handed on as text, while getWarehouseEudrBalance reduces the same query value to a yes or no.
  const std::string client_type(r.query("client_type"));
  // Both balance reads ask for the right to view routes, not for one of the EUDR permissions used
  // above.
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  auto balance = eudr_.GetSourceEudrBalance(r.pathValue("id"), r.pathValue("logyard_id"), client_type);
  if (!balance) return writeError(w, balance.error());
  writeJSON(w, *balance);
}

void Eudr::updateWarehouseInvoiceEudr(http::ResponseWriter& w, http::Request& r) {
  // Checked before the body is read, the reverse of the create and update of source codes.
  if (!permitted(access_, w, r, domain::PermissionUpdateDestinationClients)) return;
  domain::WarehouseEudrSwitch change;
  // Decodes into `change` in place. A failure must return here, before a partly filled switch
  // reaches the update; the decoder's message is only logged, and the caller gets a bare 400.
  if (auto decoded = json::decode(r.body(), change); !decoded) {
    vdlog::plain::Println("Error decoding request body:", decoded.error());
    return writeError(w, "Bad Request", 400);
  }
  auto switched = eudr_.UpdateWarehouseInvoiceEudr(change);
  if (!switched) return writeError(w, switched.error());
  writeJSON(w, *switched);
}

void Eudr::getWarehouseEudrBalance(http::ResponseWriter& w, http::Request& r) {
  const std::string client_type(r.query("client_type"));
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  // The comparison is exact: client_type=federation passes true, while "Federation" or an empty
  // value passes false and is not refused.
  auto balance = eudr_.GetWarehouseEudrBalance(r.pathValue("id"), r.pathValue("cid"), client_type == "federation");
  if (!balance) return writeError(w, balance.error());
  writeJSON(w, *balance);
}

// Each handler is registered under its method name, so the string and the method should change
// together.
void Eudr::bind(Bindings& b) {
  b.add("getSourceEudrCodes", *this, &Eudr::getSourceEudrCodes);
  b.add("createSourceEudrCodes", *this, &Eudr::createSourceEudrCodes);
  b.add("updateSourceEudrCodes", *this, &Eudr::updateSourceEudrCodes);
  b.add("deleteSourceEudrCodes", *this, &Eudr::deleteSourceEudrCodes);
  b.add("getSourceEudrBalance", *this, &Eudr::getSourceEudrBalance);
  b.add("updateWarehouseInvoiceEudr", *this, &Eudr::updateWarehouseInvoiceEudr);
  b.add("getWarehouseEudrBalance", *this, &Eudr::getWarehouseEudrBalance);
}

}  // namespace vd::api
