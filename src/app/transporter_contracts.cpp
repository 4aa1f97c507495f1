// Transporter contracts and their rate lines.

#include <utility>
#include <vector>

#include "app/app.hpp"

namespace vd::app {

std::expected<domain::TransporterContract, AppError> App::CreateTransporterContract(
    const domain::TransporterContract& contract) {
  auto created = Store.Contracts->CreateTransporterContract(contract);
  if (!created) return std::unexpected(Logged400(created.error().message, created.error().message));
  return std::move(*created);
}

std::expected<std::vector<domain::TransporterContract>, AppError> App::GetTransporterContracts(
    std::string_view client_id) {
  auto contracts = Store.Contracts->GetTransporterContracts(client_id);
  if (!contracts) return std::unexpected(Logged400(contracts.error().message));
  return std::move(*contracts);
}

std::expected<domain::TransporterContract, AppError> App::UpdateTransporterContract(
    const domain::TransporterContract& contract) {
  auto updated = Store.Contracts->UpdateTransporterContract(contract);
  if (!updated) return std::unexpected(Logged400(updated.error().message, updated.error().message));
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteTransporterContract(std::string_view id, std::string_view client_id) {
  if (auto done = Store.Contracts->DeleteTransporterContract(id, client_id); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

std::expected<domain::TransporterContractDetails, AppError> App::CreateTransporterContractDetails(
    const domain::TransporterContractDetails& line) {
  auto rate = Store.Administration->GetRateByID(line.RateID);
  if (!rate) return std::unexpected(Logged400(rate.error().message, kFailedToLoadRate));
  auto stored = Store.Contracts->CreateTransporterContractDetails(line);
  if (!stored) return std::unexpected(Logged400(stored.error().message));
  stored->RateRecord = std::move(*rate);
  return std::move(*stored);
}

std::expected<std::vector<domain::TransporterContractDetails>, AppError> App::GetTransporterContractDetails(
    std::string_view contract_id) {
  auto lines = Store.Contracts->GetTransporterContractDetails(contract_id);
  if (!lines) return std::unexpected(Logged400(lines.error().message, kFailedToLoadContractDetails));
  for (domain::TransporterContractDetails& line : *lines) {
    auto rate = Store.Administration->GetRateByID(line.RateID);
    if (!rate) return std::unexpected(Logged400(rate.error().message, kFailedToLoadRate));
    line.RateRecord = std::move(*rate);
  }
  return std::move(*lines);
}

std::expected<void, AppError> App::DeleteTransporterContractDetails(std::string_view contract_id,
                                                                    std::string_view id) {
  if (auto done = Store.Contracts->DeleteTransporterContractDetails(contract_id, id); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

std::expected<std::vector<domain::Rate>, AppError> App::GetTransporterRates(std::string_view client_id) {
  auto contract = Store.Contracts->GetTransporterContract(client_id);
  if (!contract) return std::unexpected(Logged400(contract.error().message, kFailedToLoadCarrierContracts));
  auto lines = Store.Contracts->GetTransporterContractDetails(contract->ID);
  if (!lines) return std::unexpected(Logged400(lines.error().message, kFailedToLoadCarrierContractDetails));
  std::vector<domain::Rate> rates;
  rates.reserve(lines->size());
  for (const domain::TransporterContractDetails& line : *lines) {
    auto rate = Store.Administration->GetRateByID(line.RateID);
    if (!rate) return std::unexpected(Logged400(rate.error().message, kFailedToLoadCarrierRate));
    rates.push_back(std::move(*rate));
  }
  return rates;
}

}  // namespace vd::app
