#pragma once

// The descriptions of the tables that several repository files read or
// write (see platform/mysql/table.hpp); a table used by one file only is
// described in that file.

#include "domain/fleet.hpp"
#include "domain/sources.hpp"
#include "platform/mysql/table.hpp"
#include "store/sqlstore/mirror.hpp"

namespace vd::sqlstore::tables {

// `sources`: the logger is read from the first live logger link, apart.
inline constexpr auto kSources =
    mysql::Table<domain::Source>::of("sources")
        .without(&domain::Source::FederationID, &domain::Source::FederationName, &domain::Source::Logger)
        .rename(&domain::Source::Supplier, "supplier_id")
        .rename(&domain::Source::Department, "department_id");
// `shared_sources`: the copies carry the stamp instead of the flag.
inline constexpr auto kSharedSources = twinTable(kSources.without(&domain::Source::Shared), "shared_sources");

// `source_logyards`: the peer's short name is looked up, never stored.
inline constexpr auto kLogyards =
    mysql::Table<domain::SourceLogyard>::of("source_logyards")
        .without(&domain::SourceLogyard::FederationID, &domain::SourceLogyard::FederationName,
                 &domain::SourceLogyard::FederationShortName);
inline constexpr auto kSharedLogyards = twinTable(kLogyards, "shared_source_logyards");

// `forestry_machinery`: the operators are the links of `machinery_users`.
inline constexpr auto kMachines =
    mysql::Table<domain::ForestryMachinery>::of("forestry_machinery").without(&domain::ForestryMachinery::UserID);

}  // namespace vd::sqlstore::tables
