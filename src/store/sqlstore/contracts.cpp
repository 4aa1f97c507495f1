// contractsRepository: the contracts of clients.

#include <memory>
#include <utility>

#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/transporter_contracts.hpp"

namespace vd::sqlstore {

namespace detail_contracts {

// Serves the transporter contracts of a client through the store interface. It holds no state but
// the pool: each method passes the pool and its arguments to the function of the same name in
// transporter_contracts and returns that result unchanged, errors included.
class contractsRepository final : public store::ContractsStore {
 public:
  explicit contractsRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  // ---- Transporter contracts (transporter_contracts.cpp)

  store::Result<domain::TransporterContract> CreateTransporterContract(const domain::TransporterContract& c) override {
    return transporter_contracts::CreateTransporterContract(*Db, c);
  }
  store::Result<std::vector<domain::TransporterContract>> GetTransporterContracts(
      std::string_view client_id) override {
    return transporter_contracts::GetTransporterContracts(*Db, client_id);
  }
  store::Result<domain::TransporterContract> GetTransporterContract(std::string_view client_id) override {
    // Looked up by the client's id, not by a contract id, and yields a single contract where
    // GetTransporterContracts yields a list.
    return transporter_contracts::GetTransporterContract(*Db, client_id);
  }
  store::Result<domain::TransporterContract> UpdateTransporterContract(const domain::TransporterContract& c) override {
    return transporter_contracts::UpdateTransporterContract(*Db, c);
  }
  // The contract's own id comes first here, while DeleteTransporterContractDetails takes the
  // parent contract's id first. All are string views, so the compiler won't notice swapped
  // arguments.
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

 private:
  // Shared ownership keeps the pool alive as long as the repository. The methods dereference it
  // unchecked, so it must not be null.
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_contracts

// Callers get the interface only, so the concrete class stays private to this source file.
std::shared_ptr<store::ContractsStore> NewContractsRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_contracts::contractsRepository>(std::move(db));
}

}  // namespace vd::sqlstore
