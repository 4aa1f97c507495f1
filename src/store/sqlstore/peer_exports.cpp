// Reads for peers' map-data pulls. Each list is one statement; the cursor
// condition is bound three times: (since <= 0 OR updated_at > since OR
// deleted_at > since).

#include "store/sqlstore/peer_exports.hpp"

#include <utility>

namespace vd::sqlstore::peer_exports {

namespace detail_peer_exports {

#define VD_CHANGED_AFTER "(? <= 0 OR updated_at > ? OR deleted_at > ?)"

using P = domain::Product;
// An empty list text reads as no list.
constexpr auto kProductColumns = mysql::Columns<P>::without(&P::FederationID, &P::FederationName);
constexpr std::string_view kSelectProducts =
    "SELECT id, code, description, group_id, papinet_code, papinet_name, "
    "COALESCE(NULLIF(papinet_alt_codes, ''), 'null'), created_at, updated_at, deleted_at FROM timbers "
    "WHERE " VD_CHANGED_AFTER;

using A = domain::ProductAttribute;
constexpr auto kAttributeColumns =
    mysql::Columns<A>::only(&A::ID, &A::ProductID, &A::TimberProperties, &A::Length, &A::MinDiameter,
                            &A::MaxDiameter, &A::Code, &A::DisabledAt, &A::CreatedAt, &A::UpdatedAt, &A::DeletedAt);
constexpr std::string_view kSelectAttributes =
    "SELECT id, timber_id, timber_properties, length, min_diameter, max_diameter, code, disabled_at, created_at, "
    "updated_at, deleted_at FROM timber_attributes WHERE " VD_CHANGED_AFTER;

using R = domain::Rate;
constexpr auto kRateColumns = mysql::Columns<R>::only(
    &R::ID, &R::Name, &R::GrossWeight, &R::BaseUnloadingUnder, &R::BaseUnloadingOver, &R::BasePricePerKmEmpty,
    &R::BasePricePerKmLoaded, &R::BasePriceFuel, &R::PriceChangeKm, &R::PriceChangeM3, &R::HourlyRate, &R::DateFrom,
    &R::DateTo, &R::Crane, &R::CreatedAt, &R::UpdatedAt, &R::DeletedAt);
constexpr std::string_view kSelectRates =
    "SELECT id, name, gross_weight, base_unloading_under, base_unloading_over, base_price_per_km_empty, "
    "base_price_per_km_loaded, base_price_fuel, price_change_km, price_change_m3, hourly_rate, date_from, date_to, "
    "crane, created_at, updated_at, deleted_at FROM rates WHERE " VD_CHANGED_AFTER;

using C = domain::TransporterCar;
constexpr auto kCarColumns = mysql::Columns<C>::only(&C::ID, &C::ClientID, &C::LicensePlate, &C::Weight, &C::Crane,
                                                     &C::KpdcID, &C::CreatedAt, &C::UpdatedAt, &C::DeletedAt);
constexpr std::string_view kSelectCars =
    "SELECT id, client_id, license_plate, weight, crane, kpdc_id, created_at, updated_at, deleted_at "
    "FROM transporter_cars WHERE " VD_CHANGED_AFTER;

using K = domain::Client;
constexpr auto kClientColumns = mysql::Columns<K>::only(
    &K::ID, &K::CompanyType, &K::Vat, &K::Name, &K::Line1, &K::Line2, &K::City, &K::ZipCode, &K::State, &K::Country,
    &K::Phone, &K::Email, &K::Bank_ID, &K::Account, &K::RegistartionNr, &K::Einvoice, &K::Global_ID,
    &K::FederationID, &K::FederationName, &K::CreatedAt, &K::UpdatedAt, &K::DeletedAt);
constexpr std::string_view kSelectClientsOfType =
    "SELECT c.id, c.company_form_id, c.vat_nr, c.name, c.line1, c.line2, c.city, c.zip_code, c.county, c.country, "
    "c.phone, c.email, c.bank_id, c.account, c.reg_no, c.e_invoice, c.global_id, c.federation_id, "
    "c.federation_name, c.created_at, c.updated_at, c.deleted_at FROM shared_clients c "
    "WHERE c.federation_id = ? AND EXISTS (SELECT 1 FROM partner_type p WHERE p.client_id = c.id AND p.type = ? "
    "AND p.deleted_at = 0) AND (? <= 0 OR c.updated_at > ? OR c.deleted_at > ?)";

using T = domain::SourceType;
constexpr auto kTypeColumns = mysql::Columns<T>::without(&T::FederationID, &T::FederationName);
constexpr std::string_view kSelectTypes =
    "SELECT id, name, created_at, updated_at, deleted_at FROM source_types WHERE " VD_CHANGED_AFTER;

using S = domain::SourceSpecification;
constexpr auto kSpecificationColumns =
    mysql::Columns<S>::only(&S::ID, &S::SourceID, &S::AttributeID, &S::Description, &S::FederationID,
                            &S::FederationName, &S::CreatedAt, &S::UpdatedAt, &S::DeletedAt);
constexpr std::string_view kSelectSpecifications =
    "SELECT id, source_id, attributes_id, description, federation_id, federation_name, created_at, updated_at, "
    "deleted_at FROM shared_source_specifications WHERE federation_id = ? AND (? = '' OR source_id = ?) "
    "AND " VD_CHANGED_AFTER;

using F = domain::SourceForwards;
constexpr auto kForwardColumns =
    mysql::Columns<F>::only(&F::ID, &F::LogyardID, &F::SpecificationID, &F::Amount, &F::CreatedBy, &F::FederationID,
                            &F::FederationName, &F::CreatedAt, &F::UpdatedAt, &F::DeletedAt);
constexpr std::string_view kSelectForwards =
    "SELECT id, logyard_id, specification_id, amount, created_by, federation_id, federation_name, created_at, "
    "updated_at, deleted_at FROM shared_source_forwards WHERE federation_id = ? AND (? = '' OR logyard_id = ?) "
    "AND " VD_CHANGED_AFTER;

#undef VD_CHANGED_AFTER

}  // namespace detail_peer_exports

namespace d = detail_peer_exports;

store::Result<std::vector<domain::Product>> GetFederationProducts(mysql::Queries& q, std::int64_t since) {
  return q.query(d::kProductColumns, d::kSelectProducts, since, since, since);
}

store::Result<std::vector<domain::ProductAttribute>> GetTimbersAttributes(mysql::Queries& q, std::int64_t since) {
  return q.query(d::kAttributeColumns, d::kSelectAttributes, since, since, since);
}

store::Result<std::vector<domain::Rate>> GetFederationRates(mysql::Queries& q, std::int64_t since) {
  return q.query(d::kRateColumns, d::kSelectRates, since, since, since);
}

store::Result<std::vector<domain::TransporterCar>> GetAllFederationTransporterCars(mysql::Queries& q,
                                                                                   std::int64_t since) {
  return q.query(d::kCarColumns, d::kSelectCars, since, since, since);
}

store::Result<std::vector<domain::Client>> GetFederationClients(mysql::Queries& q, std::string_view federation_id,
                                                                int partner_type, std::int64_t since) {
  auto rows = q.query(d::kClientColumns, d::kSelectClientsOfType, federation_id, partner_type, since, since, since);
  if (!rows) return rows;
  for (auto& c : *rows) c.PartnerType = std::vector<int>{partner_type};
  return rows;
}

store::Result<std::vector<domain::SourceType>> GetFederationTypes(mysql::Queries& q, std::int64_t since) {
  return q.query(d::kTypeColumns, d::kSelectTypes, since, since, since);
}

store::Result<std::vector<domain::SourceSpecification>> GetFederationSourceSpecificationsForSync(
    mysql::Queries& q, std::string_view source_id, std::string_view federation_id, std::int64_t since) {
  return q.query(d::kSpecificationColumns, d::kSelectSpecifications, federation_id, source_id, source_id, since,
                 since, since);
}

store::Result<std::vector<domain::SourceForwards>> GetFederationSourceForwardsForSync(mysql::Queries& q,
                                                                                    std::string_view logyard_id,
                                                                                    std::string_view federation_id,
                                                                                    std::int64_t since) {
  return q.query(d::kForwardColumns, d::kSelectForwards, federation_id, logyard_id, logyard_id, since, since, since);
}

}  // namespace vd::sqlstore::peer_exports
