// Consumer contract handlers, under /api/fendo/clients/{id}/contracts/.

#include "api/consumer_contracts.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/consumer_contracts.hpp"
#include "domain/consumer_contracts.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

void ConsumerContracts::createConsumerContract(http::ResponseWriter& w, http::Request& r) {
  auto contract = decodeBody<domain::ConsumerContract>(w, r);
  if (!contract) return;
  // The client in the path wins over a ClientID in the body: a post to
  // /api/fendo/clients/7/contracts/ creates a contract for client 7 even when the body names
  // client 9. This must happen before the contract is passed to the service.
  contract->ClientID = std::string(r.pathValue("id"));
  if (!permitted(access_, w, r, domain::PermissionCreateClientContracts)) return;
  auto created = contracts_.CreateConsumerContract(*contract);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void ConsumerContracts::getConsumerContracts(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewClientContracts)) return;
  // The path value `id` is the client, not a contract, throughout the contract handlers.
  auto contracts = contracts_.GetConsumerContracts(r.pathValue("id"));
  if (!contracts) return writeError(w, contracts.error());
  writeJSON(w, *contracts);
}

void ConsumerContracts::updateConsumerContract(http::ResponseWriter& w, http::Request& r) {
  auto contract = decodeBody<domain::ConsumerContract>(w, r);
  if (!contract) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateClientContracts)) return;
  // The contract is passed as decoded, without the ClientID override that creation applies.
  auto updated = contracts_.UpdateConsumerContract(*contract);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void ConsumerContracts::deleteConsumerContract(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteClientContracts)) return;
  // The contract comes first and the client second, the reverse of their order in the path.
  if (auto done = contracts_.DeleteConsumerContract(r.pathValue("contract_id"), r.pathValue("id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void ConsumerContracts::createConsumerContractDetails(http::ResponseWriter& w, http::Request& r) {
  // Contract lines are read with decodeBoundedBody, both here and in the update, while the
  // contracts themselves go through decodeBody.
  auto line = decodeBoundedBody<domain::ConsumerContractDetails>(w, r);
  if (!line) return;
  // The line is attached to the contract named by `cid`, replacing any ContractID from the body.
  // The client id is not stored in the line but travels as a separate argument to the service.
  line->ContractID = std::string(r.pathValue("cid"));
  // Lines have their own set of rights, the client specification ones, so a right on contracts
  // does not cover their lines.
  if (!permitted(access_, w, r, domain::PermissionCreateClientSpecifications)) return;
  auto created = contracts_.CreateConsumerContractDetails(r.pathValue("id"), *line);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void ConsumerContracts::getConsumerContractDetails(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewClientSpecifications)) return;
  // Only the contract id selects the lines; the client id in the path is not used for this read.
  auto lines = contracts_.GetConsumerContractDetails(r.pathValue("cid"));
  if (!lines) return writeError(w, lines.error());
  writeJSON(w, *lines);
}

void ConsumerContracts::updateConsumerContractDetails(http::ResponseWriter& w, http::Request& r) {
  auto line = decodeBoundedBody<domain::ConsumerContractDetails>(w, r);
  if (!line) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateClientSpecifications)) return;
  // The line goes on as decoded, so the body has to identify it.
  auto updated = contracts_.UpdateConsumerContractDetails(*line);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void ConsumerContracts::deleteConsumerContractDetails(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteClientSpecifications)) return;
  // In the line handlers `did` is the line and `cid` its contract, whereas deleteConsumerContract
  // reads the contract as `contract_id`. These names must match the placeholders of the route
  // patterns.
  if (auto done = contracts_.DeleteConsumerContractDetails(r.pathValue("did"), r.pathValue("cid")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void ConsumerContracts::bind(Bindings& b) {
  b.add("createConsumerContract", *this, &ConsumerContracts::createConsumerContract);
  b.add("getConsumerContracts", *this, &ConsumerContracts::getConsumerContracts);
  b.add("updateConsumerContract", *this, &ConsumerContracts::updateConsumerContract);
  b.add("deleteConsumerContract", *this, &ConsumerContracts::deleteConsumerContract);
  b.add("createConsumerContractDetails", *this, &ConsumerContracts::createConsumerContractDetails);
  b.add("getConsumerContractDetails", *this, &ConsumerContracts::getConsumerContractDetails);
  b.add("updateConsumerContractDetails", *this, &ConsumerContracts::updateConsumerContractDetails);
  b.add("deleteConsumerContractDetails", *this, &ConsumerContracts::deleteConsumerContractDetails);
}

}  // namespace vd::api
