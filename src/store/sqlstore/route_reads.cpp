// Route and cargo reads of the route repository, and the cargo, assortment
// and attribute reads that the feedback reads rest on.

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/bounds.hpp"
#include "domain/products.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/route_records.hpp"

namespace vd::sqlstore::route_records {

namespace detail_route_reads {

using domain::FeedbackAssortment;
using domain::FeedbackRoute;
using domain::Route;
using domain::RouteCargo;
using domain::RouteCargoAssortment;

// ---- whole rows, by position in the tables' column orders

constexpr auto kRouteColumns =
    mysql::Columns<Route>::without(&Route::Desc, &Route::Cargo, &Route::CarLicensePlate, &Route::CarCrane,
                                   &Route::RateName, &Route::Status, &Route::FederationID, &Route::FederationName);
// A peer's route: no `draft`, the mirror stamp after `user_id`.
constexpr auto kSharedRouteColumns =
    mysql::Columns<Route>::without(&Route::Desc, &Route::Cargo, &Route::CarLicensePlate, &Route::CarCrane,
                                   &Route::RateName, &Route::Status, &Route::Draft);
// The lines come from a query of their own in withLines, and Price is worked out by
// SetCargoPriceShares; neither is read from route_cargo.
constexpr auto kCargoColumns = mysql::Columns<RouteCargo>::without(
    &RouteCargo::RouteCargoAssortments, &RouteCargo::Price, &RouteCargo::FederationID, &RouteCargo::FederationName);
// The mirror's select reads the federation columns too, so just the lines and the computed price
// are left out.
constexpr auto kSharedCargoColumns =
    mysql::Columns<RouteCargo>::without(&RouteCargo::RouteCargoAssortments, &RouteCargo::Price);
constexpr auto kLineColumns = mysql::Columns<RouteCargoAssortment>::without(&RouteCargoAssortment::FederationID,
                                                                            &RouteCargoAssortment::FederationName);
// No field is left out: the mirror's select for lines reads a column for each one.
constexpr mysql::Columns<RouteCargoAssortment> kSharedLineColumns{};

// Values reach the fields by position, so this list has to keep the order of the Route fields that
// the column sets above leave in. Swapping two columns of the same type would load them into the
// wrong fields without an error. The text ends in a comma because the selects below append the
// columns in which own and mirrored routes differ.
#define VD_ROUTE_HEAD                                                                                                  \
  "SELECT id, car_id, rate_id, number, date, notes, driver_notes, available, completed, canceled, "                    \
  "correction_requred, route, waypoints, base_price, price_per_km_empty, price_per_km_loaded, price, price_change, "   \
  "fuel_price, transporter_id, driver_id, trailer, trailer_id, sorting_minutes, idling_minutes, transfer_minutes, "    \
  "loading_minutes, fotoweb_minutes, distance_total, distance_empty, distance_loaded, user_id, "
#define VD_ROUTE_SELECT VD_ROUTE_HEAD "created_at, updated_at, deleted_at, closed_at, draft FROM routes "
#define VD_SHARED_ROUTE_SELECT                                                                                         \
  VD_ROUTE_HEAD "federation_id, federation_name, created_at, updated_at, deleted_at, closed_at FROM shared_routes "
#define VD_CARGO_HEAD                                                                                                  \
  "SELECT id, route_id, logyard_id, warehouse_id, destination_id, consumer_id, warehouse_client_id, invoice_nr, "      \
  "parent_invoice, date, fotoweb, "
#define VD_LINE_HEAD                                                                                                   \
  "SELECT id, cargo_id, specification_id, attribute_id, amount, amount_loaded, amount_accepted, price, "

// Without a deleted_at test a deleted route is still found. The reads with cargo use this form,
// the reads without cargo the live one below.
constexpr std::string_view kSelectRoute = VD_ROUTE_SELECT "WHERE id = ?";
constexpr std::string_view kSelectLiveRoute = VD_ROUTE_SELECT "WHERE id = ? AND deleted_at = 0";
constexpr std::string_view kSelectSharedRoute = VD_SHARED_ROUTE_SELECT "WHERE id = ?";
constexpr std::string_view kSelectLiveSharedRoute = VD_SHARED_ROUTE_SELECT "WHERE id = ? AND deleted_at = 0";

constexpr std::string_view kSelectLiveCargo =
    VD_CARGO_HEAD "created_at, updated_at, deleted_at FROM route_cargo WHERE id = ? AND deleted_at = 0";
constexpr std::string_view kSelectLiveCargoOfRoute =
    VD_CARGO_HEAD "created_at, updated_at, deleted_at FROM route_cargo WHERE route_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectLiveSharedCargoOfRoute = VD_CARGO_HEAD
    "federation_id, federation_name, created_at, updated_at, deleted_at FROM shared_route_cargo "
    "WHERE route_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectLiveLinesOfCargo = VD_LINE_HEAD
    "created_at, updated_at, deleted_at FROM route_cargo_assortments WHERE cargo_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectLiveSharedLinesOfCargo = VD_LINE_HEAD
    "federation_id, federation_name, created_at, updated_at, deleted_at "
    "FROM shared_route_cargo_assortments WHERE cargo_id = ? AND deleted_at = 0";

#undef VD_ROUTE_HEAD
#undef VD_ROUTE_SELECT
#undef VD_SHARED_ROUTE_SELECT
#undef VD_CARGO_HEAD
#undef VD_LINE_HEAD

// ---- look-ups of the reads without cargo
constexpr std::string_view kSelectCar = "SELECT license_plate, crane FROM transporter_cars WHERE id = ?";
constexpr std::string_view kSelectSharedCar = "SELECT license_plate, crane FROM shared_transporter_cars WHERE id = ?";
constexpr std::string_view kSelectRateName = "SELECT name FROM rates WHERE id = ?";
constexpr std::string_view kSelectSharedRateName = "SELECT name FROM shared_rates WHERE id = ?";

// ---- origin of a cargo
constexpr std::string_view kSelectLogyardOfCargo = "SELECT logyard_id FROM route_cargo WHERE id = ?";
constexpr std::string_view kSelectSourceOfLogyard = "SELECT source_id FROM source_logyards WHERE id = ?";
constexpr std::string_view kSelectSupplierOfSource = "SELECT supplier_id FROM sources WHERE id = ?";

// ---- feedback's cargo reads
constexpr std::string_view kSelectFeedbackLinesOfCargo =
    "SELECT id, cargo_id, specification_id, attribute_id, amount, amount_loaded, amount_accepted, price, "
    "federation_id, federation_name, created_at, updated_at, deleted_at FROM shared_route_cargo_assortments "
    "WHERE cargo_id = ? AND deleted_at = 0";
// Filled by position, so the list follows the select above. The attribute's name, length and codes
// are not among the columns read and are set afterwards from the attribute itself.
constexpr auto kFeedbackLineColumns = mysql::Columns<FeedbackAssortment>::only(
    &FeedbackAssortment::ID, &FeedbackAssortment::RouteCargoID, &FeedbackAssortment::SpecificationID,
    &FeedbackAssortment::AttributeID, &FeedbackAssortment::Amount, &FeedbackAssortment::AmountLoaded,
    &FeedbackAssortment::AmountAccepted, &FeedbackAssortment::Price, &FeedbackAssortment::FederationID,
    &FeedbackAssortment::FederationName, &FeedbackAssortment::CreatedAt, &FeedbackAssortment::UpdatedAt,
    &FeedbackAssortment::DeletedAt);
constexpr std::string_view kSelectSpecificationAttribute =
    "SELECT attributes_id FROM source_specifications WHERE id = ?";
constexpr std::string_view kSelectSharedSpecificationAttribute =
    "SELECT attributes_id FROM shared_source_specifications WHERE id = ?";

// Here fotoweb comes before date, the other way round from the cargo head above, and the column
// list below follows this order.
#define VD_FEEDBACK_CARGO                                                                                              \
  "SELECT id, route_id, logyard_id, warehouse_id, destination_id, consumer_id, warehouse_client_id, invoice_nr, "      \
  "parent_invoice, fotoweb, date, created_at FROM shared_route_cargo "
// Rows of several federations can share an id in the mirror, so LIMIT 1 keeps the read to one
// record.
constexpr std::string_view kSelectFeedbackCargo = VD_FEEDBACK_CARGO "WHERE id = ? AND deleted_at = 0 LIMIT 1";
constexpr auto kFeedbackCargoColumns = mysql::Columns<FeedbackRoute>::only(
    &FeedbackRoute::RouteCargoID, &FeedbackRoute::RouteID, &FeedbackRoute::LogyardID, &FeedbackRoute::WarehouseID,
    &FeedbackRoute::DestinationID, &FeedbackRoute::ConsumerID, &FeedbackRoute::WarehouseClientID,
    &FeedbackRoute::InvoiceNR, &FeedbackRoute::ParentInvoice, &FeedbackRoute::Fotoweb, &FeedbackRoute::Date,
    &FeedbackRoute::CreatedAt);

// The same reads for many cargo at once (FeedbackCargoReader), on id lists.
// Each cargo, specification and attribute takes its first row in key order,
// as the read of one does, and lines keep their order within their cargo.
// The rows of one cargo come by its key (or, on a whole-table scan, in key
// order) whatever the plan, so the long lists of cargo and lines need no
// ordering; the short lists order by key.
constexpr std::string_view kSelectFeedbackCargoHead = VD_FEEDBACK_CARGO "WHERE deleted_at = 0 AND id IN (";
constexpr std::string_view kSelectFeedbackCargoTail = ")";
#undef VD_FEEDBACK_CARGO
constexpr std::string_view kSelectFeedbackLinesHead =
    "SELECT id, cargo_id, specification_id, attribute_id, amount, amount_loaded, amount_accepted, price, "
    "federation_id, federation_name, created_at, updated_at, deleted_at FROM shared_route_cargo_assortments "
    "WHERE deleted_at = 0 AND cargo_id IN (";
constexpr std::string_view kSelectFeedbackLinesTail = ")";
constexpr std::string_view kSelectSpecificationAttributesHead =
    "SELECT id, attributes_id FROM source_specifications WHERE id IN (";
constexpr std::string_view kSelectSharedSpecificationAttributesHead =
    "SELECT id, attributes_id FROM shared_source_specifications WHERE id IN (";
constexpr std::string_view kOwnIdsTail = ")";
// When several peers have a row for one id, this puts the lowest federation_id first, and
// loadAttributes keeps the first row it meets.
constexpr std::string_view kSharedIdsTail = ") ORDER BY id, federation_id";

// An attribute joined with its product, own or from the mirror: the columns of two tables, not one record.
struct AttributeRow {
  std::string ID;
  std::string TimberID;
  std::string TimberProperties;
  std::int64_t Length = 0;
  std::int64_t MinDiameter = 0;
  std::int64_t MaxDiameter = 0;
  std::string Code;
  std::int64_t DisabledAt = 0;
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;
  std::string TimberCode;
  std::string TimberDescription;
  std::int64_t GroupID = 0;
  std::string PapinetCode;
  std::string PapinetAltCodes;
  // True by default for the reads that do not select it: the own reads join an attribute to an
  // existing product, and the mirror's read of one fails to scan without a product.
  bool HasProduct = true;

