#pragma once

// The KPDC service's stored token pair: the statements behind the KPDC
// operations of adminRepository (store/administration_store.hpp says what
// each does).

#include <string_view>

#include "domain/kpdc.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::kpdc {

store::Result<domain::KpdcToken> GetKpdcToken(mysql::Pool& db);
store::Result<void> AddKpdcToken(mysql::Pool& db, std::string_view token, std::string_view refresh_token);
store::Result<void> UpdateKpdcToken(mysql::Pool& db, std::string_view token, std::string_view refresh_token);

}  // namespace vd::sqlstore::kpdc
