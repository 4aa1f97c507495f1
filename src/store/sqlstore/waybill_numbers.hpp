#pragma once

// The route repository's waybill-number statements (sqlstore/waybill_numbers.cpp);
// the repository (sqlstore/routes.cpp) calls them, store/route_store.hpp says
// what each does.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/departments.hpp"
#include "domain/waybill_numbers.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::waybill_numbers {

// Draws the next number of the origin's department at `now` (Unix seconds).
store::Result<std::string> generateNewInvoiceNumber(mysql::Pool& db, std::string_view logyard_id,
                                                    std::string_view server_id, std::string_view warehouse_id,
                                                    std::string_view client_id, std::int64_t now);
store::Result<std::string> UpdateInvoiceNumber(mysql::Pool& db, std::string_view cargo_id, std::string_view logyard_id,
                                               std::string_view server_id, std::string_view warehouse_id,
                                               std::string_view client_id);
store::Result<std::string> IsFederationInvoice(mysql::Pool& db, std::string_view logyard_id,
                                               std::string_view warehouse_id, std::string_view server_id,
                                               std::string_view cargo_id);
store::Result<void> AddInvoiceNumberToCargo(mysql::Pool& db, std::string_view cargo_id, std::string_view number);

// The series and settings reads and edits of the administration repository
// (store/administration_store.hpp says what each does).
store::Result<domain::InvoiceSettings> GetInvoiceNumberingSettings(mysql::Pool& db);
store::Result<void> UpdateInvoiceSettings(mysql::Pool& db, const domain::InvoiceSettings& settings);
store::Result<void> UpdateInvoiceNumberingSettings(mysql::Pool& db, const domain::InvoiceNumbering& series);
store::Result<std::vector<domain::InvoiceNumbering>> GetInvoiceNumbering(
    mysql::Pool& db, const std::vector<domain::Department>& departments, bool mother_department,
    std::string_view company_id);
store::Result<domain::InvoiceNumbering> GetInvoiceNumberingBySourceID(
    mysql::Pool& db, const std::vector<domain::Department>& departments, std::string_view source_id,
    std::string_view company_id, std::string_view client_type);

}  // namespace vd::sqlstore::waybill_numbers