  // The order is that of the mirror selects, whose column sets take the fields as they stand here.
  // Counted from 0, TimberCode is field 13, the index quoted in kMissingProductError, so a field
  // put in before it has to go into those selects and that text too.
  static constexpr auto fields() {
    using R = AttributeRow;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("timber_id", &R::TimberID),
        json::field("timber_properties", &R::TimberProperties),
        json::field("length", &R::Length),
        json::field("min_diameter", &R::MinDiameter),
        json::field("max_diameter", &R::MaxDiameter),
        json::field("code", &R::Code),
        json::field("disabled_at", &R::DisabledAt),
        json::field("federation_id", &R::FederationID),
        json::field("federation_name", &R::FederationName),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
        json::field("timber_code", &R::TimberCode),
        json::field("timber_description", &R::TimberDescription),
        json::field("group_id", &R::GroupID),
        json::field("papinet_code", &R::PapinetCode),
        json::field("papinet_alt_codes", &R::PapinetAltCodes),
        json::field("has_product", &R::HasProduct),
    };
  }
};

#define VD_OWN_ATTRIBUTE                                                                                               \
  "SELECT a.id, a.timber_id, a.timber_properties, a.length, a.min_diameter, a.max_diameter, a.code, a.created_at, "    \
  "a.updated_at, a.deleted_at, a.disabled_at, t.code, t.description, t.group_id, t.papinet_code, "                     \
  "t.papinet_alt_codes FROM timber_attributes a JOIN timbers t ON t.id = a.timber_id "
// The inner join gives no row for an own attribute whose product is missing, so the reads go on to
// the mirror as if the attribute were unknown.
constexpr std::string_view kSelectOwnAttribute = VD_OWN_ATTRIBUTE "WHERE a.id = ? AND a.deleted_at = 0";
// Many at once, each once (the id is the primary key).
constexpr std::string_view kSelectOwnAttributesHead = VD_OWN_ATTRIBUTE "WHERE a.deleted_at = 0 AND a.id IN (";
#undef VD_OWN_ATTRIBUTE
// The order is the select's and not the struct's: DisabledAt comes after the three time stamps.
// The federation fields are not read and stay empty for an own attribute.
constexpr auto kOwnAttributeColumns = mysql::Columns<AttributeRow>::only(
    &AttributeRow::ID, &AttributeRow::TimberID, &AttributeRow::TimberProperties, &AttributeRow::Length,
    &AttributeRow::MinDiameter, &AttributeRow::MaxDiameter, &AttributeRow::Code, &AttributeRow::CreatedAt,
    &AttributeRow::UpdatedAt, &AttributeRow::DeletedAt, &AttributeRow::DisabledAt, &AttributeRow::TimberCode,
    &AttributeRow::TimberDescription, &AttributeRow::GroupID, &AttributeRow::PapinetCode,
    &AttributeRow::PapinetAltCodes);
// A missing product leaves its columns NULL, which then fail to scan.
constexpr std::string_view kSelectSharedAttribute =
    "SELECT a.id, a.timber_id, a.timber_properties, a.length, a.min_diameter, a.max_diameter, a.code, a.disabled_at, "
    "a.federation_id, a.federation_name, a.created_at, a.updated_at, a.deleted_at, t.code, t.description, "
    "t.group_id, t.papinet_code, t.papinet_alt_codes FROM shared_timber_attributes a "
    "LEFT JOIN shared_timbers t ON t.id = a.timber_id AND t.federation_id = a.federation_id "
    "WHERE a.id = ? AND a.deleted_at = 0";
// Many at once: the first row of each id in key order, as the read of one
// takes it, with whether its product was found (its columns then read empty).
constexpr std::string_view kSelectSharedAttributesHead =
    "SELECT a.id, a.timber_id, a.timber_properties, a.length, a.min_diameter, a.max_diameter, a.code, a.disabled_at, "
    "a.federation_id, a.federation_name, a.created_at, a.updated_at, a.deleted_at, COALESCE(t.code, ''), "
    "COALESCE(t.description, ''), COALESCE(t.group_id, 0), COALESCE(t.papinet_code, ''), "
    "COALESCE(t.papinet_alt_codes, ''), t.id IS NOT NULL FROM shared_timber_attributes a "
    "LEFT JOIN shared_timbers t ON t.id = a.timber_id AND t.federation_id = a.federation_id "
    "WHERE a.deleted_at = 0 AND a.id IN (";
constexpr std::string_view kSelectSharedAttributesTail = ") ORDER BY a.id, a.federation_id";
// What the read of one gives when the product is missing.
constexpr std::string_view kMissingProductError =
    "sql: Scan error on column index 13, name \"code\": converting NULL to string is unsupported";
constexpr auto kSharedAttributeColumns = mysql::Columns<AttributeRow>::without(&AttributeRow::HasProduct);
// The read of many selects whether the product was found as its last column, so HasProduct stays
// in here, while the read of one above leaves it out.
constexpr mysql::Columns<AttributeRow> kSharedAttributesColumns{};

// The route's number in its display form; a number of another form becomes
// "Invalid Format" or, with `keep_unfit`, stays as stored.
void showNumber(Route& r, bool keep_unfit) {
  if (auto shown = domain::RouteNumberDisplay(r.Number)) {
    r.Number = std::move(*shown);
  } else if (!keep_unfit) {
    r.Number = domain::kInvalidRouteNumber;
  }
}

template <class Lines>
std::optional<Lines> nullWhenEmpty(Lines&& lines) {
  // An empty list becomes no value, so code that walks these fields has to test the optional
  // first, as calculateM3Rate does. Callers hand their vector over with std::move, and its
  // contents end up in the result.
  if (lines.empty()) return std::nullopt;
  return std::forward<Lines>(lines);
}

// Fills each cargo's live lines.
store::Result<std::vector<RouteCargo>> withLines(mysql::Queries& db, store::Result<std::vector<RouteCargo>> cargo,
                                                 bool shared) {
  // A failed cargo read is handed on unchanged, which lets callers pass their query straight in.
  if (!cargo) return cargo;
  // One more query for each cargo: a route with 4 cargo takes 5 reads, counting the one that
  // listed them.
  for (RouteCargo& c : *cargo) {
    auto lines = shared ? GetSharedRouteCargoAssortmentsByRouteCargoID(db, c.ID)
                        : GetRouteCargoAssortmentsByRouteCargoID(db, c.ID);
    if (!lines) return std::unexpected(lines.error());
    c.RouteCargoAssortments = nullWhenEmpty(std::move(*lines));
  }
  return cargo;
}

// The route with its live cargo and their price shares.
store::Result<Route> withCargo(mysql::Queries& db, store::Result<Route> route, bool shared) {
  if (!route) return route;
  // For a peer's route shared is true, so a number of another form stays as the peer stored it; an
  // own route shows the invalid text instead.
  showNumber(*route, shared);
  auto cargo = shared ? GetSharedRouteCargoByRouteID(db, route->ID) : GetRouteCargoByRouteID(db, route->ID);
  if (!cargo) return std::unexpected(cargo.error());
  // Needs the lines that the cargo read has just attached, and has to run before the cargo is
  // moved into the route.
  SetCargoPriceShares(route->Price, *cargo);
  route->Cargo = nullWhenEmpty(std::move(*cargo));
  return route;
}

// The live route with its car plate, crane word, rate name and status word.
store::Result<Route> withoutCargo(mysql::Pool& db, store::Result<Route> route, bool shared) {
  if (!route) return route;
  // The flag is false for own and mirrored routes alike, unlike in withCargo, so an unfit number
  // of a peer's route is replaced here.
  showNumber(*route, false);
  // A car or a rate that is not found is no error: the plate and the rate name are left empty, and
  // the crane word is the one for false. A failed query does end the read.
  auto car = db.optional<std::tuple<std::string, bool>>(shared ? kSelectSharedCar : kSelectCar, route->CarID);
  if (!car) return std::unexpected(car.error());
  route->CarLicensePlate = *car ? std::get<0>(**car) : std::string();
  route->CarCrane = domain::CraneWord(*car && std::get<1>(**car));
  auto rate = db.optional<std::string>(shared ? kSelectSharedRateName : kSelectRateName, route->RateID);
  if (!rate) return std::unexpected(rate.error());
  route->RateName = rate->value_or("");
  route->Status = domain::RouteStatusWord(*route, false);
  return route;
}

domain::FeedbackAttribute feedbackAttribute(AttributeRow&& row) {
  domain::FeedbackAttribute f;
  domain::ProductAttribute& a = f.Attribute;
  a.ID = std::move(row.ID);
  a.ProductID = std::move(row.TimberID);
  a.TimberProperties = std::move(row.TimberProperties);
  a.Length = row.Length;
  a.MinDiameter = row.MinDiameter;
  a.MaxDiameter = row.MaxDiameter;
  a.Code = std::move(row.Code);
  a.DisabledAt = row.DisabledAt;
  a.FederationID = std::move(row.FederationID);
  a.FederationName = std::move(row.FederationName);
  a.CreatedAt = row.CreatedAt;
  a.UpdatedAt = row.UpdatedAt;
  a.DeletedAt = row.DeletedAt;
  // The group is a column of the product, carried over to the attribute.
  a.GroupID = row.GroupID;
  // The name is built from the product's code and the attribute being filled, so this has to come
  // after the fields above and before row.TimberCode is moved out below.
  a.FullName = domain::AttributeDisplayName(row.TimberCode, row.TimberDescription, a, true);
  f.PapinetCode = std::move(row.PapinetCode);
  f.TimberCode = std::move(row.TimberCode);
  f.PapinetAltCodes = domain::ReadPapinetAltCodes(row.PapinetAltCodes);
  return f;
}

// The attribute of a line: a warehouse line's own, else its specification's
// (own specification, else a peer's).
store::Result<std::string> attributeOfLine(mysql::Queries& db, const FeedbackAssortment& line) {
  if (line.SpecificationID == domain::kWarehouseCargo) return line.AttributeID;
  auto own = db.optional<std::string>(kSelectSpecificationAttribute, line.SpecificationID);
  if (!own) return std::unexpected(own.error());
  if (*own) return std::move(**own);
  // This is the last place to look, so a missing row is an error now, where the own look-up above
  // took it as a reason to go on.
  return db.single<std::string>(kSelectSharedSpecificationAttribute, line.SpecificationID);
}

}  // namespace detail_route_reads

