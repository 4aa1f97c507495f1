#pragma once

// The report rows' statements (sqlstore/report_routes.cpp): the delivered
// cargo with live feedback in a date range, own and peers'; store/route_store.hpp
// says what each does.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "domain/clients.hpp"
#include "domain/reports.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"
#include "store/route_store.hpp"

namespace vd::sqlstore::report_routes {

store::Result<std::unique_ptr<store::ReportRows>> GetReportsRoutes(mysql::Pool& db, const domain::Client& company,
                                                                   std::int64_t from, std::int64_t to,
                                                                   std::size_t batch);
store::Result<std::unique_ptr<store::ReportRows>> GetSharedConnectedReportsRoutes(mysql::Pool& db,
                                                                                  std::string_view own_federation_id,
                                                                                  std::int64_t from, std::int64_t to,
                                                                                  std::size_t batch);

}  // namespace vd::sqlstore::report_routes
