#include "store/sqlstore/contracts.hpp"

#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore {

std::shared_ptr<store::ContractsStore> NewContractsRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<contractsRepository>(std::move(db));
}

}  // namespace vd::sqlstore
