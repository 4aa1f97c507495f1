/*
 * Serialises the document runs of one cargo through a database named lock and reads the PF id
 * already stored for that cargo.
 */
#include "store/sqlstore/papinet_documents.hpp"

#include <string>

#include "store/sqlstore/named_lock.hpp"

namespace vd::sqlstore::papinet_documents {

namespace detail_papinet_documents {

// COALESCE turns a NULL pf_id into an empty string, so the column reads as a plain std::string.
constexpr std::string_view kSelectPfID =
    "SELECT COALESCE(pf_id, '') FROM route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0 LIMIT 1";

}  // namespace detail_papinet_documents

store::Result<std::shared_ptr<void>> LockCargoDocuments(const std::shared_ptr<mysql::Pool>& db,
                                                        std::string_view cargo_id) {
  auto held = HoldNamedLock(*db, "papinet_cargo." + std::string(cargo_id), std::string(kCargoDocumentsBusy));
  if (!held) return std::unexpected(held.error());
  return std::shared_ptr<void>(std::move(*held));
}

store::Result<std::string> GetCargoPfID(mysql::Pool& db, std::string_view cargo_id) {
  auto pf = db.optional<std::string>(detail_papinet_documents::kSelectPfID, cargo_id);
  if (!pf) return std::unexpected(pf.error());
  // No live row yields the same empty string as a row without a PF id.
  return pf->value_or(std::string());
}

}  // namespace vd::sqlstore::papinet_documents
