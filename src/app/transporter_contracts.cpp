// Transporter contracts and their rate lines.

#include <utility>
#include <vector>

#include "app/transporter_contracts.hpp"
#include "store/administration_store.hpp"
#include "store/contracts_store.hpp"

namespace vd::app {

// Forwards contract and rate-line requests to the contracts store and turns its failures into a
// logged 400. A line is stored with only the id of its rate in hand, so the methods that answer
// lines or rates fetch each rate from the administration store and join it on. A failed rate read
// ends the whole request, so a caller gets a complete list or an error. Both stores are held by
// reference and must outlive the object.
TransporterContracts::TransporterContracts(store::ContractsStore& contracts, store::AdministrationStore& administration)
    : contracts_(contracts), administration_(administration) {}

std::expected<domain::TransporterContract, AppError> TransporterContracts::CreateTransporterContract(
    const domain::TransporterContract& contract) {
  auto created = contracts_.CreateTransporterContract(contract);
  // The store's message goes in twice, as the text to log and as the text to answer. The
  // one-argument form used by the list read answers "Bad request" instead.
  if (!created) return std::unexpected(Logged400(created.error().message, created.error().message));
  return std::move(*created);
}

std::expected<std::vector<domain::TransporterContract>, AppError> TransporterContracts::GetTransporterContracts(
    std::string_view client_id) {
  auto contracts = contracts_.GetTransporterContracts(client_id);
  if (!contracts) return std::unexpected(Logged400(contracts.error().message));
  return std::move(*contracts);
}

std::expected<domain::TransporterContract, AppError> TransporterContracts::UpdateTransporterContract(
    const domain::TransporterContract& contract) {
  auto updated = contracts_.UpdateTransporterContract(contract);
  if (!updated) return std::unexpected(Logged400(updated.error().message, updated.error().message));
  return std::move(*updated);
}

std::expected<void, AppError> TransporterContracts::DeleteTransporterContract(std::string_view id,
                                                                              std::string_view client_id) {
  if (auto done = contracts_.DeleteTransporterContract(id, client_id); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

std::expected<domain::TransporterContractDetails, AppError> TransporterContracts::CreateTransporterContractDetails(
    const domain::TransporterContractDetails& line) {
  // Nothing has been written when this read fails, so there is no line to undo.
  auto rate = administration_.GetRateByID(line.RateID);
  if (!rate) return std::unexpected(Logged400(rate.error().message, kFailedToLoadRate));
  auto stored = contracts_.CreateTransporterContractDetails(line);
  if (!stored) return std::unexpected(Logged400(stored.error().message));
  // The rate read before the write is reused here, which saves a second read.
  stored->RateRecord = std::move(*rate);
  return std::move(*stored);
}

std::expected<std::vector<domain::TransporterContractDetails>, AppError>
TransporterContracts::GetTransporterContractDetails(std::string_view contract_id) {
  auto lines = contracts_.GetTransporterContractDetails(contract_id);
  if (!lines) return std::unexpected(Logged400(lines.error().message, kFailedToLoadContractDetails));
  // Rates are read one by one: a contract with 5 lines costs 1 + 5 store reads.
  for (domain::TransporterContractDetails& line : *lines) {
    auto rate = administration_.GetRateByID(line.RateID);
    if (!rate) return std::unexpected(Logged400(rate.error().message, kFailedToLoadRate));
    line.RateRecord = std::move(*rate);
  }
  return std::move(*lines);
}

std::expected<void, AppError> TransporterContracts::DeleteTransporterContractDetails(std::string_view contract_id,
                                                                                     std::string_view id) {
  if (auto done = contracts_.DeleteTransporterContractDetails(contract_id, id); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

std::expected<std::vector<domain::Rate>, AppError> TransporterContracts::GetTransporterRates(
    std::string_view client_id) {
  auto contract = contracts_.GetTransporterContract(client_id);
  if (!contract) return std::unexpected(Logged400(contract.error().message, kFailedToLoadCarrierContracts));
  // The lines hang on the contract's own id, so the contract has to be found from the client
  // first.
  auto lines = contracts_.GetTransporterContractDetails(contract->ID);
  if (!lines) return std::unexpected(Logged400(lines.error().message, kFailedToLoadCarrierContractDetails));
  std::vector<domain::Rate> rates;
  // One line gives one rate or ends the request, so the final size is known. Two lines naming the
  // same rate list it twice.
  rates.reserve(lines->size());
  for (const domain::TransporterContractDetails& line : *lines) {
    auto rate = administration_.GetRateByID(line.RateID);
    if (!rate) return std::unexpected(Logged400(rate.error().message, kFailedToLoadCarrierRate));
    rates.push_back(std::move(*rate));
  }
  return rates;
}

}  // namespace vd::app