namespace rr = detail_route_reads;

// Splits the route's price over its cargo by planned volume. With a price of 300 and cargo of 10
// and 20, per_m3 is 300 / 30 = 10 and the shares are 100 and 200. A third cargo of 5 that has a
// parent invoice stays out of the total yet still gets 5 * 10 = 50, so the shares can add up to
// more than the route's price. The lines have to be loaded first, as a cargo without them gets 0.
void SetCargoPriceShares(double route_price, std::vector<domain::RouteCargo>& cargo) {
  // A line whose planned volume no sum can carry (stored before writes were
  // bounded, or a peer's) counts for nothing, as the balances leave it out.
  auto planned = [](const domain::RouteCargo& c) {
    double sum = 0;
    if (c.RouteCargoAssortments) {
      for (const auto& line : *c.RouteCargoAssortments) {
        if (domain::Within(line.Amount, domain::kMaxVolume)) sum += line.Amount;
      }
    }
    return sum;
  };
  double total = 0;
  for (const auto& c : cargo) {
    if (c.ParentInvoice.empty()) total += planned(c);
  }
  // With no volume in the total there is nothing to divide by, and each share becomes 0.
  const double per_m3 = total > 0 ? route_price / total : 0;
  for (auto& c : cargo) c.Price = planned(c) * per_m3;
}

