#pragma once

// The source report's own rules over the shared cost split (domain/reports.hpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/clients.hpp"
#include "domain/reports.hpp"

namespace vd::domain {

// A stored route number "YYYYMMDD-NNNN" shown as "DDMM-NNNN". Each of the
// four numbers takes at most its width of digits (a sign allowed) and text
// after the counter is ignored; nullopt when it does not read.
std::optional<std::string> SourceReportNumber(std::string_view stored);

// Orders the rows newest cargo date first, equal dates by cargo id, keeping
// the order of rows equal in both (a stable sort; each row moves once).
void SortSourceReportRows(std::vector<ReportRoute>& rows);

// Turns a row of the shared cost split of `in` into the source report's row:
// the consumer (the own company's name when it is the consumer), the shown
// route number, the row's own source and logyard, and none of the invoice
// report's warehouse, e-invoice, cadastre, registration, TDU or KVA values.
void ToSourceReportRow(ReportRoute& out, const ReportRoute& in, const Client& company);

}  // namespace vd::domain
