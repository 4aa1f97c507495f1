#pragma once

// The rate operations of the administration repository, over its pool
// (rates.cpp). The repository's methods of the same names call them.

#include <string_view>
#include <vector>

#include "domain/rates.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::rates {

store::Result<domain::Rate> CreateRate(mysql::Pool& db, const domain::Rate& rate);
store::Result<domain::Rate> UpdateRate(mysql::Pool& db, const domain::Rate& rate);
store::Result<void> DeleteRate(mysql::Pool& db, std::string_view id);
store::Result<std::vector<domain::Rate>> GetRates(mysql::Pool& db);
store::Result<domain::Rate> GetRateByID(mysql::Queries& db, std::string_view id);
store::Result<domain::Rate> GetRateByName(mysql::Pool& db, std::string_view name);
store::Result<domain::Rate> GetRateByIDWithSharedFallback(mysql::Pool& db, std::string_view id);
store::Result<store::ByID<domain::Rate>> GetRatesByIDsWithSharedFallback(mysql::Pool& db,
                                                                         const std::vector<std::string>& ids);

}  // namespace vd::sqlstore::rates
