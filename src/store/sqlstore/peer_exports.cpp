// Reads for peers' map-data pulls. Each list is one statement; the cursor
// condition is bound three times: (since <= 0 OR updated_at > since OR
// deleted_at > since).

#include "store/sqlstore/peer_exports.hpp"

#include <string>
#include <utility>

#include "store/sqlstore/tables.hpp"

namespace vd::sqlstore::peer_exports {

namespace detail_peer_exports {

constexpr std::string_view kChangedAfter = "(? <= 0 OR updated_at > ? OR deleted_at > ?)";

using P = domain::Product;
// An empty list text reads as no list.
constexpr auto kProductColumns = tables::kProducts.columns();
const std::string kSelectProducts =
    "SELECT id, code, description, group_id, papinet_code, papinet_name, "
    "COALESCE(NULLIF(papinet_alt_codes, ''), 'null'), created_at, updated_at, deleted_at FROM timbers WHERE " +
    std::string(kChangedAfter);

const std::string kSelectAttributes = tables::kAttributes.select() + " WHERE " + std::string(kChangedAfter);

// A peer's copy keeps the type column's default.
constexpr auto kRates = tables::kRates.without(&domain::Rate::RateType);
const std::string kSelectRates = kRates.select() + " WHERE " + std::string(kChangedAfter);

const std::string kSelectCars = tables::kCars.select() + " WHERE " + std::string(kChangedAfter);

// The published clients of a partner type: those that hold it, and those
// that held it once and no longer do. A write that takes the type away
// stamps the client's copy, so partners are handed it again.
constexpr std::string_view kHoldsType =
    "EXISTS (SELECT 1 FROM partner_type p WHERE p.client_id = c.id AND p.type = ? AND p.deleted_at = 0)";
constexpr std::string_view kHeldType = "EXISTS (SELECT 1 FROM partner_type p WHERE p.client_id = c.id AND p.type = ?)";
constexpr std::string_view kCopyChangedAfter = "(? <= 0 OR c.updated_at > ? OR c.deleted_at > ?)";
// A partner keeps one copy of a client for every answer it reads. The
// destination-clients answer of a shared place hands out, live, the copy of
// every client its links (any of them) name: while one does, the copy is
// not handed out deleted elsewhere.
constexpr std::string_view kLiveCopyOfNoPlace =
    "(c.deleted_at <> 0 OR NOT EXISTS (SELECT 1 FROM shared_destination_clients l JOIN destinations d "
    "ON d.id = l.destination_id AND d.shared = 1 WHERE l.client_id = c.id))";
const std::string kSelectCopies =
    "SELECT " + tables::kSharedClients.list("c") + " FROM shared_clients c WHERE c.federation_id = ? AND ";
const std::string kSelectClientsOfType =
    kSelectCopies + std::string(kHoldsType) + " AND " + std::string(kCopyChangedAfter);
const std::string kSelectClientsNoLongerOfType = kSelectCopies + std::string(kHeldType) + " AND NOT " +
                                                 std::string(kHoldsType) + " AND " + std::string(kLiveCopyOfNoPlace) +
                                                 " AND " + std::string(kCopyChangedAfter);

const std::string kSelectTypes = tables::kSourceTypes.select() + " WHERE " + std::string(kChangedAfter);

const std::string kSelectSpecifications = tables::kSharedSpecifications.select() +
                                          " WHERE federation_id = ? AND (? = '' OR source_id = ?) AND " +
                                          std::string(kChangedAfter);

const std::string kSelectForwards = tables::kSharedForwards.select() +
                                    " WHERE federation_id = ? AND (? = '' OR logyard_id = ?) AND " +
                                    std::string(kChangedAfter);

}  // namespace detail_peer_exports

namespace d = detail_peer_exports;

store::Result<std::vector<domain::Product>> GetFederationProducts(mysql::Queries& q, std::int64_t since) {
  return q.query(d::kProductColumns, d::kSelectProducts, since, since, since);
}

store::Result<std::vector<domain::ProductAttribute>> GetTimbersAttributes(mysql::Queries& q, std::int64_t since) {
  return q.query(tables::kAttributes.columns(), d::kSelectAttributes, since, since, since);
}

store::Result<std::vector<domain::Rate>> GetFederationRates(mysql::Queries& q, std::int64_t since) {
  return q.query(d::kRates.columns(), d::kSelectRates, since, since, since);
}

store::Result<std::vector<domain::TransporterCar>> GetAllFederationTransporterCars(mysql::Queries& q,
                                                                                   std::int64_t since) {
  return q.query(tables::kCars.columns(), d::kSelectCars, since, since, since);
}

store::Result<std::vector<domain::Client>> GetFederationClients(mysql::Queries& q, std::string_view federation_id,
                                                                int partner_type, std::int64_t since) {
  auto rows = q.query(tables::kSharedClients.columns(), d::kSelectClientsOfType, federation_id, partner_type, since,
                      since, since);
  if (!rows) return rows;
  auto gone = q.query(tables::kSharedClients.columns(), d::kSelectClientsNoLongerOfType, federation_id, partner_type,
                      partner_type, since, since, since);
  if (!gone) return gone;
  // A client no longer of the type leaves the partners' list of it: its copy
  // goes out deleted, from the write that took the type away (or a later
  // one), unless a shared place's clients still hand it out live.
  for (auto& c : *gone) {
    if (c.DeletedAt == 0) c.DeletedAt = c.UpdatedAt;
    rows->push_back(std::move(c));
  }
  for (auto& c : *rows) c.PartnerType = std::vector<int>{partner_type};
  return rows;
}

store::Result<std::vector<domain::SourceType>> GetFederationTypes(mysql::Queries& q, std::int64_t since) {
  return q.query(tables::kSourceTypes.columns(), d::kSelectTypes, since, since, since);
}

store::Result<std::vector<domain::SourceSpecification>> GetFederationSourceSpecificationsForSync(
    mysql::Queries& q, std::string_view source_id, std::string_view federation_id, std::int64_t since) {
  return q.query(tables::kSharedSpecifications.columns(), d::kSelectSpecifications, federation_id, source_id, source_id,
                 since, since, since);
}

store::Result<std::vector<domain::SourceForwards>> GetFederationSourceForwardsForSync(mysql::Queries& q,
                                                                                      std::string_view logyard_id,
                                                                                      std::string_view federation_id,
                                                                                      std::int64_t since) {
  return q.query(tables::kSharedForwards.columns(), d::kSelectForwards, federation_id, logyard_id, logyard_id, since,
                 since, since);
}

}  // namespace vd::sqlstore::peer_exports
