#pragma once

// The transporter contract operations of the contracts repository, over its
// pool (transporter_contracts.cpp). The repository's methods of the same
// names call them.

#include <cstdint>
#include <string_view>
#include <vector>

#include "domain/transporter_contracts.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::transporter_contracts {

store::Result<domain::TransporterContract> CreateTransporterContract(mysql::Pool& db,
                                                                     const domain::TransporterContract& c);
store::Result<std::vector<domain::TransporterContract>> GetTransporterContracts(mysql::Pool& db,
                                                                                std::string_view client_id);
store::Result<domain::TransporterContract> GetTransporterContract(mysql::Pool& db, std::string_view client_id);
store::Result<domain::TransporterContract> UpdateTransporterContract(mysql::Pool& db,
                                                                     const domain::TransporterContract& c);
store::Result<void> DeleteTransporterContract(mysql::Pool& db, std::string_view id, std::string_view client_id);
store::Result<domain::TransporterContractDetails> CreateTransporterContractDetails(
    mysql::Pool& db, const domain::TransporterContractDetails& line);
store::Result<std::vector<domain::TransporterContractDetails>> GetTransporterContractDetails(
    mysql::Pool& db, std::string_view contract_id);
store::Result<void> DeleteTransporterContractDetails(mysql::Pool& db, std::string_view contract_id,
                                                     std::string_view id);

// Inserts a live line of the contract naming the rate, under a new id with
// both times `now`, on `q` (the pool or a transaction); returns the line.
store::Result<domain::TransporterContractDetails> InsertLine(mysql::Queries& q, std::string_view contract_id,
                                                             std::string_view rate_id, std::int64_t now);

}  // namespace vd::sqlstore::transporter_contracts
