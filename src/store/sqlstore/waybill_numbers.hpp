#pragma once

// The route repository's waybill-number statements (sqlstore/waybill_numbers.cpp);
// the repository (sqlstore/routes.cpp) calls them, store/route_store.hpp says
// what each does.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::waybill_numbers {

// Draws the next number of the origin's department at `now` (Unix seconds).
store::Result<std::string> generateNewInvoiceNumber(mysql::Pool& db, std::string_view logyard_id,
                                                    std::string_view server_id, std::string_view warehouse_id,
                                                    std::string_view client_id, std::int64_t now);
store::Result<std::string> UpdateInvoiceNumber(mysql::Pool& db, std::string_view cargo_id,
                                               std::string_view logyard_id, std::string_view server_id,
                                               std::string_view warehouse_id, std::string_view client_id);
store::Result<std::string> IsFederationInvoice(mysql::Pool& db, std::string_view logyard_id,
                                               std::string_view warehouse_id, std::string_view server_id,
                                               std::string_view cargo_id);
store::Result<void> AddInvoiceNumberToCargo(mysql::Pool& db, std::string_view cargo_id, std::string_view number);

}  // namespace vd::sqlstore::waybill_numbers
