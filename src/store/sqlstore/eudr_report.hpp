#pragma once

// The EUDR balance report over the codes and the delivered cargo (the route
// repository calls it).

#include <string_view>
#include <vector>

#include "domain/eudr_report.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::eudr_report {

store::Result<std::vector<domain::ReportEudrBalance>> GetAllUpdatedEudrBalances(mysql::Pool& db,
                                                                                std::string_view federation_id);

}  // namespace vd::sqlstore::eudr_report
