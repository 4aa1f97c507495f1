#pragma once

// The report rows' statements (sqlstore/report_routes.cpp): the delivered
// cargo with live feedback in a date range, own and peers'; store/route_store.hpp
// says what each does.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "domain/clients.hpp"
#include "domain/reports.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::report_routes {

using ReportRowsSink = std::function<bool(std::vector<domain::ReportRoute>&& rows)>;

store::Result<void> GetReportsRoutes(mysql::Pool& db, const domain::Client& company, std::int64_t from, std::int64_t to,
                                     const ReportRowsSink& each);
store::Result<void> GetSharedConnectedReportsRoutes(mysql::Pool& db, std::string_view own_federation_id,
                                                    std::int64_t from, std::int64_t to, const ReportRowsSink& each);

}  // namespace vd::sqlstore::report_routes
