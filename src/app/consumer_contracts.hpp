#pragma once

// Consumer contracts and their lines.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/consumer_contracts.hpp"
#include "store/copy_stamp.hpp"

namespace vd::store {
class ContractsStore;
class DestinationStore;
class FederationStore;
class ProductStore;
}  // namespace vd::store

namespace vd::app {

class Settings;

class ConsumerContracts {
 public:
  ConsumerContracts(store::ContractsStore& contracts, store::FederationStore& federation,
                    store::DestinationStore& destinations, store::ProductStore& products, Settings& settings);
  ConsumerContracts(const ConsumerContracts&) = delete;
  ConsumerContracts& operator=(const ConsumerContracts&) = delete;

  static constexpr std::string_view kErrorFetchingDestinationIDs = "Error fetching destination IDs";
  static constexpr std::string_view kErrorFetchingContractDetails = "Error fetching contract details";
  static constexpr std::string_view kErrorFetchingDestinationDetails = "Error fetching destination details";
  static constexpr std::string_view kFailedToLoadContractLines = "neizdevās ielādēt līgumu detaļas";
  static constexpr std::string_view kFailedToLoadProducts = "neizdevās ielādēt produktus";
  static constexpr std::string_view kFailedToLoadDestination = "neizdevās ielādēt piegādes vietu";

  // New contracts and lines are mirrored while their client is published,
  // stamped {federation token id, company name}; a server without a token
  // publishes nothing. Whether the client is published is decided by the
  // store, under the lock of the client update that publishes its contracts,
  // and the company details are read only for a contract or line that is
  // published. Errors of the publication: 400 "Bad request" (the token or,
  // for a published client, the company details cannot be read).

  // Stores a contract of `contract.ClientID` (its number and dates; id, stamp
  // and times are made anew), mirrored while the client is published.
  // Error: 400 "Bad request".
  std::expected<domain::ConsumerContract, AppError> CreateConsumerContract(const domain::ConsumerContract& contract);
  // The client's live contracts. Error: 400 "Bad request".
  std::expected<std::vector<domain::ConsumerContract>, AppError> GetConsumerContracts(std::string_view client_id);
  // Rewrites the contract that `contract.ID` and `contract.ClientID` name.
  // Error: 400 "Bad request".
  std::expected<domain::ConsumerContract, AppError> UpdateConsumerContract(const domain::ConsumerContract& contract);
  // Soft-deletes a contract that never held a line. Error: 400 with the store's text.
  std::expected<void, AppError> DeleteConsumerContract(std::string_view contract_id, std::string_view client_id);

  // Stores the line of `line.ContractID`, mirrored while the client is
  // published. The destination kAllClientDestinations makes one line per live
  // destination of the client (none: nothing stored, an empty answer). The
  // attribute and every destination are read before anything is stored, and
  // all lines are stored in one transaction. Answers the lines with their
  // specification and destination. Errors: 400 "Bad request" (publication,
  // the write), 500 kErrorFetchingDestinationIDs, 500
  // kErrorFetchingContractDetails (no such attribute), 500
  // kErrorFetchingDestinationDetails (no such live destination).
  std::expected<std::vector<domain::ConsumerContractDetails>, AppError> CreateConsumerContractDetails(
      std::string_view client_id, const domain::ConsumerContractDetails& line);
  // The contract's live lines with their specification and destination.
  // Errors: 400 kFailedToLoadContractLines, kFailedToLoadProducts, kFailedToLoadDestination.
  std::expected<std::vector<domain::ConsumerContractDetails>, AppError> GetConsumerContractDetails(
      std::string_view contract_id);
  // Rewrites the line that `line.ID` and `line.ContractID` name, after
  // reading its attribute and destination, and answers it with both.
  // Errors: 500 kErrorFetchingContractDetails, 500 kErrorFetchingDestinationDetails, 400 "Bad request".
  std::expected<domain::ConsumerContractDetails, AppError> UpdateConsumerContractDetails(
      const domain::ConsumerContractDetails& line);
  // Soft-deletes the line and its mirror row. Error: 400 with the store's text.
  std::expected<void, AppError> DeleteConsumerContractDetails(std::string_view line_id, std::string_view contract_id);

 private:
  // The stamp of the token's id (none without a token), without a name.
  std::expected<store::CopyStamp, AppError> TokenStamp();
  // Stores through `write` under `stamp`, completed with the company's name
  // when the store finds the client published.
  template <class Write>
  auto Published(store::CopyStamp stamp, Write write)
      -> std::expected<typename decltype(write(stamp))::value_type, AppError>;

  store::ContractsStore& contracts_;
  store::FederationStore& federation_;
  store::DestinationStore& destinations_;
  store::ProductStore& products_;
  Settings& settings_;
};

}  // namespace vd::app
