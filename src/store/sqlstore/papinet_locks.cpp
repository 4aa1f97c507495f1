/*
 * Builds a per-cargo named lock by hand from a pooled connection and a lock object, and hands both
 * out as one opaque handle.
 */
#include "store/sqlstore/papinet_locks.hpp"

#include <optional>
#include <string>

#include "store/sqlstore/named_lock.hpp"

namespace vd::sqlstore::papinet_locks {

namespace detail_papinet_locks {

// The connection and the lock it holds; the lock goes first.
struct Held {
  explicit Held(mysql::Conn c) : conn(std::move(c)) {}
  // Members are destroyed in reverse order of declaration, so conn must stay above lock.
  mysql::Conn conn;
  std::optional<NamedLock> lock;
};

}  // namespace detail_papinet_locks

store::Result<std::shared_ptr<void>> LockCargoDocuments(const std::shared_ptr<mysql::Pool>& db,
                                                        std::string_view cargo_id) {
  auto conn = db->connection();
  if (!conn) return std::unexpected(conn.error());
  auto held = std::make_shared<detail_papinet_locks::Held>(std::move(*conn));
  // Built on the connection inside Held, since the local one is already moved from.
  held->lock.emplace(held->conn, "papinet_cargo." + std::string(cargo_id), std::string(kCargoDocumentsBusy));
  if (auto got = held->lock->acquire(); !got) return std::unexpected(got.error());
  return std::shared_ptr<void>(std::move(held));
}

}  // namespace vd::sqlstore::papinet_locks
