#include "store/sqlstore/kpdc.hpp"

namespace vd::sqlstore::kpdc {

namespace detail_kpdc_store {

// At most one row is ever stored; no reader filters on deleted_at.
constexpr std::string_view kSelectToken =
    "SELECT id, token, refresh_token, revoked, created_at, updated_at, deleted_at FROM kpdc_access_token LIMIT 1";

}  // namespace detail_kpdc_store

store::Result<domain::KpdcToken> GetKpdcToken(mysql::Pool& db) {
  return db.single<domain::KpdcToken>(detail_kpdc_store::kSelectToken);
}

}  // namespace vd::sqlstore::kpdc
