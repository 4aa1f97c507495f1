/*
 * Free functions that take the connection pool as their first argument and keep no state here, so
 * calls depend on each other only through the database. Failure comes back inside store::Result,
 * which the caller has to test before using the value. Harvest and forecast records travel both
 * ways, handed in to be written and returned from reads, while balances are only read.
 */
#pragma once

// The harvest, felling-forecast and logyard-balance statements of the source
// repository (sourceRepository calls them; store/source_store.hpp says what
// each does).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/federation.hpp"
#include "domain/harvests.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::harvests {

// The source, specification and user arrive as separate ids and the stored record comes back in
// the result; home may be empty, so callers need not have a federation at hand.
store::Result<domain::SourceHarvests> AddSourceHarvests(mysql::Pool& db, std::string_view source_id,
                                                        std::string_view specification_id, std::string_view user_id,
                                                        double amount, const std::optional<domain::Federation>& home);
store::Result<std::vector<domain::SourceHarvests>> GetSourceHarvests(mysql::Pool& db, std::string_view source_id);
store::Result<std::vector<domain::SourceHarvests>> GetSharedSourceHarvests(mysql::Pool& db, std::string_view source_id,
                                                                           std::string_view federation_id);
store::Result<std::vector<domain::SourceHarvests>> GetFederationSourceHarvests(mysql::Pool& db,
                                                                               std::string_view source_id);
// The whole record is passed in, whereas the delete below takes just the ids; both accept an empty
// own_federation_id.
store::Result<domain::SourceHarvests> UpdateSourceHarvests(mysql::Pool& db, const domain::SourceHarvests& harvest,
                                                           const std::optional<std::string>& own_federation_id);
store::Result<void> DeleteSourceHarvests(mysql::Pool& db, std::string_view id, std::string_view source_id,
                                         const std::optional<std::string>& own_federation_id);

// Two layers to unwrap: the Result tells failure from success, and the optional inside it tells no
// list from an empty one.
store::Result<std::optional<std::vector<domain::SourceFellingForecast>>> GetSourceFellingForecasts(
    mysql::Pool& db, std::string_view source_id);
store::Result<domain::SourceFellingForecast> UpsertSourceFellingForecast(mysql::Pool& db,
                                                                         const domain::SourceFellingForecast& forecast);
store::Result<void> DeleteSourceFellingForecast(mysql::Pool& db, std::string_view id, std::string_view source_id);

// sqlstore/balance.cpp
store::Result<std::vector<domain::SourceBalance>> GetLogyardBalance(mysql::Pool& db, std::string_view logyard_id);
store::Result<std::vector<domain::SourceBalance>> GetFederationLogyardBalance(mysql::Pool& db,
                                                                              std::string_view logyard_id);
// The date is an integer here, not text as the ids are.
store::Result<std::vector<domain::SourceBalance>> GetLogyardBalanceBeforeDate(mysql::Pool& db,
                                                                              std::string_view logyard_id,
                                                                              std::int64_t date);

}  // namespace vd::sqlstore::harvests