// Finds a deleted route too, but attaches just its live cargo and lines; no row at all is an
// error. The number comes back in its display form, so the result is not the stored row and should
// not be written back as it stands. RepriceRoute reads through here, so a change to the lines
// attached changes prices as well.
store::Result<domain::Route> GetRouteByID(mysql::Queries& db, std::string_view id) {
  return rr::withCargo(db, db.single(rr::kRouteColumns, rr::kSelectRoute, id), false);
}

store::Result<domain::Route> GetSharedRouteByID(mysql::Pool& db, std::string_view id) {
  return rr::withCargo(db, db.single(rr::kSharedRouteColumns, rr::kSelectSharedRoute, id), true);
}

// A deleted route counts as not found here, unlike in GetRouteByID. Cargo is left unset, so no
// price shares are worked out.
store::Result<domain::Route> GetRouteByIDWithoutRouteCargo(mysql::Pool& db, std::string_view id) {
  return rr::withoutCargo(db, db.single(rr::kRouteColumns, rr::kSelectLiveRoute, id), false);
}

store::Result<domain::Route> GetSharedRouteByIDWithoutRouteCargo(mysql::Pool& db, std::string_view id) {
  return rr::withoutCargo(db, db.single(rr::kSharedRouteColumns, rr::kSelectLiveSharedRoute, id), true);
}

