#pragma once

// The source report's rows (sqlstore/source_report_rows.cpp): the delivered
// cargo loaded at one source's logyards, own and mirrored; store/route_store.hpp
// says what it gives.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "domain/sources.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"
#include "store/route_store.hpp"

namespace vd::sqlstore::source_report_rows {

store::Result<std::unique_ptr<store::ReportRows>> GetSourceReportRows(mysql::Pool& db, std::string_view source_id,
                                                                      std::vector<domain::SourceLogyard> logyards,
                                                                      std::size_t batch);

}  // namespace vd::sqlstore::source_report_rows
