#include "store/sqlstore/kpdc.hpp"

#include <string>

#include "platform/mysql/table.hpp"
#include "store/administration_store.hpp"
#include "store/sqlstore/named_lock.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::kpdc {

namespace detail_kpdc_store {

// At most one row is ever stored; no reader filters on deleted_at.
constexpr auto kTokens = mysql::Table<domain::KpdcToken>::of("kpdc_access_token");
const std::string kSelectToken = kTokens.select() + " LIMIT 1";
constexpr std::string_view kCountTokens = "SELECT COUNT(*) FROM kpdc_access_token";
constexpr std::string_view kSelectTokenId = "SELECT id FROM kpdc_access_token LIMIT 1";
constexpr std::string_view kDeleteToken = "DELETE FROM kpdc_access_token WHERE id = ?";
const std::string kInsertToken = kTokens.insert();

// Held by every writer of the pair, so that two writers (also of two server
// processes) never both find the table empty and both insert.
constexpr std::string_view kTokenLock = "kpdc_access_token";
constexpr std::string_view kTokenLockBusy = "the KPDC token is locked by another writer";

store::Error caused(std::string_view step, const store::Error& cause) {
  return store::Error{std::string(step) + cause.message, cause.code};
}

store::Result<void> insertToken(mysql::Queries& q, std::string_view token, std::string_view refresh_token) {
  domain::KpdcToken row;
  row.ID = utils::NewID();
  row.Token = token;
  row.RefreshToken = refresh_token;
  row.CreatedAt = unixNow();  // never updated: a new pair is a new row
  auto inserted = q.exec(kInsertToken, kTokens.values(row));
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

// Refuses an empty token, then runs `write` on a connection that holds the
// token lock.
template <class Write>
store::Result<void> writePair(mysql::Pool& db, std::string_view token, Write write) {
  if (token.empty()) return std::unexpected(store::Error{std::string(store::kEmptyTokenText)});
  auto conn = db.connection();
  if (!conn) return std::unexpected(conn.error());
  NamedLock lock(*conn, std::string(kTokenLock), std::string(kTokenLockBusy));
  if (auto held = lock.acquire(); !held) return std::unexpected(held.error());
  return write(*conn);
}

}  // namespace detail_kpdc_store

store::Result<domain::KpdcToken> GetKpdcToken(mysql::Pool& db) {
  namespace d = detail_kpdc_store;
  return db.single(d::kTokens.columns(), d::kSelectToken);
}

store::Result<void> AddKpdcToken(mysql::Pool& db, std::string_view token, std::string_view refresh_token) {
  namespace d = detail_kpdc_store;
  return d::writePair(db, token, [&](mysql::Conn& conn) -> store::Result<void> {
    auto stored = conn.scalar<std::int64_t>(d::kCountTokens);
    if (!stored) return std::unexpected(stored.error());
    if (*stored > 0) return std::unexpected(store::Error{"a token already exists in the database"});
    return d::insertToken(conn, token, refresh_token);
  });
}

store::Result<void> UpdateKpdcToken(mysql::Pool& db, std::string_view token, std::string_view refresh_token) {
  namespace d = detail_kpdc_store;
  return d::writePair(db, token, [&](mysql::Conn& conn) -> store::Result<void> {
    // The old pair goes and the new one comes in one transaction: a failure
    // between the two leaves the old pair stored.
    auto tx = conn.begin();
    if (!tx.ok()) return std::unexpected(*tx.error());
    auto existing = tx.optional<std::string>(d::kSelectTokenId);
    if (!existing) return std::unexpected(d::caused("failed to query existing token: ", existing.error()));
    if (!*existing) {
      if (auto inserted = d::insertToken(tx, token, refresh_token); !inserted) {
        return std::unexpected(d::caused("failed to insert new token: ", inserted.error()));
      }
    } else {
      if (auto deleted = tx.exec(d::kDeleteToken, **existing); !deleted) {
        return std::unexpected(d::caused("failed to delete existing token: ", deleted.error()));
      }
      if (auto inserted = d::insertToken(tx, token, refresh_token); !inserted) return inserted;
    }
    return tx.commit();
  });
}

}  // namespace vd::sqlstore::kpdc
