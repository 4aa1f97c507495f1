// The route price statements of the route repository: the unloading rate by
// the attribute lengths of a route's lines, storing the two amounts, and the
// recalculation inside a transaction that holds the route's row lock.

#include <cmath>
#include <string>

#include "domain/route_price.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/rates.hpp"
#include "store/sqlstore/route_records.hpp"
#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore::route_records {

namespace detail_route_price_sql {

constexpr std::string_view kSelectOwnSpecificationAttribute =
    "SELECT attributes_id FROM source_specifications WHERE id = ?";
constexpr std::string_view kSelectMirroredSpecificationAttribute =
    "SELECT attributes_id FROM shared_source_specifications WHERE id = ?";
// There is no closed_at condition here, so a closed route is rewritten as well; whoever runs this
// has to have settled that question first.
constexpr std::string_view kUpdateRoutePrice =
    "UPDATE routes SET base_price = ?, price = ?, updated_at = ? WHERE id = ?";
// The closed_at test is part of the statement, so check and write are one step and no earlier read
// or lock is needed to leave a closed route's amounts alone.
constexpr std::string_view kUpdateOpenRoutePrice =
    "UPDATE routes SET base_price = ?, price = ?, updated_at = ? WHERE id = ? AND closed_at = 0";

constexpr std::string_view kSelectRouteOfLiveCargo = "SELECT route_id FROM route_cargo WHERE id = ? AND deleted_at = 0";
// FOR UPDATE keeps the row locked until the transaction ends, so no other transaction can change
// closed_at between this read and the writes that rely on it.
constexpr std::string_view kLockRoute = "SELECT closed_at FROM routes WHERE id = ? FOR UPDATE";
constexpr std::string_view kLockLiveCargo = "SELECT id FROM route_cargo WHERE id = ? AND deleted_at = 0 FOR UPDATE";

store::Error wrapped(const std::string& context, const store::Error& cause) {
  // The code of the cause is kept beside the longer text, so a caller can still branch on it.
  return store::Error{context + ": " + cause.message, cause.code};
}

// A route's amounts are stored only as finite numbers: a price that
// overflowed is never written as some other value.
bool storable(double base_price, double price) { return std::isfinite(base_price) && std::isfinite(price); }
store::Error notANumber() { return store::Error{"route price is not a finite number", 0}; }

// The attribute of a specification: the own specification's, else the
// mirror's.
store::Result<std::string> specificationAttribute(mysql::Queries& db, const std::string& specification_id) {
  // A missing row is an empty optional here, not an error, which is what lets the mirror be asked
  // next; a failed query stops at once.
  auto own = db.optional<std::string>(kSelectOwnSpecificationAttribute, specification_id);
  if (!own) return std::unexpected(wrapped("failed to fetch attribute_id", own.error()));
  if (*own) return std::move(**own);
  auto mirrored = db.single<std::string>(kSelectMirroredSpecificationAttribute, specification_id);
  if (!mirrored) {
    return std::unexpected(
        wrapped("specification not found in any table for ID " + specification_id, mirrored.error()));
  }
  return mirrored;
}

}  // namespace detail_route_price_sql

namespace rp = detail_route_price_sql;

// Sums the effective volumes into two groups by the length of each line's attribute and lets the
// domain rule turn them into one rate. Short lines of 10 and 5 and a long one of 20 end in
// UnloadingRate(rate, 15, 20). The first look-up that fails ends the sum, because a partial one
// would give a wrong rate.
store::Result<double> calculateM3Rate(mysql::Queries& db, const domain::Route& route, const domain::Rate& rate) {
  double short_m3 = 0, long_m3 = 0;
  if (route.Cargo) {
    for (const domain::RouteCargo& cargo : *route.Cargo) {
      if (!cargo.RouteCargoAssortments) continue;
      for (const domain::RouteCargoAssortment& line : *cargo.RouteCargoAssortments) {
        // Such a line has a marker in place of a specification id, so there is no attribute to
        // look up, and its volume goes into neither sum.
        if (line.SpecificationID == domain::kWarehouseCargo) continue;
        auto attribute_id = rp::specificationAttribute(db, line.SpecificationID);
        if (!attribute_id) return std::unexpected(attribute_id.error());
        auto attribute = GetFeedbackAttributeByID(db, *attribute_id);
        if (!attribute) {
          return std::unexpected(
              rp::wrapped("failed to fetch attribute details for ID " + *attribute_id, attribute.error()));
        }
        (domain::IsShortLength(attribute->Attribute.Length) ? short_m3 : long_m3) += domain::EffectiveVolume(line);
      }
    }
  }
  return domain::UnloadingRate(rate, short_m3, long_m3);
}

