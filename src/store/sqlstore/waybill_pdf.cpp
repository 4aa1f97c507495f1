#include "store/sqlstore/waybill_pdf.hpp"

namespace vd::sqlstore::waybill_pdf {

namespace detail_waybill_pdf_sql {

// The live row first (a cargo has at most one), then the deleted ones from
// the most recently deleted.
constexpr std::string_view kSelectWaybillKvaIDs =
    "SELECT COALESCE(kva_ids, '') FROM route_cargo_feedback WHERE cargo_id = ? "
    "ORDER BY deleted_at = 0 DESC, deleted_at DESC LIMIT 1";

}  // namespace detail_waybill_pdf_sql

store::Result<std::optional<std::string>> GetWaybillKvaIDs(mysql::Pool& db, std::string_view cargo_id) {
  return db.optional<std::string>(detail_waybill_pdf_sql::kSelectWaybillKvaIDs, cargo_id);
}

}  // namespace vd::sqlstore::waybill_pdf
