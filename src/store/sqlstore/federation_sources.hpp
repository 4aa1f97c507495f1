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
#include "store/sqlstore/publishing.hpp"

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

// ---- This server's publication of a source's rows
//
// The source's row lock is the lock of its publication: the source update
// that publishes or retracts its logyards, harvests, forwards and
// specifications takes it, and so does every write of those rows, which
// decides under it whether it also writes their copies. Whichever comes
// first, the copies end as the rows stand.

// Locks the source's row until `tx` ends and answers its shared flag (false
// without a row). The transaction's first statement, so that its reads see
// what the last holder committed.
store::Result<bool> LockSourcePublication(mysql::Tx& tx, std::string_view source_id);
// A publishing write holding that lock, with the flag it read.
struct LockedSource {
  Publishing pub;
  bool shared = false;
  mysql::Tx& tx() { return pub.tx(); }
  std::int64_t stamp() const { return pub.stamp(); }
  store::Result<void> commit() { return pub.commit(); }
};
store::Result<LockedSource> BeginUnderSource(mysql::Pool& db, std::string_view source_id);

// Copies the source's live logyards, harvests, forwards and specifications
// under `home`, each copy stamped `now` (the copies are new to partners
// whatever the rows' own times), and retracts this server's copies of them
// (deleted `now`); in the caller's publishing write under the source's lock.
store::Result<void> AddSharedSourceData(mysql::Queries& q, std::string_view source_id, const domain::Federation& home,
                                        std::int64_t now);
store::Result<void> RetractSharedSourceData(mysql::Queries& q, std::string_view source_id,
                                            const std::vector<domain::SourceLogyard>& logyards,
                                            std::string_view own_federation_id, std::int64_t now);
// The retraction in a transaction of its own.
store::Result<void> DeleteSharedSourceData(mysql::Pool& db, std::string_view source_id,
                                           const std::vector<domain::SourceLogyard>& logyards,
                                           std::string_view own_federation_id);
store::Result<std::vector<domain::Source>> GetSharedSources(mysql::Queries& q, std::string_view federation_id,
                                                            std::int64_t since);

}  // namespace vd::sqlstore::federation_sources