// Price is not set, because a share needs the route's price and the volumes of its other cargo,
// and neither is read here.
store::Result<domain::RouteCargo> GetRouteCargoByID(mysql::Pool& db, std::string_view id) {
  auto cargo = db.single(rr::kCargoColumns, rr::kSelectLiveCargo, id);
  if (!cargo) return cargo;
  auto lines = GetRouteCargoAssortmentsByRouteCargoID(db, cargo->ID);
  if (!lines) return std::unexpected(lines.error());
  cargo->RouteCargoAssortments = rr::nullWhenEmpty(std::move(*lines));
  return cargo;
}

// The cargo come with their lines but without Price; a caller that needs the shares runs
// SetCargoPriceShares on the result, as withCargo does.
store::Result<std::vector<domain::RouteCargo>> GetRouteCargoByRouteID(mysql::Queries& db, std::string_view route_id) {
  return rr::withLines(db, db.query(rr::kCargoColumns, rr::kSelectLiveCargoOfRoute, route_id), false);
}

store::Result<std::vector<domain::RouteCargo>> GetSharedRouteCargoByRouteID(mysql::Queries& db,
                                                                            std::string_view route_id) {
  return rr::withLines(db, db.query(rr::kSharedCargoColumns, rr::kSelectLiveSharedCargoOfRoute, route_id), true);
}

store::Result<std::vector<domain::RouteCargoAssortment>> GetRouteCargoAssortmentsByRouteCargoID(
    mysql::Queries& db, std::string_view cargo_id) {
  return db.query(rr::kLineColumns, rr::kSelectLiveLinesOfCargo, cargo_id);
}

store::Result<std::vector<domain::RouteCargoAssortment>> GetSharedRouteCargoAssortmentsByRouteCargoID(
    mysql::Queries& db, std::string_view cargo_id) {
  return db.query(rr::kSharedLineColumns, rr::kSelectLiveSharedLinesOfCargo, cargo_id);
}