// The domain calculation gets the unloading rate through a callback, which keeps database access
// out of it. Its errors are plain text, so a failure comes back with code 0 whatever code the
// database gave.
store::Result<double> CalculateBasePrice(mysql::Queries& db, const domain::Route& route, const domain::Rate& rate) {
  auto base = domain::CalculateBasePrice(route, rate, [&]() -> std::expected<double, std::string> {
    auto u = calculateM3Rate(db, route, rate);
    if (!u) return std::unexpected(u.error().message);
    return *u;
  });
  if (!base) return std::unexpected(store::Error{base.error(), 0});
  return *base;
}

store::Result<void> PatchRoutePrice(mysql::Queries& db, std::string_view route_id, double base_price, double price,
                                    std::int64_t now) {
  if (!rp::storable(base_price, price)) return std::unexpected(rp::notANumber());
  auto r = db.exec(rp::kUpdateRoutePrice, base_price, price, now, route_id);
  if (!r) return std::unexpected(rp::wrapped("failed to update route price", r.error()));
  return {};
}

// True means a row was changed; false means none was, as for a route that is closed or does not
// exist.
store::Result<bool> PatchOpenRoutePrice(mysql::Pool& db, std::string_view route_id, double base_price, double price) {
  if (!rp::storable(base_price, price)) return std::unexpected(rp::notANumber());
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) -> store::Result<bool> {
    auto r = tx.exec(rp::kUpdateOpenRoutePrice, base_price, price, now, route_id);
    if (!r) return std::unexpected(rp::wrapped("failed to update route price", r.error()));
    return r->affected > 0;
  });
}

store::Result<std::string> RouteOfLiveCargo(mysql::Pool& db, std::string_view cargo_id) {
  return db.single<std::string>(rp::kSelectRouteOfLiveCargo, cargo_id);
}

// Locks the route before the cargo, so transactions that lock the pair through here do so in one
// order and cannot deadlock on it. An empty cargo_id locks the route alone. The result is
// closed_at, 0 for an open route: a closed one is no error here, and the caller has to decide what
// it means.
store::Result<std::int64_t> LockRouteAndCargo(mysql::Tx& tx, std::string_view route_id, std::string_view cargo_id) {
  auto closed_at = tx.optional<std::int64_t>(rp::kLockRoute, route_id);
  if (!closed_at) return std::unexpected(closed_at.error());
  if (!*closed_at) return std::unexpected(store::Error{"route " + std::string(route_id) + " not found", 0});
  if (!cargo_id.empty()) {
    if (auto cargo = tx.single<std::string>(rp::kLockLiveCargo, cargo_id); !cargo) {
      return std::unexpected(cargo.error());
    }
  }
  return **closed_at;
}

// Has to run after the cargo changes are written and on the same transaction, because route, cargo
// and lines are read again through q.
store::Result<void> RepriceRoute(mysql::Queries& q, std::string_view route_id, std::int64_t now) {
  auto route = GetRouteByID(q, route_id);
  if (!route) return std::unexpected(route.error());
  // An invoice-only route has no rate to price with; its amounts stay.
  if (route->RateID == domain::kInvoiceOnlyRateID) return {};
  auto rate = rates::GetRateByID(q, route->RateID);
  if (!rate) return std::unexpected(rate.error());
  auto base = CalculateBasePrice(q, *route, *rate);
  if (!base) return std::unexpected(base.error());
  // Set before the next call, which takes the whole route and would otherwise see the old stored
  // base.
  route->BasePrice = *base;
  const double price = domain::CalculateRoutePrice(*route, rate->HourlyRate);
  // A rate or route stored with numbers no price can carry leaves the stored
  // amounts as they are rather than fail the step that repriced.
  if (!rp::storable(*base, price)) {
    vdlog::plain::Println("route price not stored, it is not a finite number: RouteID=" + route->ID);
    return {};
  }
  return PatchRoutePrice(q, route->ID, *base, price, now);
}

}  // namespace vd::sqlstore::route_records
