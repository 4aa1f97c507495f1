#pragma once

// The feedback read of the waybill PDF: the statement behind
// GetWaybillKvaIDs of adminRepository (store/administration_store.hpp says
// what it does).

#include <optional>
#include <string>
#include <string_view>

#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::waybill_pdf {

store::Result<std::optional<std::string>> GetWaybillKvaIDs(mysql::Pool& db, std::string_view cargo_id);

}  // namespace vd::sqlstore::waybill_pdf
