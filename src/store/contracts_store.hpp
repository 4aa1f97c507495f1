#pragma once

#include <string_view>
#include <vector>

#include "domain/transporter_contracts.hpp"
#include "store/result.hpp"

namespace vd::store {

class ContractsStore {
 public:
  virtual ~ContractsStore() = default;

  // ---- Transporter contracts (sqlstore/transporter_contracts.cpp)

  // Stores the contract under a new id with both times now. Refused with
  // "līguma datumi parklājas ar jau izveidotiem līgumiem" while a live
  // contract of the client meets the closed period; the check and the write
  // of one client are serialised across server processes.
  virtual Result<domain::TransporterContract> CreateTransporterContract(const domain::TransporterContract& c) = 0;
  // The client's live contracts.
  virtual Result<std::vector<domain::TransporterContract>> GetTransporterContracts(std::string_view client_id) = 0;
  // The client's live contract whose period holds the database's present
  // time (the one created last); the no-rows error when there is none.
  virtual Result<domain::TransporterContract> GetTransporterContract(std::string_view client_id) = 0;
  // Rewrites number and dates of the row with the contract's id and client
  // id, under the same overlap rule leaving the contract itself out; answers
  // the record with updated_at now.
  virtual Result<domain::TransporterContract> UpdateTransporterContract(const domain::TransporterContract& c) = 0;
  // Soft-deletes the contract; refused while it has a live line.
  virtual Result<void> DeleteTransporterContract(std::string_view id, std::string_view client_id) = 0;
  // Stores a line under a new id with both times now; the rate is not filled.
  virtual Result<domain::TransporterContractDetails> CreateTransporterContractDetails(
      const domain::TransporterContractDetails& line) = 0;
  // The contract's live lines, rates not filled.
  virtual Result<std::vector<domain::TransporterContractDetails>> GetTransporterContractDetails(
      std::string_view contract_id) = 0;
  // Soft-deletes the line of the contract.
  virtual Result<void> DeleteTransporterContractDetails(std::string_view contract_id, std::string_view id) = 0;
};

}  // namespace vd::store
