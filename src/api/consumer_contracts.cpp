// Consumer contract handlers, under /api/fendo/clients/{id}/contracts/.

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/consumer_contracts.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

void API::createConsumerContract(http::ResponseWriter& w, http::Request& r) {
  auto contract = decodeBody<domain::ConsumerContract>(w, r);
  if (!contract) return;
  contract->ClientID = std::string(r.pathValue("id"));
  if (!permitted(app.access, w, r, domain::PermissionCreateClientContracts)) return;
  auto created = app.CreateConsumerContract(*contract);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getConsumerContracts(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewClientContracts)) return;
  auto contracts = app.GetConsumerContracts(r.pathValue("id"));
  if (!contracts) return writeError(w, contracts.error());
  writeJSON(w, *contracts);
}

void API::updateConsumerContract(http::ResponseWriter& w, http::Request& r) {
  auto contract = decodeBody<domain::ConsumerContract>(w, r);
  if (!contract) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateClientContracts)) return;
  auto updated = app.UpdateConsumerContract(*contract);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteConsumerContract(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteClientContracts)) return;
  if (auto done = app.DeleteConsumerContract(r.pathValue("contract_id"), r.pathValue("id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void API::createConsumerContractDetails(http::ResponseWriter& w, http::Request& r) {
  auto line = decodeBody<domain::ConsumerContractDetails>(w, r);
  if (!line) return;
  line->ContractID = std::string(r.pathValue("cid"));
  if (!permitted(app.access, w, r, domain::PermissionCreateClientSpecifications)) return;
  auto created = app.CreateConsumerContractDetails(r.pathValue("id"), *line);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getConsumerContractDetails(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewClientSpecifications)) return;
  auto lines = app.GetConsumerContractDetails(r.pathValue("cid"));
  if (!lines) return writeError(w, lines.error());
  writeJSON(w, *lines);
}

void API::updateConsumerContractDetails(http::ResponseWriter& w, http::Request& r) {
  auto line = decodeBody<domain::ConsumerContractDetails>(w, r);
  if (!line) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateClientSpecifications)) return;
  auto updated = app.UpdateConsumerContractDetails(*line);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteConsumerContractDetails(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteClientSpecifications)) return;
  if (auto done = app.DeleteConsumerContractDetails(r.pathValue("did"), r.pathValue("cid")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void addConsumerContractsBindings(BindingMap& m) {
  m["createConsumerContract"] = &API::createConsumerContract;
  m["getConsumerContracts"] = &API::getConsumerContracts;
  m["updateConsumerContract"] = &API::updateConsumerContract;
  m["deleteConsumerContract"] = &API::deleteConsumerContract;
  m["createConsumerContractDetails"] = &API::createConsumerContractDetails;
  m["getConsumerContractDetails"] = &API::getConsumerContractDetails;
  m["updateConsumerContractDetails"] = &API::updateConsumerContractDetails;
  m["deleteConsumerContractDetails"] = &API::deleteConsumerContractDetails;
}

}  // namespace vd::api
