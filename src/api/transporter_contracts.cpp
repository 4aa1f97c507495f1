// Transporter contract handlers: a carrier's contracts, their rate lines and
// the carrier's current rates.

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "domain/transporter_contracts.hpp"

namespace vd::api {

void API::createTransporterContract(http::ResponseWriter& w, http::Request& r) {
  auto contract = decodeBody<domain::TransporterContract>(w, r);
  if (!contract) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateClientContracts)) return;
  contract->ClientID = r.pathValue("id");
  auto created = app.CreateTransporterContract(*contract);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getTransporterContracts(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewClientContracts)) return;
  auto contracts = app.GetTransporterContracts(r.pathValue("id"));
  if (!contracts) return writeError(w, contracts.error());
  writeJSON(w, *contracts);
}

// The body's id and client id select the row; the path's are not read.
void API::updateTransporterContract(http::ResponseWriter& w, http::Request& r) {
  auto contract = decodeBody<domain::TransporterContract>(w, r);
  if (!contract) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateClientContracts)) return;
  auto updated = app.UpdateTransporterContract(*contract);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteTransporterContract(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteClientContracts)) return;
  if (auto done = app.DeleteTransporterContract(r.pathValue("contract_id"), r.pathValue("id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void API::createTransporterContractDetails(http::ResponseWriter& w, http::Request& r) {
  auto line = decodeBody<domain::TransporterContractDetails>(w, r);
  if (!line) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateClientRates)) return;
  line->ContractID = r.pathValue("cid");
  auto created = app.CreateTransporterContractDetails(*line);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getTransporterContractDetails(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewClientRates)) return;
  auto lines = app.GetTransporterContractDetails(r.pathValue("cid"));
  if (!lines) return writeError(w, lines.error());
  writeJSON(w, *lines);
}

// The body must decode; the line it describes plays no part.
void API::deleteTransporterContractDetails(http::ResponseWriter& w, http::Request& r) {
  if (!decodeBody<domain::TransporterContractDetails>(w, r)) return;
  if (!permitted(app.access, w, r, domain::PermissionDeleteClientRates)) return;
  if (auto done = app.DeleteTransporterContractDetails(r.pathValue("cid"), r.pathValue("did")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// Any signed-in user may read a carrier's current rates.
void API::getTransporterRates(http::ResponseWriter& w, http::Request& r) {
  auto rates = app.GetTransporterRates(r.pathValue("id"));
  if (!rates) return writeError(w, rates.error());
  writeJSON(w, *rates);
}

void addTransporterContractsBindings(BindingMap& m) {
  m["createTransporterContract"] = &API::createTransporterContract;
  m["getTransporterContracts"] = &API::getTransporterContracts;
  m["updateTransporterContract"] = &API::updateTransporterContract;
  m["deleteTransporterContract"] = &API::deleteTransporterContract;
  m["createTransporterContractDetails"] = &API::createTransporterContractDetails;
  m["getTransporterContractDetails"] = &API::getTransporterContractDetails;
  m["deleteTransporterContractDetails"] = &API::deleteTransporterContractDetails;
  m["getTransporterRates"] = &API::getTransporterRates;
}

}  // namespace vd::api
