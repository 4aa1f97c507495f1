#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/consumer_contracts.hpp"
#include "domain/federation.hpp"

#include "domain/transporter_contracts.hpp"
#include "store/copy_stamp.hpp"
#include "store/result.hpp"

namespace vd::store {

class ContractsStore {
 public:
  virtual ~ContractsStore() = default;

  // ---- Consumer contracts (`consumer_contracts`, `consumer_contracts_details`)
  // and their mirror rows (`shared_consumer_contracts`,
  // `shared_consumer_contracts_details`). While a client is published its
  // contracts and lines are written to both in one transaction, the mirror
  // rows stamped with `home`. Lists are never null; errors are the driver's
  // unless said otherwise.
  //
  // Every write of a client's contracts and lines, and every publication or
  // retraction of them, runs in a transaction that first takes the client's
  // row lock (for a line, the client of its contract), the lock that the
  // client update takes before it publishes or retracts the client's
  // contracts (ClientStore::UpdateSwitchingContracts). So whichever comes
  // first, the mirror rows end as the own rows stand: a write made while the
  // client's row comes back live is either published by that update, or sees
  // the row live itself and writes the copy.
  //
  // A new contract or line is published when the stamp has an id (this
  // server's federation id) and the client's shared client row under that id
  // is live, as read under the lock (a withdrawn row publishes nothing new);
  // a published one without the stamp's name is refused with kStampNeeded
  // and writes nothing (store/copy_stamp.hpp).

  // Stores a contract under a new id with both times now (and, while the
  // client is published, its mirror row). Returns it without a stamp.
  virtual Result<domain::ConsumerContract> CreateConsumerContract(const domain::ConsumerContract& contract,
                                                                  const CopyStamp& stamp) = 0;
  // The client's live contracts.
  virtual Result<std::vector<domain::ConsumerContract>> GetConsumerContracts(std::string_view client_id) = 0;
  // Rewrites number and dates of the contract of that id and client, and of
  // its live mirror rows of any federation, with updated_at now. Returns the
  // record so.
  virtual Result<domain::ConsumerContract> UpdateConsumerContract(const domain::ConsumerContract& contract) = 0;
  // Soft-deletes the contract unless it ever held a line
  // (kConsumerContractInUse), and in the same transaction its mirror rows
  // (the published copy); a failed write is kConsumerContractBadRequest.
  virtual Result<void> DeleteConsumerContract(std::string_view contract_id, std::string_view client_id) = 0;
  // Stores lines of a contract of `client_id` in one transaction, each under
  // a new id with both times now (and, while the client is published, its
  // mirror row). Returns them without stamps.
  virtual Result<std::vector<domain::ConsumerContractDetails>> CreateConsumerContractDetails(
      std::string_view client_id, const std::vector<domain::ConsumerContractDetails>& lines,
      const CopyStamp& stamp) = 0;
  // The contract's live lines.
  virtual Result<std::vector<domain::ConsumerContractDetails>> GetConsumerContractDetails(
      std::string_view contract_id) = 0;
  // Rewrites the line of that id and contract and its live mirror row, with
  // updated_at now. Returns the record so, deleted_at 0.
  virtual Result<domain::ConsumerContractDetails> UpdateConsumerContractDetails(
      const domain::ConsumerContractDetails& line) = 0;
  // Soft-deletes the line of that id and contract and its live mirror row.
  virtual Result<void> DeleteConsumerContractDetails(std::string_view line_id, std::string_view contract_id) = 0;
  // The client's live contracts with a live line for the destination.
  virtual Result<std::vector<domain::ConsumerContract>> GetDestinationClientContracts(std::string_view destination_id,
                                                                                      std::string_view client_id) = 0;

  // Publishes the client's live contracts and their live lines to the
  // mirror tables under `home`, with their own times: existing mirror rows
  // (also retracted ones) are overwritten, missing ones added. One
  // transaction, under the client's row lock.
  virtual Result<void> AddSharedClients(std::string_view client_id, const domain::Federation& home) = 0;
  // Retracts the client's mirror contracts of every federation and the
  // mirror lines of the live ones (deleted_at now). One transaction, under
  // the client's row lock; a failure of the contracts' write is
  // kInvalidRequestForm.
  virtual Result<void> DeleteSharedClientsData(std::string_view client_id) = 0;
  // The client's live mirror contracts of any federation.
  virtual Result<std::vector<domain::ConsumerContract>> GetFederationConsumerContracts(std::string_view client_id) = 0;
  // The contract's live mirror lines of any federation.
  virtual Result<std::vector<domain::ConsumerContractDetails>> GetFederationConsumerContractDetails(
      std::string_view contract_id) = 0;
  // The client's mirror contracts under that federation, deleted ones too.
  virtual Result<std::vector<domain::ConsumerContract>> GetSharedConsumerContracts(std::string_view client_id,
                                                                                   std::string_view federation_id) = 0;
  // Upserts of mirror rows, by each record's id and its own federation id:
  // an existing row is overwritten, any other record inserted whole. The
  // first failure stops the list; the rows before it stay. The federation
  // id argument is not used.
  virtual Result<void> UpdateFederationContracts(const std::vector<domain::ConsumerContract>& contracts,
                                                 std::string_view federation_id) = 0;
  virtual Result<void> UpdateFederationSharedConsumerContractDetails(
      const std::vector<domain::ConsumerContractDetails>& lines, std::string_view federation_id) = 0;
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

  // ---- Peer clients' data (sqlstore/peer_client_exports.cpp)
  // For sync (since <= 0 every row, deleted ones included; otherwise those
  // updated or deleted after since): the client's contract copies under that
  // federation id, and the line copies under it of the contracts with a
  // non-empty id among these (no id makes no query).
  virtual Result<std::vector<domain::ConsumerContract>> GetFedeartionConsumerContractsForSync(
      std::string_view client_id, std::string_view federation_id, std::int64_t since) = 0;
  virtual Result<std::vector<domain::ConsumerContractDetails>> GetFederationConsumerContractDetailsForSyncBulk(
      const std::vector<std::string>& contract_ids, std::string_view federation_id, std::int64_t since) = 0;
};

// Refusals and fixed failure texts of the consumer contract writes.
inline constexpr std::string_view kConsumerContractInUse = "līgums tiek izmantots citur un to nevar izdzēst";
inline constexpr std::string_view kConsumerContractBadRequest = "nepareiza pieprasījuma forma";
inline constexpr std::string_view kInvalidRequestForm = "invalid request form";

}  // namespace vd::store
