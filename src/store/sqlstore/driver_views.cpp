// The driver's views and updates, and the waybill certificate lists kept on
// a cargo's feedback.

#include "store/sqlstore/driver_views.hpp"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <utility>

#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"

namespace vd::sqlstore::driver_views {

namespace detail_driver_views {

using domain::Route;

// Only live links count, and no order is given, so callers cannot rely on the sequence of the ids.
constexpr std::string_view kSelectCarDrivers = "SELECT user_id FROM car_users WHERE car_id = ? AND deleted_at = 0";

// A driver's cars without their KPDC ids.
constexpr auto kDriverCar = tables::kCars.without(&domain::TransporterCar::KpdcID);
// Both the link and the car must be live, so a deleted car drops out even while its link remains.
// The order follows the age of the link, not of the car.
const std::string kSelectDriverCars =
    "SELECT " + kDriverCar.list("c") +
    " FROM car_users u JOIN transporter_cars c ON c.id = u.car_id "
    "WHERE u.user_id = ? AND u.deleted_at = 0 AND c.deleted_at = 0 ORDER BY u.created_at ASC";

// The oldest open route of a car; invoice-only routes carry the rate
// placeholder.
// (without the routing result and the waypoints)
constexpr auto kCurrentRoute = tables::kRoutes.without(&Route::RouteData, &Route::Waypoints);
// The placeholders are the car id, then the rate id to leave out. Because SQL's <> is not true for
// NULL, a route with a NULL rate_id is left out as well.
const std::string kSelectCurrentRoute =
    kCurrentRoute.select() +
    " WHERE car_id = ? AND available = 1 AND completed = 0 AND canceled = 0 AND deleted_at = 0 AND draft = 0 "
    "AND rate_id <> ? ORDER BY created_at ASC LIMIT 1";
// There is no deleted_at condition, so a route still gets the plate and crane of a car that was
// deleted after the route was made.
constexpr std::string_view kSelectCar = "SELECT license_plate, crane FROM transporter_cars WHERE id = ?";

// The car's deleted_at test stands in the ON clause on purpose: in WHERE it would drop routes
// whose car is gone or not set. Here such a route stays in the list with an empty plate.
constexpr std::string_view kSelectUserRoutes =
    "SELECT r.id, r.number, r.car_id, COALESCE(c.license_plate, ''), r.completed, r.canceled, r.created_at "
    "FROM routes r LEFT JOIN transporter_cars c ON c.id = r.car_id AND c.deleted_at = 0 "
    "WHERE r.user_id = ? AND r.completed = 0 AND r.canceled = 0 AND r.deleted_at = 0 AND r.draft = 0 "
    "ORDER BY r.created_at DESC";
// These fields follow the order of the select list above, with the COALESCE result landing in
// CarLicensePlate. Change the two together.
constexpr auto kUserRouteColumns =
    mysql::Columns<Route>::only(&Route::ID, &Route::Number, &Route::CarID, &Route::CarLicensePlate, &Route::Completed,
                                &Route::Canceled, &Route::CreatedAt);

// The driver's update names these columns (values in this order).
const std::string kUpdateDriverRoute =
    tables::kRoutes
        .only(&Route::SortingMinutes, &Route::IdlingMinutes, &Route::TransferMinutes, &Route::LoadingMinutes,
              &Route::FotowebMinutes, &Route::Completed, &Route::Canceled, &Route::CorrectionRequred,
              &Route::DriverNotes, &Route::Available, &Route::PriceChange, &Route::BasePrice, &Route::Price,
              &Route::UpdatedAt)
        .update() +
    " WHERE id = ?";
// The values are bound as driver, trailer, trailer id, update time and, last, the route id.
const std::string kUpdateDriverRouteTrailer =
    tables::kRoutes.only(&Route::DriverID, &Route::Trailer, &Route::TrailerID, &Route::UpdatedAt).update() +
    " WHERE id = ?";

// The line and its published copy.
const TwinWrite kSetAmountLoaded = TwinWrite::update(
    tables::kCargoLines.only(&domain::RouteCargoAssortment::AmountLoaded, &domain::RouteCargoAssortment::UpdatedAt),
    "id = ?");
// Reads by id alone, so a line marked as deleted is returned too.
const std::string kSelectLine = tables::kCargoLines.select() + " WHERE id = ?";

// Locks the live row first, so that of two "new" writes the second reads
// what the first stored.
constexpr std::string_view kSelectLiveFeedbackID =
    "SELECT id FROM route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0 LIMIT 1 FOR UPDATE";
// COALESCE lets NULL be read into a plain string, and makes "never set" and "empty" the same case
// for the "new" action.
constexpr std::string_view kSelectStoredCertificates =
    "SELECT COALESCE(certificates, '') FROM route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0 LIMIT 1";
// Certificates and EUDR ids are written in one statement, so the two lists cannot come from
// different calls.
constexpr std::string_view kSetCertificates =
    "UPDATE route_cargo_feedback SET certificates = ?, eudr_ids = ?, updated_at = ? "
    "WHERE cargo_id = ? AND deleted_at = 0";

// Keeps the cause's code, so callers can still tell errors apart by it after the step name is put
// in front of the message.
store::Error wrapped(std::string_view what, const store::Error& cause) {
  return store::Error{std::string(what) + ": " + cause.message, cause.code};
}

// A list as a JSON array; no entries is "[]".
std::optional<std::string> jsonList(const std::vector<std::string>& list) {
  // The exact text "[]" matters: the "new" action below compares against it, and the source
  // balance in eudr.cpp treats it as feedback without EUDR ids.
  if (list.empty()) return std::string("[]");
  return json::encode(list);
}

std::string lowered(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values
  // other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace detail_driver_views

namespace ddv = detail_driver_views;

store::Result<std::vector<std::string>> GetCarDrivers(mysql::Pool& db, std::string_view car_id) {
  return db.query<std::string>(ddv::kSelectCarDrivers, car_id);
}

store::Result<std::vector<domain::TransporterCar>> GetDriverCars(mysql::Pool& db, std::string_view user_id) {
  return db.query(ddv::kDriverCar.columns(), ddv::kSelectDriverCars, user_id);
}

// Loads the car's oldest open route, then fills in what the row does not hold in display form:
// number, plate, crane word and status word.
store::Result<std::optional<domain::Route>> GetDriverRoutes(mysql::Pool& db, std::string_view car_id) {
  auto route = db.optional(ddv::kCurrentRoute.columns(), ddv::kSelectCurrentRoute, car_id, domain::kInvoiceOnlyRateID);
  // A failure and "no open route" both leave here unchanged, so the code below can rely on a route
  // being present.
  if (!route || !*route) return route;
  // A reference into the result itself, so the changes below are what the caller receives.
  domain::Route& r = **route;
  // The stored number is replaced by its display form; one that has none becomes
  // kInvalidRouteNumber instead of failing the call.
  r.Number = domain::RouteNumberDisplay(r.Number).value_or(std::string(domain::kInvalidRouteNumber));
  // An error here fails the whole call: a route is not returned without its car's details.
  auto car = db.single<std::tuple<std::string, bool>>(ddv::kSelectCar, r.CarID);
  if (!car) return std::unexpected(car.error());
  r.CarLicensePlate = std::get<0>(*car);
  r.CarCrane = domain::CraneWord(std::get<1>(*car));
  r.Status = domain::RouteStatusWord(r, false);
  return route;
}

store::Result<std::vector<domain::Route>> GetRoutesByUser(mysql::Pool& db, std::string_view user_id) {
  auto routes = db.query(ddv::kUserRouteColumns, ddv::kSelectUserRoutes, user_id);
  if (!routes) return routes;
  // The query has already left out completed and canceled routes, so one fixed word fits each row
  // and no status has to be worked out.
  for (domain::Route& r : *routes) r.Status = domain::kRouteStatusActive;
  return routes;
}

store::Result<void> UpdateDriverRoute(mysql::Pool& db, const domain::DriverRouteUpdate& u) {
  auto r = PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) {
    // The values must keep the column order of kUpdateDriverRoute: Correction fills
    // CorrectionRequred, now fills UpdatedAt, and the id comes last for the WHERE. All the columns
    // are overwritten, so the caller must supply the full set and not just what changed.
    return tx.exec(ddv::kUpdateDriverRoute, u.SortingMinutes, u.IdlingMinutes, u.TransferMinutes, u.LoadingMinutes,
                   u.FotowebMinutes, u.Completed, u.Canceled, u.Correction, u.DriverNotes, u.Available, u.PriceChange,
                   u.BasePrice, u.Price, now, u.ID);
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

store::Result<void> UpdateDriverRouteTrailer(mysql::Pool& db, const domain::DriverRouteTrailerUpdate& u) {
  auto r = PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) {
    // Driver, trailer and trailer id are replaced together; an empty value in the update is
    // written like any other.
    return tx.exec(ddv::kUpdateDriverRouteTrailer, u.DriverID, u.Trailer, u.TrailerID, now, u.ID);
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

store::Result<domain::RouteCargoAssortment> PatchAmountLoaded(mysql::Pool& db, std::string_view line_id,
                                                              double amount) {
  return Publish(db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<domain::RouteCargoAssortment> {
    // amount and now match the two columns named in kSetAmountLoaded, and line_id matches its "id
    // = ?".
    if (auto r = ddv::kSetAmountLoaded.write(tx, Stamp{}, amount, now, line_id); !r) return std::unexpected(r.error());
    // Read back in the same transaction, so the returned line carries the new amount and update
    // time.
    return tx.single(tables::kCargoLines.columns(), ddv::kSelectLine, line_id);
  });
}

store::Result<void> PatchCertsInRoutesFeedback(mysql::Pool& db, std::string_view cargo_id, std::string_view action,
                                               const std::vector<std::string>& certificates,
                                               const std::vector<std::string>& eudr_ids) {
  // Both lists are encoded before the transaction begins, so an encoding failure takes no lock and
  // writes nothing.
  auto certs_json = ddv::jsonList(certificates);
  if (!certs_json) return std::unexpected(store::Error{"failed to serialize certificates: encoding failed", 0});
  auto eudrs_json = ddv::jsonList(eudr_ids);
  if (!eudrs_json) return std::unexpected(store::Error{"failed to serialize eudrs: encoding failed", 0});
  vdlog::plain::Println("certs: ", *certs_json);
  vdlog::plain::Println("eudrs: ", *eudrs_json);
  vdlog::plain::Println("cargoID", cargo_id, "action", action, "certs", *certs_json, "certsJSON", *certs_json);

  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(ddv::wrapped("begin", pub.error()));
  mysql::Tx& tx = pub->tx();
  const std::int64_t now = pub->stamp();
  auto live = tx.optional<std::string>(ddv::kSelectLiveFeedbackID, cargo_id);
  if (!live) return std::unexpected(ddv::wrapped("check exists", live.error()));
  // Without this check, an unknown cargo would pass as a successful update of no rows.
  if (!*live) return std::unexpected(store::Error{"record with cargo_id " + std::string(cargo_id) + " not found", 0});

  // The action is matched without regard to case, so "New" and "NEW" both work; blanks are not
  // trimmed.
  const std::string act = ddv::lowered(action);
  if (act == "new") {
    // Read only once the row lock is held. With '["A"]' stored, a "new" call carrying "B" changes
    // nothing and still succeeds; with NULL, '' or '[]' stored, it writes both lists.
    auto stored = tx.single<std::string>(ddv::kSelectStoredCertificates, cargo_id);
    if (!stored) return std::unexpected(ddv::wrapped("select current certificates", stored.error()));
    // Lists made once stay as they are, the EUDR ids included.
    if (stored->empty() || *stored == "[]") {
      auto r = tx.exec(ddv::kSetCertificates, *certs_json, *eudrs_json, now, cargo_id);
      if (!r) return std::unexpected(ddv::wrapped("new update (set from NULL)", r.error()));
    }
  } else if (act == "refresh") {
    // Overwrites whatever is stored. Empty input therefore clears the lists by writing "[]".
    auto r = tx.exec(ddv::kSetCertificates, *certs_json, *eudrs_json, now, cargo_id);
    if (!r) return std::unexpected(ddv::wrapped("refresh update", r.error()));
  } else {
    // The action is judged only after the row lookup, so for an unknown cargo the "not found"
    // error comes first.
    return std::unexpected(
        store::Error{"unsupported action " + text::Quote(action) + " (use \"refresh\" or \"new\")", 0});
  }
  // Also reached when "new" found a filled list and wrote nothing.
  if (auto committed = pub->commit(); !committed) return std::unexpected(ddv::wrapped("commit tx", committed.error()));
  return {};
}

}  // namespace vd::sqlstore::driver_views
