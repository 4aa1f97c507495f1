#pragma once

// The source report's rows (sqlstore/source_report_rows.cpp): the delivered
// cargo loaded at one source's logyards, own and mirrored; store/route_store.hpp
// says what each does.

#include <string_view>
#include <vector>

#include "domain/reports.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::source_report_rows {

store::Result<std::vector<domain::ReportRoute>> GetRoutesForSourceReport(
    mysql::Pool& db, std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards);
store::Result<std::vector<domain::ReportRoute>> GetRoutesForSharedSourceReport(
    mysql::Pool& db, std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards);

}  // namespace vd::sqlstore::source_report_rows
