// The route price statements of the route repository: the unloading rate by
// the attribute lengths of a route's lines, and storing the two amounts.

#include <string>

#include "domain/route_price.hpp"
#include "store/sqlstore/route_records.hpp"
#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore::route_records {

namespace detail_route_price_sql {

constexpr std::string_view kSelectOwnSpecificationAttribute =
    "SELECT attributes_id FROM source_specifications WHERE id = ?";
constexpr std::string_view kSelectMirroredSpecificationAttribute =
    "SELECT attributes_id FROM shared_source_specifications WHERE id = ?";
constexpr std::string_view kUpdateRoutePrice = "UPDATE routes SET base_price = ?, price = ?, updated_at = ? WHERE id = ?";

store::Error wrapped(const std::string& context, const store::Error& cause) {
  return store::Error{context + ": " + cause.message, cause.code};
}

// The attribute of a specification: the own specification's, else the
// mirror's.
store::Result<std::string> specificationAttribute(mysql::Pool& db, const std::string& specification_id) {
  auto own = db.optional<std::string>(kSelectOwnSpecificationAttribute, specification_id);
  if (!own) return std::unexpected(wrapped("failed to fetch attribute_id", own.error()));
  if (*own) return std::move(**own);
  auto mirrored = db.single<std::string>(kSelectMirroredSpecificationAttribute, specification_id);
  if (!mirrored) {
    return std::unexpected(wrapped("specification not found in any table for ID " + specification_id, mirrored.error()));
  }
  return mirrored;
}

}  // namespace detail_route_price_sql

namespace rp = detail_route_price_sql;

store::Result<double> calculateM3Rate(mysql::Pool& db, const domain::Route& route, const domain::Rate& rate) {
  double short_m3 = 0, long_m3 = 0;
  if (route.Cargo) {
    for (const domain::RouteCargo& cargo : *route.Cargo) {
      if (!cargo.RouteCargoAssortments) continue;
      for (const domain::RouteCargoAssortment& line : *cargo.RouteCargoAssortments) {
        if (line.SpecificationID == domain::kWarehouseCargo) continue;
        auto attribute_id = rp::specificationAttribute(db, line.SpecificationID);
        if (!attribute_id) return std::unexpected(attribute_id.error());
        auto attribute = GetFeedbackAttributeByID(db, *attribute_id);
        if (!attribute) {
          return std::unexpected(rp::wrapped("failed to fetch attribute details for ID " + *attribute_id,
                                             attribute.error()));
        }
        (domain::IsShortLength(attribute->Attribute.Length) ? short_m3 : long_m3) += domain::EffectiveVolume(line);
      }
    }
  }
  return domain::UnloadingRate(rate, short_m3, long_m3);
}

store::Result<void> PatchRoutePrice(mysql::Pool& db, std::string_view route_id, double base_price, double price) {
  auto r = db.exec(rp::kUpdateRoutePrice, base_price, price, unixNow(), route_id);
  if (!r) return std::unexpected(rp::wrapped("failed to update route price", r.error()));
  return {};
}

}  // namespace vd::sqlstore::route_records
