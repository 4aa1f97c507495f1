#pragma once

// The source report's rows (sqlstore/source_report_rows.cpp): the delivered
// cargo loaded at one source's logyards, own and mirrored; store/route_store.hpp
// says what each does.

#include <string>
#include <string_view>
#include <vector>

#include "domain/reports.hpp"
#include "domain/source_report.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::source_report_rows {

store::Result<std::vector<domain::SourceReportCargo>> GetSourceReportCargo(
    mysql::Pool& db, std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards);
store::Result<std::vector<domain::SourceReportCargo>> GetSharedSourceReportCargo(
    mysql::Pool& db, std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards);
store::Result<std::vector<domain::ReportRoute>> GetRoutesForSourceReport(
    mysql::Pool& db, std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards,
    const std::vector<std::string>& cargo_ids);
store::Result<std::vector<domain::ReportRoute>> GetRoutesForSharedSourceReport(
    mysql::Pool& db, std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards,
    const std::vector<std::string>& cargo_ids);
store::Result<std::vector<domain::ReportRoute>> GetSourceReportRowsByKeys(
    mysql::Pool& db, bool mirror, const std::vector<domain::SourceLogyard>& logyards,
    const std::vector<domain::SourceReportKey>& keys);

}  // namespace vd::sqlstore::source_report_rows
