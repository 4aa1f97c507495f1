#pragma once

// The reads that answer peers' pulls of a logyard's and a warehouse
// client's data: master data, the client's published contracts and their
// lines, the documents of one source, client certificates and a warehouse
// client's EUDR codes. Each takes a `since` cursor where it has one
// (since <= 0: every row, soft-deleted ones included; otherwise the rows
// whose updated_at or deleted_at is later than since). Readers of id lists
// skip empty ids and make no query for a list without ids. The
// administration, contracts, source, client and destination repositories
// call these.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/certificates.hpp"
#include "domain/classifiers.hpp"
#include "domain/consumer_contracts.hpp"
#include "domain/harvests.hpp"
#include "domain/permits.hpp"
#include "domain/source_mirrors.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::peer_client_exports {

store::Result<std::vector<domain::Bank>> GetFederationBanksForSync(mysql::Queries& q, std::int64_t since);
store::Result<std::vector<domain::CompanyForm>> GetFederationCompanyFormsForSync(mysql::Queries& q, std::int64_t since);
store::Result<std::vector<domain::Certificate>> GetFederationCompanyCertificatesForSync(mysql::Queries& q,
                                                                                        std::int64_t since);
store::Result<std::vector<domain::CertificateType>> GetFederationCertTypesForSync(mysql::Queries& q,
                                                                                  std::int64_t since);

store::Result<std::vector<domain::ConsumerContract>> GetFedeartionConsumerContractsForSync(
    mysql::Queries& q, std::string_view client_id, std::string_view federation_id, std::int64_t since);
store::Result<std::vector<domain::ConsumerContractDetails>> GetFederationConsumerContractDetailsForSyncBulk(
    mysql::Queries& q, const std::vector<std::string>& contract_ids, std::string_view federation_id,
    std::int64_t since);

// An empty source id matches no row.
store::Result<std::vector<domain::SourceHarvests>> GetFederationSourceHarvestsForSync(mysql::Queries& q,
                                                                                      std::string_view source_id,
                                                                                      std::string_view federation_id,
                                                                                      std::int64_t since);
store::Result<std::vector<domain::SourcePermit>> GetFederationSourceFellingPermitsForSyncBulk(
    mysql::Queries& q, const std::vector<std::string>& source_ids, std::int64_t since);
store::Result<std::vector<domain::SourceLicense>> GetFederationSourceLicensesForSyncBulk(
    mysql::Queries& q, const std::vector<std::string>& source_ids, std::int64_t since);
store::Result<std::vector<domain::SourceCertificate>> GetFederationSourceCertificatesForSyncBulk(
    mysql::Queries& q, const std::vector<std::string>& source_ids, std::int64_t since);

store::Result<std::vector<domain::Certificate>> GetClientFederationCertificatesByClientIDs(
    mysql::Queries& q, const std::vector<std::string>& client_ids, std::int64_t since);

// Every EUDR code of the pair, deleted ones and those without a number
// included, oldest first. `is_active` is always set, true when the column
// holds 1.
store::Result<std::vector<domain::Eudr>> GetFederationWarehouseEudr(mysql::Queries& q, std::string_view warehouse_id,
                                                                    std::string_view client_id);

}  // namespace vd::sqlstore::peer_client_exports
