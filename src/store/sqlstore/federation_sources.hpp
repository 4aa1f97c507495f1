#pragma once

// The source mirror tables (`shared_sources` and the nine tables of what
// hangs off a source): the receivers of peers' rows, this server's
// publication and retraction of a shared source, and the reads that peers'
// pulls are answered from. The source repository calls these; every mirror
// row is keyed by (id, federation_id).

#include <cstdint>
#include <string_view>
#include <vector>

#include "domain/federation.hpp"
#include "domain/logyards.hpp"
#include "domain/permits.hpp"
#include "domain/source_mirrors.hpp"
#include "domain/sources.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::federation_sources {

// Receivers: rows of sources, logyards, specifications, forwards and
// harvests are keyed by their own federation id (the logyards take the
// name argument); the others by the argument.
store::Result<void> UpdateFederationSources(mysql::Queries& q, const std::vector<domain::Source>& rows);
store::Result<void> UpdateFederationLogyards(mysql::Queries& q, const std::vector<domain::SourceLogyard>& rows,
                                             std::string_view federation_name);
store::Result<void> UpdateFederationSpecifications(mysql::Queries& q,
                                                   const std::vector<domain::SourceSpecification>& rows);
store::Result<void> UpdateFederationForwards(mysql::Queries& q, const std::vector<domain::SourceForwards>& rows);
store::Result<void> UpdateFederationHarvests(mysql::Queries& q, const std::vector<domain::SourceHarvests>& rows);
store::Result<void> UpdateFederationPermits(mysql::Queries& q, const std::vector<domain::SourcePermit>& rows,
                                            std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationLicenses(mysql::Queries& q, const std::vector<domain::SourceLicense>& rows,
                                             std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationSourceCertificates(mysql::Queries& q,
                                                       const std::vector<domain::SourceCertificate>& rows,
                                                       std::string_view federation_id,
                                                       std::string_view federation_name);
store::Result<void> UpdateFederationSharedSourceTypes(mysql::Queries& q, const std::vector<domain::SourceType>& rows,
                                                      std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationSourceEudr(mysql::Queries& q, const std::vector<domain::Eudr>& rows,
                                               std::string_view federation_id, std::string_view federation_name);

store::Result<void> TouchFederationLogyardsName(mysql::Pool& db, std::string_view federation_id,
                                                std::string_view federation_name);
store::Result<std::vector<domain::Eudr>> GetFederationSourceEudrForSync(mysql::Queries& q, std::string_view source_id,
                                                                        std::int64_t since);

store::Result<void> AddSharedSourceData(mysql::Queries& q, std::string_view source_id, const domain::Federation& home);
store::Result<void> DeleteSharedSourceData(mysql::Pool& db, std::string_view source_id,
                                           const std::vector<domain::SourceLogyard>& logyards,
                                           std::string_view own_federation_id);
store::Result<std::vector<domain::Source>> GetSharedSources(mysql::Queries& q, std::string_view federation_id,
                                                            std::int64_t since);

}  // namespace vd::sqlstore::federation_sources