// Walks from cargo to logyard to source to supplier, each id feeding the next query, in the own
// tables and not the mirror's. A missing row on the way ends the walk with that query's error. The
// selects do not test deleted_at, so the supplier of a deleted cargo can still be found.
store::Result<std::string> GetSupplier(mysql::Pool& db, std::string_view cargo_id) {
  auto logyard = db.single<std::string>(rr::kSelectLogyardOfCargo, cargo_id);
  if (!logyard) return logyard;
  auto source = db.single<std::string>(rr::kSelectSourceOfLogyard, *logyard);
  if (!source) return source;
  return db.single<std::string>(rr::kSelectSupplierOfSource, *source);
}

store::Result<std::string> GetLogyardIdByCargoID(mysql::Pool& db, std::string_view cargo_id) {
  return db.single<std::string>(rr::kSelectLogyardOfCargo, cargo_id);
}

// An own live attribute wins over a mirrored one with the same id. The two tables fail differently
// when the product is missing: an own attribute then counts as not found and the mirror is asked,
// while a mirrored one gives a scan error.
store::Result<domain::FeedbackAttribute> GetFeedbackAttributeByID(mysql::Queries& db, std::string_view attribute_id) {
  auto own = db.optional(rr::kOwnAttributeColumns, rr::kSelectOwnAttribute, attribute_id);
  if (!own) return std::unexpected(own.error());
  if (*own) return rr::feedbackAttribute(std::move(**own));
  auto shared = db.single(rr::kSharedAttributeColumns, rr::kSelectSharedAttribute, attribute_id);
  if (!shared) return std::unexpected(shared.error());
  return rr::feedbackAttribute(std::move(*shared));
}

// Resolves the lines one by one, with up to two look-ups for the specification and two for the
// attribute, so a cargo of 10 lines can take 1 + 10 * 4 = 41 queries. FeedbackCargoReader fills
// the same fields in batches. One line that cannot be resolved fails the whole read.
store::Result<std::vector<domain::FeedbackAssortment>> GetRouteCargoAssortmentFeedbackByID(mysql::Queries& db,
                                                                                           std::string_view cargo_id) {
  auto lines = db.query(rr::kFeedbackLineColumns, rr::kSelectFeedbackLinesOfCargo, cargo_id);
  if (!lines) return lines;
  for (domain::FeedbackAssortment& line : *lines) {
    auto attribute_id = rr::attributeOfLine(db, line);
    if (!attribute_id) return std::unexpected(attribute_id.error());
    // Replaces the attribute id stored with the line by that of its specification; a warehouse
    // line gets its own id back.
    line.AttributeID = std::move(*attribute_id);
    auto attribute = GetFeedbackAttributeByID(db, line.AttributeID);
    if (!attribute) return std::unexpected(attribute.error());
    line.PapinetCode = std::move(attribute->PapinetCode);
    line.PapinetAltCodes = std::move(attribute->PapinetAltCodes);
    line.TimberCode = std::move(attribute->TimberCode);
    line.AttributeName = std::move(attribute->Attribute.FullName);
    line.AttributeLength = attribute->Attribute.Length;
    line.IsTP = false;
  }
  return lines;
}

// The cargo is looked up by its id, in the mirror's table. There are three outcomes: the record,
// an empty optional when no live cargo has the id, and an error, which a cargo without live lines
// gives as well.
store::Result<std::optional<domain::FeedbackRoute>> getRouteCargoByInvoiceNR(mysql::Pool& db, std::string_view cargo_id,
                                                                             int status) {
  auto cargo = db.optional(rr::kFeedbackCargoColumns, rr::kSelectFeedbackCargo, cargo_id);
  // Covers a failed query and a cargo that is not there; each is returned just as it came.
  if (!cargo || !*cargo) return cargo;
  auto lines = GetRouteCargoAssortmentFeedbackByID(db, cargo_id);
  if (!lines) return std::unexpected(lines.error());
  if (lines->empty()) {
    vdlog::plain::Println("No assortments found for cargoID:", cargo_id);
    return std::unexpected(store::Error{std::string(kNoLinesText), 0});
  }
  domain::FeedbackRoute& feedback = **cargo;
  feedback.RouteCargoAssortments = std::move(*lines);
  // The status is not read from the database but passed through from the caller.
  feedback.Status = status;
  return cargo;
}

// ---- many feedback cargo at once

