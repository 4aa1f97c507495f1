// EUDR handlers: a source's codes with their licence and permit links, the
// source's EUDR balance at a logyard, the active code of a warehouse client
// and its balance.

#include <string>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/eudr.hpp"
#include "domain/permissions.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

void API::getSourceEudrCodes(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewSourceEudrs)) return;
  auto codes = app.GetSourceEudrCodes(r.pathValue("id"));
  if (!codes) return writeError(w, codes.error());
  writeJSON(w, *codes);
}

void API::createSourceEudrCodes(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<domain::Eudr>(w, r);
  if (!body) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateSourceEudrs)) return;
  auto code = app.CreateSourceEudrCode(r.pathValue("id"), *body);
  if (!code) return writeError(w, code.error());
  writeJSON(w, *code);
}

void API::updateSourceEudrCodes(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<domain::Eudr>(w, r);
  if (!body) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateSourceEudrs)) return;
  auto code = app.UpdateSourceEudrCode(*body);
  if (!code) return writeError(w, code.error());
  writeJSON(w, *code);
}

void API::deleteSourceEudrCodes(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteSourceEudrs)) return;
  if (auto done = app.DeleteSourceEudrCode(r.pathValue("pid")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void API::getSourceEudrBalance(http::ResponseWriter& w, http::Request& r) {
  const std::string client_type(r.query("client_type"));
  if (!permitted(app.access, w, r, domain::PermissionViewRoutes)) return;
  auto balance = app.GetSourceEudrBalance(r.pathValue("id"), r.pathValue("logyard_id"), client_type);
  if (!balance) return writeError(w, balance.error());
  writeJSON(w, *balance);
}

void API::updateWarehouseInvoiceEudr(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionUpdateDestinationClients)) return;
  domain::WarehouseEudrSwitch change;
  if (auto decoded = json::decode(r.body(), change); !decoded) {
    vdlog::plain::Println("Error decoding request body:", decoded.error());
    return writeError(w, "Bad Request", 400);
  }
  auto switched = app.UpdateWarehouseInvoiceEudr(change);
  if (!switched) return writeError(w, switched.error());
  writeJSON(w, *switched);
}

void API::getWarehouseEudrBalance(http::ResponseWriter& w, http::Request& r) {
  const std::string client_type(r.query("client_type"));
  if (!permitted(app.access, w, r, domain::PermissionViewRoutes)) return;
  auto balance = app.GetWarehouseEudrBalance(r.pathValue("id"), r.pathValue("cid"), client_type == "federation");
  if (!balance) return writeError(w, balance.error());
  writeJSON(w, *balance);
}

void addEudrBindings(BindingMap& m) {
  m["getSourceEudrCodes"] = &API::getSourceEudrCodes;
  m["createSourceEudrCodes"] = &API::createSourceEudrCodes;
  m["updateSourceEudrCodes"] = &API::updateSourceEudrCodes;
  m["deleteSourceEudrCodes"] = &API::deleteSourceEudrCodes;
  m["getSourceEudrBalance"] = &API::getSourceEudrBalance;
  m["updateWarehouseInvoiceEudr"] = &API::updateWarehouseInvoiceEudr;
  m["getWarehouseEudrBalance"] = &API::getWarehouseEudrBalance;
}

}  // namespace vd::api
