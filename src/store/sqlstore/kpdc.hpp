#pragma once

// The KPDC service's stored token pair: the statements behind the KPDC
// operations of adminRepository (store/administration_store.hpp says what
// each does).

#include "domain/kpdc.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::kpdc {

store::Result<domain::KpdcToken> GetKpdcToken(mysql::Pool& db);

}  // namespace vd::sqlstore::kpdc