store::Result<void> FeedbackCargoReader::load(const std::vector<std::string>& cargo_ids) {
  // Drops the cargo held so far but keeps the specifications and attributes already read, so a
  // reader used for several batches does not fetch them again.
  cargo_.clear();
  // The keys are views into cargo_ids, which outlives this map, so the ids are not copied.
  std::unordered_map<std::string_view, std::size_t, id_lists::IdHash, std::equal_to<>> uses;
  // For the ids A, B, A the counts are A = 2 and B = 1, while the queries ask for A and B once
  // each. take uses the count to know when it may move a record out instead of copying it.
  for (const auto& id : cargo_ids) ++uses[id];
  const auto distinct_ids = id_lists::distinct(cargo_ids);
  auto r = id_lists::forEachChunk(distinct_ids, [&](const auto& in_list, const auto& args) -> store::Result<void> {
    auto cargo = db_.query(rr::kFeedbackCargoColumns,
                           id_lists::onIds(rr::kSelectFeedbackCargoHead, in_list, rr::kSelectFeedbackCargoTail), args);
    if (!cargo) return std::unexpected(cargo.error());
    for (domain::FeedbackRoute& c : *cargo) {
      // The first row of an id stays and further peers' rows are passed over, which matches LIMIT
      // 1 in the read of one.
      if (cargo_.contains(c.RouteCargoID)) continue;
      const std::size_t n = uses[c.RouteCargoID];
      // Copied first, because the record that holds the id is moved in the call below and C++ does
      // not fix the order in which arguments are evaluated.
      std::string id = c.RouteCargoID;
      cargo_.emplace(std::move(id), Cargo{std::move(c), {}, n});
    }
    // Runs after the cargo of this chunk are stored, since a line finds its cargo through the map.
    // A line whose cargo has no live row is dropped.
    auto lines = db_.query(rr::kFeedbackLineColumns,
                           id_lists::onIds(rr::kSelectFeedbackLinesHead, in_list, rr::kSelectFeedbackLinesTail), args);
    if (!lines) return std::unexpected(lines.error());
    for (domain::FeedbackAssortment& l : *lines) {
      if (auto c = cargo_.find(l.RouteCargoID); c != cargo_.end()) c->second.lines.push_back(std::move(l));
    }
    return {};
  });
  if (!r) return r;
  // Called once after the last chunk, so a specification used by cargo of different chunks is
  // collected once.
  return loadAttributes();
}

// Does the work of load on rows the caller has already read. The counts start at 0, which take
// treats as the last use, so cargo that will be taken more than once needs expectTakes before the
// first take.
store::Result<void> FeedbackCargoReader::hold(std::vector<domain::FeedbackRoute> cargo,
                                              std::vector<domain::FeedbackAssortment> lines) {
  cargo_.clear();
  for (domain::FeedbackRoute& c : cargo) {
    std::string id = c.RouteCargoID;
    // The first of several records with one id is kept.
    cargo_.try_emplace(std::move(id), Cargo{std::move(c), {}, 0});
  }
  for (domain::FeedbackAssortment& l : lines) {
    if (auto c = cargo_.find(l.RouteCargoID); c != cargo_.end()) c->second.lines.push_back(std::move(l));
  }
  return loadAttributes();
}

// Fills two caches for the lines held: specification id to attribute id, then attribute id to
// attribute. An id found nowhere is stored with an error, so after success each id that take looks
// up has an entry, good or bad, and a line that cannot be resolved fails the take of its own cargo
// instead of the whole batch. A query that fails does end the load.
store::Result<void> FeedbackCargoReader::loadAttributes() {
  // The specifications not read yet, own first, then the mirror's.
  std::vector<std::string> specs;
  for (const auto& [cargo_id, cargo] : cargo_) {
    for (const auto& l : cargo.lines) {
      if (l.SpecificationID != domain::kWarehouseCargo && !specifications_.contains(l.SpecificationID)) {
        specs.push_back(l.SpecificationID);
      }
    }
  }
  specs = id_lists::distinct(specs);
  using SpecRow = std::tuple<std::string, std::string>;
  // Two rounds of the same code, own table first. After each round the ids found leave specs, so
  // the mirror is asked just for the rest: of S1 and S2 with S1 an own specification, the second
  // round asks for S2.
  for (const bool mirror : {false, true}) {
    auto r = id_lists::forEachChunk(specs, [&](const auto& in_list, const auto& args) -> store::Result<void> {
      const std::string_view head =
          mirror ? rr::kSelectSharedSpecificationAttributesHead : rr::kSelectSpecificationAttributesHead;
      const std::string_view tail = mirror ? rr::kSharedIdsTail : rr::kOwnIdsTail;
      auto rows = db_.query<SpecRow>(id_lists::onIds(head, in_list, tail), args);
      if (!rows) return std::unexpected(rows.error());
      for (auto& [id, attribute] : *rows) specifications_.try_emplace(id, std::move(attribute));
      return {};
    });
    if (!r) return r;
    std::erase_if(specs, [&](const std::string& id) { return specifications_.contains(id); });
  }
  // What neither table has gets the missing-row error. The entry also counts as read, so later
  // loads do not ask for the id again.
  for (const auto& id : specs) specifications_.try_emplace(id, std::unexpected(mysql::noRowsError()));

  // Comes after the specifications because a line that is not a warehouse line gets its attribute
  // id from them.
  std::vector<std::string> attributes;
  for (const auto& [cargo_id, cargo] : cargo_) {
    for (const auto& l : cargo.lines) {
      std::string attribute;
      if (l.SpecificationID == domain::kWarehouseCargo) {
        attribute = l.AttributeID;
      } else if (auto s = specifications_.find(l.SpecificationID); s != specifications_.end() && s->second) {
        attribute = *s->second;
      } else {
        // The specification itself was not found, so there is no attribute to fetch; take reports
        // the error stored for it.
        continue;
      }
      if (!attributes_.contains(attribute)) attributes.push_back(std::move(attribute));
    }
  }
  attributes = id_lists::distinct(attributes);
  auto own = id_lists::forEachChunk(attributes, [&](const auto& in_list, const auto& args) -> store::Result<void> {
    const std::string sql = id_lists::onIds(rr::kSelectOwnAttributesHead, in_list, rr::kOwnIdsTail);
    auto rows = db_.query(rr::kOwnAttributeColumns, sql, args);
    if (!rows) return std::unexpected(rows.error());
    for (rr::AttributeRow& row : *rows) {
      // Copied because the conversion below moves the id out of the row, while the map still needs
      // it as the key.
      const std::string id = row.ID;
      attributes_.try_emplace(id, rr::feedbackAttribute(std::move(row)));
    }
    return {};
  });
  if (!own) return own;
  // Own attributes win over mirrored ones, so those found leave the list before the mirror is
  // asked.
  std::erase_if(attributes, [&](const std::string& id) { return attributes_.contains(id); });
  auto mirrored = id_lists::forEachChunk(attributes, [&](const auto& in_list, const auto& args) -> store::Result<void> {
    const std::string sql = id_lists::onIds(rr::kSelectSharedAttributesHead, in_list, rr::kSelectSharedAttributesTail);
    auto rows = db_.query(rr::kSharedAttributesColumns, sql, args);
    if (!rows) return std::unexpected(rows.error());
    for (rr::AttributeRow& row : *rows) {
      const std::string id = row.ID;
      // A further peer's row for an id already settled. The first row in key order stands even if
      // its product was missing and this one has it.
      if (attributes_.contains(id)) continue;
      // The read of one fails to scan such a row. Here the query turns the NULLs into empty
      // values, so the other attributes of the chunk still load, and the same error text is stored
      // for this id alone.
      if (!row.HasProduct) {
        attributes_.try_emplace(id, std::unexpected(store::Error{std::string(rr::kMissingProductError), 0}));
      } else {
        attributes_.try_emplace(id, rr::feedbackAttribute(std::move(row)));
      }
    }
    return {};
  });
  if (!mirrored) return mirrored;
  // Gives the ids still without a row an entry, which the .at call in take needs to not throw.
  for (const auto& id : attributes) attributes_.try_emplace(id, std::unexpected(mysql::noRowsError()));
  return {};
}

