#pragma once

// The write of the nightly car sync: the statements behind BulkUpdateKPDCID
// of clientDataRepository (store/client_data_store.hpp says what it does).

#include <string>
#include <vector>

#include "domain/kpdc_car_sync.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::kpdc_car_sync {

// The most cars one UPDATE carries: three bound values each, far below the
// database's limit on bound values per statement.
inline constexpr std::size_t kCarsPerStatement = 1000;

store::Result<std::vector<std::string>> BulkUpdateKPDCID(mysql::Pool& db,
                                                         const std::vector<domain::CarUpdate>& updates);

}  // namespace vd::sqlstore::kpdc_car_sync
