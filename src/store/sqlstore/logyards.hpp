#pragma once

// The logyard statements of the source repository (sourceRepository calls
// them; store/source_store.hpp says what each does).

#include <string_view>
#include <vector>

#include "domain/federation.hpp"
#include "domain/sources.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::logyards {

store::Result<std::vector<domain::SourceLogyard>> GetLogyards(mysql::Pool& db, std::string_view source_id);
store::Result<domain::SourceLogyard> GetLogyardByID(mysql::Pool& db, std::string_view id);
store::Result<domain::SourceLogyard> UpdateLogyard(mysql::Pool& db, const domain::SourceLogyard& logyard,
                                                   const domain::Federation& home, bool shared,
                                                   std::string_view own_federation_id);
store::Result<std::vector<domain::Source>> GetLocalSourcesWithLogyards(mysql::Pool& db);

}  // namespace vd::sqlstore::logyards
