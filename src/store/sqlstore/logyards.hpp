#pragma once

// The logyard statements of the source repository (sourceRepository calls
// them; store/source_store.hpp says what each does).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/federation.hpp"
#include "domain/sources.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::logyards {

store::Result<std::vector<domain::SourceLogyard>> GetLogyards(mysql::Pool& db, std::string_view source_id);
store::Result<domain::SourceLogyard> GetLogyardByID(mysql::Pool& db, std::string_view id);
store::Result<domain::SourceLogyard> UpdateLogyard(mysql::Pool& db, const domain::SourceLogyard& logyard,
                                                   const std::optional<domain::Federation>& home,
                                                   std::string_view own_federation_id);
store::Result<std::vector<domain::Source>> GetLocalSourcesWithLogyards(mysql::Pool& db);
store::Result<domain::SourceLogyard> CreateLogyard(mysql::Pool& db, const domain::SourceLogyard& logyard,
                                                   const std::optional<domain::Federation>& home);
store::Result<void> DeleteLogyard(mysql::Pool& db, std::string_view id, std::string_view source_id,
                                  std::string_view own_federation_id);
store::Result<store::ByID<domain::SourceLogyard>> GetLogyardsByIDs(mysql::Pool& db,
                                                                   const std::vector<std::string>& ids);
store::Result<store::ByID<domain::SourceLogyard>> GetSharedLogyardsByIDs(mysql::Pool& db,
                                                                         const std::vector<std::string>& ids,
                                                                         std::string_view own_federation_id);
store::Result<domain::SourceLogyard> GetSharedLogyardByID(mysql::Pool& db, std::string_view id,
                                                          std::string_view own_federation_id);
store::Result<std::vector<domain::SourceLogyard>> GetAllLogyards(mysql::Pool& db);
store::Result<std::vector<domain::SourceLogyard>> GetLogyardsBySourceID(mysql::Pool& db, std::string_view source_id);
store::Result<std::vector<domain::SourceLogyard>> GetSharedLogyardsBySourceID(mysql::Pool& db,
                                                                              std::string_view source_id);
store::Result<bool> SharedLogyard(mysql::Pool& db, std::string_view id, std::string_view own_federation_id);
store::Result<std::vector<domain::SourceLogyard>> GetSharedLogyards(mysql::Pool& db,
                                                                    std::string_view own_federation_id);
store::Result<std::string> GetSourceIDByLogyardID(mysql::Pool& db, std::string_view logyard_id);
// This server's logyard copies for peers' pulls (store/source_store.hpp).
store::Result<std::vector<domain::SourceLogyard>> GetAllFederationLogyards(mysql::Queries& q,
                                                                           std::string_view federation_id,
                                                                           std::int64_t since);
// The cursor time of each of those copies for `since`, by id.
store::Result<std::vector<std::tuple<std::string, std::int64_t>>> GetFederationLogyardCursorTimes(
    mysql::Queries& q, std::string_view federation_id, std::int64_t since);

// A logyard as its row stores it, for the mirror writes: the free objects of
// the approach paths with their members sorted.
domain::SourceLogyard StoredForm(domain::SourceLogyard logyard);
// The failure of a logyard whose location or approach paths do not encode.
store::Error Unencodable();

}  // namespace vd::sqlstore::logyards
