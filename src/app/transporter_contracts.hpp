#pragma once

// Transporter contracts and their rate lines.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/rates.hpp"
#include "domain/transporter_contracts.hpp"

namespace vd::store {
class AdministrationStore;
class ContractsStore;
}  // namespace vd::store

namespace vd::app {

class TransporterContracts {
 public:
  TransporterContracts(store::ContractsStore& contracts, store::AdministrationStore& administration);
  TransporterContracts(const TransporterContracts&) = delete;
  TransporterContracts& operator=(const TransporterContracts&) = delete;

  static constexpr std::string_view kFailedToLoadRate = "neizdevās ielādēt tarifu";
  static constexpr std::string_view kFailedToLoadContractDetails = "neizdevās ielādēt līgumu detaļas";
  // The texts of the carrier's own rate list begin with a capital letter.
  static constexpr std::string_view kFailedToLoadCarrierContracts = "Neizdevās ielādēt pārvadātāja līgumus";
  static constexpr std::string_view kFailedToLoadCarrierContractDetails = "Neizdevās ielādēt līgumu detaļas";
  static constexpr std::string_view kFailedToLoadCarrierRate = "Neizdevās ielādēt tarifu";

  // Stores a contract of the carrier `contract.ClientID`. Error: 400 with the store's text.
  std::expected<domain::TransporterContract, AppError> CreateTransporterContract(
      const domain::TransporterContract& contract);
  // The carrier's live contracts. Error: 400 "Bad request".
  std::expected<std::vector<domain::TransporterContract>, AppError> GetTransporterContracts(std::string_view client_id);
  // Rewrites the contract named by its id and client id. Error: 400 with the store's text.
  std::expected<domain::TransporterContract, AppError> UpdateTransporterContract(
      const domain::TransporterContract& contract);
  // Soft-deletes a contract without live lines. Error: 400 with the store's text.
  std::expected<void, AppError> DeleteTransporterContract(std::string_view id, std::string_view client_id);

  // Stores a line of `line.ContractID` naming `line.RateID` and answers it
  // with its rate. The rate is read first, so a line naming no rate is never
  // stored. Errors: 400 kFailedToLoadRate (the rate), 400 "Bad request" (the write).
  std::expected<domain::TransporterContractDetails, AppError> CreateTransporterContractDetails(
      const domain::TransporterContractDetails& line);
  // The contract's live lines, each with its rate. Errors: 400
  // kFailedToLoadContractDetails (the lines), 400 kFailedToLoadRate (a rate).
  std::expected<std::vector<domain::TransporterContractDetails>, AppError> GetTransporterContractDetails(
      std::string_view contract_id);
  // Soft-deletes a line of the contract. Error: 400 with the store's text.
  std::expected<void, AppError> DeleteTransporterContractDetails(std::string_view contract_id, std::string_view id);

  // The rates named by the live lines of the carrier's current contract, in
  // line order. Errors: 400 kFailedToLoadCarrierContracts (no current contract
  // included), kFailedToLoadCarrierContractDetails, kFailedToLoadCarrierRate.
  std::expected<std::vector<domain::Rate>, AppError> GetTransporterRates(std::string_view client_id);

 private:
  store::ContractsStore& contracts_;
  store::AdministrationStore& administration_;
};

}  // namespace vd::app
