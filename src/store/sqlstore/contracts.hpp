#pragma once

// contractsRepository: the client contracts and their lines. Each kind of
// contract keeps its statements and method bodies in a file of its own.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mysql/pool.hpp"
#include "store/contracts_store.hpp"
#include "store/sqlstore/peer_client_exports.hpp"
#include "store/sqlstore/transporter_contracts.hpp"

namespace vd::sqlstore {

// The upserts of the consumer-contract mirrors, over the caller's connection
// or transaction: a peer's assortments answer writes them inside its own.
namespace consumer_contract_mirrors {
store::Result<void> upsertContracts(mysql::Queries& q, const std::vector<domain::ConsumerContract>& contracts);
store::Result<void> upsertLines(mysql::Queries& q, const std::vector<domain::ConsumerContractDetails>& lines);
}  // namespace consumer_contract_mirrors

class contractsRepository final : public store::ContractsStore {
 public:
  explicit contractsRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  // ---- Consumer contracts (consumer_contracts.cpp)
  store::Result<domain::ConsumerContract> CreateConsumerContract(const domain::ConsumerContract& contract,
                                                                 const store::CopyStamp& stamp) override;
  store::Result<std::vector<domain::ConsumerContract>> GetConsumerContracts(std::string_view client_id) override;
  store::Result<domain::ConsumerContract> UpdateConsumerContract(const domain::ConsumerContract& contract) override;
  store::Result<void> DeleteConsumerContract(std::string_view contract_id, std::string_view client_id) override;
  store::Result<std::vector<domain::ConsumerContractDetails>> CreateConsumerContractDetails(
      std::string_view client_id, const std::vector<domain::ConsumerContractDetails>& lines,
      const store::CopyStamp& stamp) override;
  store::Result<std::vector<domain::ConsumerContractDetails>> GetConsumerContractDetails(
      std::string_view contract_id) override;
  store::Result<domain::ConsumerContractDetails> UpdateConsumerContractDetails(
      const domain::ConsumerContractDetails& line) override;
  store::Result<void> DeleteConsumerContractDetails(std::string_view line_id, std::string_view contract_id) override;
  store::Result<std::vector<domain::ConsumerContract>> GetDestinationClientContracts(
      std::string_view destination_id, std::string_view client_id) override;
  store::Result<void> AddSharedClients(std::string_view client_id, const domain::Federation& home) override;
  store::Result<void> DeleteSharedClientsData(std::string_view client_id) override;
  store::Result<std::vector<domain::ConsumerContract>> GetFederationConsumerContracts(
      std::string_view client_id) override;
  store::Result<std::vector<domain::ConsumerContractDetails>> GetFederationConsumerContractDetails(
      std::string_view contract_id) override;
  store::Result<std::vector<domain::ConsumerContract>> GetSharedConsumerContracts(
      std::string_view client_id, std::string_view federation_id) override;
  store::Result<void> UpdateFederationContracts(const std::vector<domain::ConsumerContract>& contracts,
                                                std::string_view federation_id) override;
  store::Result<void> UpdateFederationSharedConsumerContractDetails(
      const std::vector<domain::ConsumerContractDetails>& lines, std::string_view federation_id) override;

  // ---- Transporter contracts (transporter_contracts.cpp)
  store::Result<domain::TransporterContract> CreateTransporterContract(const domain::TransporterContract& c) override {
    return transporter_contracts::CreateTransporterContract(*Db, c);
  }
  store::Result<std::vector<domain::TransporterContract>> GetTransporterContracts(std::string_view client_id) override {
    return transporter_contracts::GetTransporterContracts(*Db, client_id);
  }
  store::Result<domain::TransporterContract> GetTransporterContract(std::string_view client_id) override {
    return transporter_contracts::GetTransporterContract(*Db, client_id);
  }
  store::Result<domain::TransporterContract> UpdateTransporterContract(const domain::TransporterContract& c) override {
    return transporter_contracts::UpdateTransporterContract(*Db, c);
  }
  store::Result<void> DeleteTransporterContract(std::string_view id, std::string_view client_id) override {
    return transporter_contracts::DeleteTransporterContract(*Db, id, client_id);
  }
  store::Result<domain::TransporterContractDetails> CreateTransporterContractDetails(
      const domain::TransporterContractDetails& line) override {
    return transporter_contracts::CreateTransporterContractDetails(*Db, line);
  }
  store::Result<std::vector<domain::TransporterContractDetails>> GetTransporterContractDetails(
      std::string_view contract_id) override {
    return transporter_contracts::GetTransporterContractDetails(*Db, contract_id);
  }
  store::Result<void> DeleteTransporterContractDetails(std::string_view contract_id, std::string_view id) override {
    return transporter_contracts::DeleteTransporterContractDetails(*Db, contract_id, id);
  }

  // ---- Peer clients' data (peer_client_exports.cpp)
  store::Result<std::vector<domain::ConsumerContract>> GetFedeartionConsumerContractsForSync(
      std::string_view client_id, std::string_view federation_id, std::int64_t since) override {
    return peer_client_exports::GetFedeartionConsumerContractsForSync(*Db, client_id, federation_id, since);
  }
  store::Result<std::vector<domain::ConsumerContractDetails>> GetFederationConsumerContractDetailsForSyncBulk(
      const std::vector<std::string>& contract_ids, std::string_view federation_id, std::int64_t since) override {
    return peer_client_exports::GetFederationConsumerContractDetailsForSyncBulk(*Db, contract_ids, federation_id,
                                                                                since);
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

// ---- Publication of a client's consumer contracts, on the pool or inside a
// caller's transaction (the client update that switches its shared flag).

// Locks the client's row until `tx` ends: the lock under which the client's
// publication and the publication of its new contracts and lines are decided,
// whichever server process decides them. Take it before the transaction's
// first plain read, so that its reads see what the last holder committed.
store::Result<void> lockClientPublication(mysql::Tx& tx, std::string_view client_id);

// Upserts the client's live contracts and their live lines into the mirror
// tables, stamped with `home` and keeping their own times.
store::Result<void> publishConsumerContracts(mysql::Queries& q, std::string_view client_id,
                                             const domain::Federation& home);
// Sets deleted_at now on the client's mirror contracts of every federation
// and on the mirror lines of those that were live. A failure of the
// contracts' write is store::kInvalidRequestForm.
store::Result<void> retractConsumerContracts(mysql::Queries& q, std::string_view client_id);

}  // namespace vd::sqlstore
