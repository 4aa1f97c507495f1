#pragma once

// The reads that answer peers' map-data pulls: master data, fleet, partner
// clients and the source copies this server publishes, each for a `since`
// cursor (since <= 0: every row, soft-deleted ones included; otherwise the
// rows whose updated_at or deleted_at is later than since). The
// repositories of the tables call these.

#include <cstdint>
#include <string_view>
#include <vector>

#include "domain/clients.hpp"
#include "domain/fleet.hpp"
#include "domain/logyards.hpp"
#include "domain/products.hpp"
#include "domain/rates.hpp"
#include "domain/sources.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::peer_exports {

store::Result<std::vector<domain::Product>> GetFederationProducts(mysql::Queries& q, std::int64_t since);
store::Result<std::vector<domain::ProductAttribute>> GetTimbersAttributes(mysql::Queries& q, std::int64_t since);
store::Result<std::vector<domain::Rate>> GetFederationRates(mysql::Queries& q, std::int64_t since);
store::Result<std::vector<domain::TransporterCar>> GetAllFederationTransporterCars(mysql::Queries& q,
                                                                                   std::int64_t since);
store::Result<std::vector<domain::Client>> GetFederationClients(mysql::Queries& q, std::string_view federation_id,
                                                                int partner_type, std::int64_t since);
store::Result<std::vector<domain::SourceType>> GetFederationTypes(mysql::Queries& q, std::int64_t since);
store::Result<std::vector<domain::SourceSpecification>> GetFederationSourceSpecificationsForSync(
    mysql::Queries& q, std::string_view source_id, std::string_view federation_id, std::int64_t since);
store::Result<std::vector<domain::SourceForwards>> GetFederationSourceForwardsForSync(mysql::Queries& q,
                                                                                      std::string_view logyard_id,
                                                                                      std::string_view federation_id,
                                                                                      std::int64_t since);

}  // namespace vd::sqlstore::peer_exports
