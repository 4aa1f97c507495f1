// Transporter contract handlers: a carrier's contracts, their rate lines and
// the carrier's current rates.

#include "api/transporter_contracts.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/transporter_contracts.hpp"
#include "domain/permissions.hpp"
#include "domain/transporter_contracts.hpp"

namespace vd::api {

// Creates a contract for the carrier in the path. The body is decoded before the permission check,
// so a bad body is reported first.
void TransporterContracts::createTransporterContract(http::ResponseWriter& w, http::Request& r) {
  auto contract = decodeBody<domain::TransporterContract>(w, r);
  if (!contract) return;
  // Carrier contracts are guarded by the client contract permissions; there is no separate set
  // here, so granting one of them opens these calls too.
  if (!permitted(access_, w, r, domain::PermissionCreateClientContracts)) return;
  // Overwrites any client id from the body, so the contract belongs to the carrier in the path.
  // This must come before the create call, which reads the record.
  contract->ClientID = r.pathValue("id");
  auto created = contracts_.CreateTransporterContract(*contract);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void TransporterContracts::getTransporterContracts(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewClientContracts)) return;
  // The path id is the carrier's, the same value that creation stores as ClientID, and not the id
  // of a contract.
  auto contracts = contracts_.GetTransporterContracts(r.pathValue("id"));
  if (!contracts) return writeError(w, contracts.error());
  writeJSON(w, *contracts);
}

// The body's id and client id select the row; the path's are not read.
void TransporterContracts::updateTransporterContract(http::ResponseWriter& w, http::Request& r) {
  auto contract = decodeBody<domain::TransporterContract>(w, r);
  if (!contract) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateClientContracts)) return;
  // No path value is copied into the record, unlike on creation, so the body must carry both ids
  // correctly.
  auto updated = contracts_.UpdateTransporterContract(*contract);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void TransporterContracts::deleteTransporterContract(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteClientContracts)) return;
  // The contract id goes first and the carrier id second, the reverse of their usual nesting in a
  // path. Both are text, so a swap may still compile.
  if (auto done = contracts_.DeleteTransporterContract(r.pathValue("contract_id"), r.pathValue("id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// Adds one rate line to a contract. Lines are governed by the client rate permissions, so a user
// may be allowed to edit contracts and not their rates, or the other way round.
void TransporterContracts::createTransporterContractDetails(http::ResponseWriter& w, http::Request& r) {
  auto line = decodeBody<domain::TransporterContractDetails>(w, r);
  if (!line) return;
  if (!permitted(access_, w, r, domain::PermissionCreateClientRates)) return;
  // The path decides the contract; a ContractID sent in the body is replaced before the line is
  // stored.
  line->ContractID = r.pathValue("cid");
  auto created = contracts_.CreateTransporterContractDetails(*line);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void TransporterContracts::getTransporterContractDetails(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewClientRates)) return;
  // Only the contract id is passed; the carrier is not part of this lookup.
  auto lines = contracts_.GetTransporterContractDetails(r.pathValue("cid"));
  if (!lines) return writeError(w, lines.error());
  writeJSON(w, *lines);
}

// The body must decode; the line it describes plays no part.
void TransporterContracts::deleteTransporterContractDetails(http::ResponseWriter& w, http::Request& r) {
  // The decoded value is tested and dropped at once. A request with a body that does not decode is
  // refused here, before the permission check, even though both ids come from the path.
  if (!decodeBody<domain::TransporterContractDetails>(w, r)) return;
  if (!permitted(access_, w, r, domain::PermissionDeleteClientRates)) return;
  // "cid" is the contract and "did" the line, so the service gets the line together with the
  // contract it is said to belong to.
  if (auto done = contracts_.DeleteTransporterContractDetails(r.pathValue("cid"), r.pathValue("did")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// Any signed-in user may read a carrier's current rates.
void TransporterContracts::getTransporterRates(http::ResponseWriter& w, http::Request& r) {
  // Here "id" is the carrier, not a contract: the caller gets the carrier's rates without having
  // to know which contract they come from.
  auto rates = contracts_.GetTransporterRates(r.pathValue("id"));
  if (!rates) return writeError(w, rates.error());
  writeJSON(w, *rates);
}

// Handlers for contracts and for their lines have names that differ only by the suffix "Details";
// keep string and method in step, as a wrong pairing still compiles.
void TransporterContracts::bind(Bindings& b) {
  b.add("createTransporterContract", *this, &TransporterContracts::createTransporterContract);
  b.add("getTransporterContracts", *this, &TransporterContracts::getTransporterContracts);
  b.add("updateTransporterContract", *this, &TransporterContracts::updateTransporterContract);
  b.add("deleteTransporterContract", *this, &TransporterContracts::deleteTransporterContract);
  b.add("createTransporterContractDetails", *this, &TransporterContracts::createTransporterContractDetails);
  b.add("getTransporterContractDetails", *this, &TransporterContracts::getTransporterContractDetails);
  b.add("deleteTransporterContractDetails", *this, &TransporterContracts::deleteTransporterContractDetails);
  b.add("getTransporterRates", *this, &TransporterContracts::getTransporterRates);
}

}  // namespace vd::api
