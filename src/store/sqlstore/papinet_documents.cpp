#include "store/sqlstore/papinet_documents.hpp"

#include <optional>
#include <string>

#include "store/sqlstore/named_lock.hpp"

namespace vd::sqlstore::papinet_documents {

namespace detail_papinet_documents {

constexpr std::string_view kSelectPfID =
    "SELECT COALESCE(pf_id, '') FROM route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0 LIMIT 1";

// The connection and the lock it holds; the lock goes first.
struct Held {
  explicit Held(mysql::Conn c) : conn(std::move(c)) {}
  mysql::Conn conn;
  std::optional<NamedLock> lock;
};

}  // namespace detail_papinet_documents

store::Result<std::shared_ptr<void>> LockCargoDocuments(const std::shared_ptr<mysql::Pool>& db,
                                                        std::string_view cargo_id) {
  auto conn = db->connection();
  if (!conn) return std::unexpected(conn.error());
  auto held = std::make_shared<detail_papinet_documents::Held>(std::move(*conn));
  held->lock.emplace(held->conn, "papinet_cargo." + std::string(cargo_id), std::string(kCargoDocumentsBusy));
  if (auto got = held->lock->acquire(); !got) return std::unexpected(got.error());
  return std::shared_ptr<void>(std::move(held));
}

store::Result<std::string> GetCargoPfID(mysql::Pool& db, std::string_view cargo_id) {
  auto pf = db.optional<std::string>(detail_papinet_documents::kSelectPfID, cargo_id);
  if (!pf) return std::unexpected(pf.error());
  return pf->value_or(std::string());
}

}  // namespace vd::sqlstore::papinet_documents