// Sets the counts afresh for the takes to come, one for each time an id is listed. A, A, B gives A
// = 2, B = 1 and 0 for the other cargo held; ids that are not held are ignored.
void FeedbackCargoReader::expectTakes(const std::vector<std::string>& cargo_ids) {
  for (auto& [id, cargo] : cargo_) cargo.uses = 0;
  for (const auto& id : cargo_ids) {
    if (auto c = cargo_.find(id); c != cargo_.end()) ++c->second.uses;
  }
}

// Gives the record without its lines and status, which take adds. The pointer leads into the
// reader: load and hold clear what it points to, and the last take moves the record's contents
// out.
const domain::FeedbackRoute* FeedbackCargoReader::find(std::string_view cargo_id) const {
  auto c = cargo_.find(cargo_id);
  return c == cargo_.end() ? nullptr : &c->second.record;
}

// Builds from the loaded data what getRouteCargoByInvoiceNR reads for one cargo, without a query.
// It has to follow a load or hold that succeeded, because the .at calls below rely on its caches,
// and a cargo must not be taken more often than it was counted, since the last take empties it.
store::Result<std::optional<domain::FeedbackRoute>> FeedbackCargoReader::take(std::string_view cargo_id, int status) {
  auto cargo = cargo_.find(cargo_id);
  if (cargo == cargo_.end()) return std::nullopt;
  Cargo& c = cargo->second;
  // With uses at 2, the first take copies and leaves 1; the second sees 1, moves the data out and
  // leaves 0.
  const bool last = c.uses <= 1;
  // The test keeps the count from going below 0 when cargo from hold is taken without expectTakes.
  if (c.uses > 0) --c.uses;
  std::vector<domain::FeedbackAssortment> lines = last ? std::move(c.lines) : c.lines;
  for (domain::FeedbackAssortment& line : lines) {
    if (line.SpecificationID != domain::kWarehouseCargo) {
      // The entry may hold the error stored by loadAttributes, and this is where it reaches the
      // caller.
      const auto& spec = specifications_.at(line.SpecificationID);
      if (!spec) return std::unexpected(spec.error());
      line.AttributeID = *spec;
    }
    const auto& attribute = attributes_.at(line.AttributeID);
    if (!attribute) return std::unexpected(attribute.error());
    // Copied, not moved, because other lines and later takes share the cached attribute; the read
    // of one can move, as it has an attribute of its own for each line.
    line.PapinetCode = attribute->PapinetCode;
    line.PapinetAltCodes = attribute->PapinetAltCodes;
    line.TimberCode = attribute->TimberCode;
    line.AttributeName = attribute->Attribute.FullName;
    line.AttributeLength = attribute->Attribute.Length;
    line.IsTP = false;
  }
  // Gives the same message and error as the read of one, so callers can treat both paths alike.
  if (lines.empty()) {
    vdlog::plain::Println("No assortments found for cargoID:", cargo_id);
    return std::unexpected(store::Error{std::string(kNoLinesText), 0});
  }
  domain::FeedbackRoute feedback = last ? std::move(c.record) : c.record;
  feedback.RouteCargoAssortments = std::move(lines);
  feedback.Status = status;
  return feedback;
}

}  // namespace vd::sqlstore::route_records
