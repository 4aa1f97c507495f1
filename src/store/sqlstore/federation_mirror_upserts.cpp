// Mirrors filled by the map-data pull: each record is counted under its
// (id, federation id) key, then updated under that key or inserted (see
// mirror.hpp). JSON columns are encoded once per record.

#include "store/sqlstore/federation_mirror_upserts.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/tables.hpp"

namespace vd::sqlstore {

namespace mirror_upserts {

namespace detail_mirror_upserts {

using domain::ProductAttribute;
using domain::Rate;
using domain::RouteCargo;
using domain::RouteCargoAssortment;
using domain::TpAnswer;
using domain::TransporterCar;

// Each mirror row is written under its peer's stamp: the insert adds it, the
// update sets the peer's name and matches by its id.
constexpr unsigned kRestamps = TwinWrite::kSetsName | TwinWrite::kMatchesFederation;

constexpr std::string_view kCountRate = "SELECT COUNT(*) FROM shared_rates WHERE id = ? AND federation_id = ?";
// A peer's rate keeps the type column's default.
constexpr auto kPeerRates = tables::kRates.without(&Rate::RateType);
// The exclusion works in two steps: RateType is gone from both writes, while the id is gone from
// the update only, where it is the match and not a value.
constexpr auto kRateRefresh = kPeerRates.without(&Rate::ID);
const TwinWrite kUpdateRate = TwinWrite::update(kRateRefresh, "id = ?", kRestamps);
// RateType must stay out of this column list for the database to fill it in; building the insert
// from kRates would store the peer's value instead.
const TwinWrite kInsertRate = TwinWrite::insert(kPeerRates);

constexpr std::string_view kCountCar =
    "SELECT COUNT(*) FROM shared_transporter_cars WHERE id = ? AND federation_id = ?";
// KpdcID is dropped before the refresh and the insert are derived, so neither statement stores
// what a peer sends for it.
constexpr auto kPeerCars = tables::kCars.without(&TransporterCar::KpdcID);
constexpr auto kCarRefresh = kPeerCars.without(&TransporterCar::ID);
const TwinWrite kUpdateCar = TwinWrite::update(kCarRefresh, "id = ?", kRestamps);
const TwinWrite kInsertCar = TwinWrite::insert(kPeerCars);

constexpr std::string_view kCountTimber = "SELECT COUNT(*) FROM shared_timbers WHERE id = ? AND federation_id = ?";
// An absent code list is the text "null", an empty one "[]".
constexpr auto kTimberRefresh = tables::kProducts.without(&domain::Product::ID, &domain::Product::CreatedAt);
// CreatedAt is outside the refresh, so an update leaves the creation time that came with the
// insert, which uses the full kProducts list.
const TwinWrite kUpdateTimber = TwinWrite::update(kTimberRefresh, "id = ?", kRestamps);
const TwinWrite kInsertTimber = TwinWrite::insert(tables::kProducts);

constexpr std::string_view kCountAttribute =
    "SELECT COUNT(*) FROM shared_timber_attributes WHERE id = ? AND federation_id = ?";
// timber_properties follows the peer: the attribute's display name is built from it.
constexpr auto kAttributeRefresh = tables::kAttributes.without(&ProductAttribute::ID, &ProductAttribute::CreatedAt);
const TwinWrite kUpdateAttribute = TwinWrite::update(kAttributeRefresh, "id = ?", kRestamps);
const TwinWrite kInsertAttribute = TwinWrite::insert(tables::kAttributes);

constexpr std::string_view kCountDestination =
    "SELECT COUNT(*) FROM shared_destinations WHERE id = ? AND federation_id = ?";
// A peer's place keeps its creation on update.
constexpr auto kPeerDestinations = tables::kDestinations.without(&domain::Destination::Shared);
// Starts from kPeerDestinations and not kDestinations, so that Shared stays out of the update as
// well as the insert.
constexpr auto kDestinationRefresh =
    kPeerDestinations.without(&domain::Destination::ID, &domain::Destination::CreatedAt);
const TwinWrite kUpdateDestination = TwinWrite::update(kDestinationRefresh, "id = ?", kRestamps);
// The record's deleted_at: a peer sends an unchanged row only once.
const TwinWrite kInsertDestination = TwinWrite::insert(kPeerDestinations);

constexpr std::string_view kCountCargo = "SELECT COUNT(*) FROM shared_route_cargo WHERE id = ? AND federation_id = ?";
// A cargo stays on its route and at its origin and destination.
constexpr auto kCargoRefresh = tables::kCargo.only(
    &RouteCargo::ConsumerID, &RouteCargo::WarehouseClientID, &RouteCargo::InvoiceNR, &RouteCargo::ParentInvoice,
    &RouteCargo::Date, &RouteCargo::Fotoweb, &RouteCargo::UpdatedAt, &RouteCargo::DeletedAt);
const TwinWrite kUpdateCargo = TwinWrite::update(kCargoRefresh, "id = ?", kRestamps);
// The insert writes the full kCargo list, so columns missing from kCargoRefresh, the route among
// them, get their value here and keep it through later updates.
const TwinWrite kInsertCargo = TwinWrite::insert(tables::kCargo);

constexpr std::string_view kCountCargoLine =
    "SELECT COUNT(*) FROM shared_route_cargo_assortments WHERE id = ? AND federation_id = ?";
// The parent cargo is fixed at insert: if a line arrives again with another RouteCargoID, its
// other columns are refreshed but it stays with its first cargo.
constexpr auto kCargoLineRefresh = tables::kCargoLines.without(
    &RouteCargoAssortment::ID, &RouteCargoAssortment::RouteCargoID, &RouteCargoAssortment::CreatedAt);
const TwinWrite kUpdateCargoLine = TwinWrite::update(kCargoLineRefresh, "id = ?", kRestamps);
const TwinWrite kInsertCargoLine = TwinWrite::insert(tables::kCargoLines);

constexpr std::string_view kCountFeedback =
    "SELECT COUNT(*) FROM shared_route_cargo_feedback WHERE id = ? AND federation_id = ?";
// Sixteen assignments and the two key columns make 18 placeholders, which
// UpdateFederationRoutesFeedbacks must bind in this order. Unlike the timber and cargo line
// updates, this one also sets created_at and the parent cargo_id again. federation_id appears only
// in the WHERE, since it is part of the key.
constexpr std::string_view kUpdateFeedback =
    "UPDATE shared_route_cargo_feedback SET cargo_id = ?, status = ?, tdu_name = ?, tdu_id = ?, kva_ids = ?, "
    "pf_id = ?, certificates = ?, eudr_ids = ?, invoice_snapshot = ?, federation_name = ?, "
    "connected_federation_id = ?, created_at = ?, updated_at = ?, deleted_at = ?, measuring_ticket_date = ?, "
    "closed_at = ? WHERE id = ? AND federation_id = ?";
// Also 18 values, but in another order than the update: id comes first, and federation_id stands
// before federation_name instead of at the end. The two argument lists are therefore not
// interchangeable.
constexpr std::string_view kInsertFeedback =
    "INSERT INTO shared_route_cargo_feedback (id, cargo_id, status, tdu_name, tdu_id, kva_ids, pf_id, "
    "certificates, eudr_ids, invoice_snapshot, federation_id, federation_name, connected_federation_id, "
    "created_at, updated_at, deleted_at, measuring_ticket_date, closed_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// These 31 assignments must keep the order in which routePayload adds its values, because binding
// goes by position. A macro is used so that the text joins the neighbouring string literals at
// compile time; it is undefined again once the statements are built.
#define VD_SHARED_ROUTE_PAYLOAD                                                                                        \
  "car_id = ?, rate_id = ?, number = ?, date = ?, notes = ?, driver_notes = ?, available = ?, completed = ?, "         \
  "canceled = ?, correction_requred = ?, route = ?, waypoints = ?, base_price = ?, price_per_km_empty = ?, "           \
  "price_per_km_loaded = ?, price = ?, price_change = ?, fuel_price = ?, transporter_id = ?, driver_id = ?, "          \
  "trailer = ?, trailer_id = ?, sorting_minutes = ?, idling_minutes = ?, transfer_minutes = ?, "                       \
  "loading_minutes = ?, fotoweb_minutes = ?, distance_total = ?, distance_empty = ?, distance_loaded = ?, "            \
  "user_id = ?"
constexpr std::string_view kCountRoute = "SELECT COUNT(*) FROM shared_routes WHERE id = ? AND federation_id = ?";
// The payload takes 31 placeholders, the peer's name and the four times take 5, and the key takes
// 2, which makes 38. The literal after the macro has to start with a comma, as the payload ends
// without one.
constexpr std::string_view kUpdateRoute =
    "UPDATE shared_routes SET " VD_SHARED_ROUTE_PAYLOAD
    ", federation_name = ?, created_at = ?, updated_at = ?, deleted_at = ?, closed_at = ? "
    "WHERE id = ? AND federation_id = ?";
// Columns 2 to 32 repeat the payload's order, so routePayload serves this statement too: id, 31
// payload values, federation id and name, then four times, 38 in all. A new route column has to be
// added to the macro, to this list with one more placeholder, and to routePayload at the same
// position.
constexpr std::string_view kInsertRoute =
    "INSERT INTO shared_routes (id, car_id, rate_id, number, date, notes, driver_notes, available, completed, "
    "canceled, correction_requred, route, waypoints, base_price, price_per_km_empty, price_per_km_loaded, price, "
    "price_change, fuel_price, transporter_id, driver_id, trailer, trailer_id, sorting_minutes, idling_minutes, "
    "transfer_minutes, loading_minutes, fotoweb_minutes, distance_total, distance_empty, distance_loaded, user_id, "
    "federation_id, federation_name, created_at, updated_at, deleted_at, closed_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?)";
#undef VD_SHARED_ROUTE_PAYLOAD

constexpr std::string_view kCountKpdc = "SELECT COUNT(*) FROM shared_kpdc_feedback WHERE id = ? AND federation_id = ?";
// IsAccepted is removed before both writes are derived, so a peer's value for it is neither
// inserted nor refreshed.
constexpr auto kPeerKpdcAnswers = tables::kKpdcFeedback.without(&TpAnswer::IsAccepted);
constexpr auto kKpdcRefresh = kPeerKpdcAnswers.without(&TpAnswer::ID);
const TwinWrite kUpdateKpdc = TwinWrite::update(kKpdcRefresh, "id = ?", kRestamps);
const TwinWrite kInsertKpdc = TwinWrite::insert(kPeerKpdcAnswers);

// Shared by jsonText and by the destination writes, whose rows report a failed encoding through
// ok() and not through a message.
constexpr std::string_view kUnsupportedValue = "json: unsupported value: NaN or Inf";

// A JSON text of `value`, `empty` standing for "null"; an encoding failure
// is "<what>: json: unsupported value ...".
template <class T>
store::Result<std::string> jsonText(const T& value, std::string_view empty, std::string_view what) {
  // The encoding yields no text when a number is NaN or infinite, since JSON has no notation for
  // either.
  auto text = json::encode(value);
  // The field's label comes first, so a failing list gives "failed to serialize KvaIDs: json:
  // unsupported value: NaN or Inf" and the column can be told from the message alone.
  if (!text) return std::unexpected(store::Error{std::string(what) + ": " + std::string(kUnsupportedValue), 0});
  // The test is made on the encoded text, so it works for any T. With "[]" as the replacement, an
  // absent list encoded as "null" is stored as "[]", while a list encoded as "[4]" passes through
  // unchanged.
  if (*text == "null") return std::string(empty);
  return std::move(*text);
}

// The records' own federation id (the caller has given every record one).
template <class Row>
std::string_view ownStamp(const Row& r) {
  // The returned view borrows the record's text, so it is valid only while the caller's vector is
  // alive and unchanged.
  return r.FederationID;
}

// A line on standard output without the log's prefix.
template <class... A>
void printOut(std::string_view fmt, const A&... args) {
  // No newline is added here, so each format string has to end with its own.
  const std::string line = text::format(fmt, args...);
  // Written by length and not through printf, so a percent sign inside an id or an error message
  // is not read as a format a second time.
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed at once, because standard output may be buffered when it is not a terminal and the
  // line would otherwise appear late.
  std::fflush(stdout);
}

}  // namespace detail_mirror_upserts

namespace d = detail_mirror_upserts;

store::Result<void> UpdateFederationRates(mysql::Queries& q, const std::vector<domain::Rate>& rates,
                                          std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, rates, d::kCountRate, [&](const domain::Rate&) { return fid; },
      [&](mysql::Queries& t, const domain::Rate& r) {
        // The failure text includes the record's id, since one call may carry many rates. It is
        // put together before the outcome is known, so it is built for successful updates too.
        return writtenOr(d::kUpdateRate.writeTwin(t, Stamp{fid, fname}, d::kRateRefresh.values(r), r.ID),
                         "failed to update shared_rates with id " + r.ID + ": ");
      },
      [&](mysql::Queries& t, const domain::Rate& r) {
        return writtenOr(d::kInsertRate.writeTwin(t, Stamp{fid, fname}, d::kPeerRates.values(r)),
                         "failed to insert into shared_rates: ");
      });
}

store::Result<void> UpdateFederationTransporterCars(mysql::Queries& q, const std::vector<domain::TransporterCar>& cars,
                                                    std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, cars, d::kCountCar, [&](const domain::TransporterCar&) { return fid; },
      [&](mysql::Queries& t, const domain::TransporterCar& c) {
        // The values come from kCarRefresh, which has no id; c.ID is passed once more at the end
        // to fill the match.
        return writtenOr(d::kUpdateCar.writeTwin(t, Stamp{fid, fname}, d::kCarRefresh.values(c), c.ID),
                         "failed to update shared_transporter_cars with id " + c.ID + ": ");
      },
      [&](mysql::Queries& t, const domain::TransporterCar& c) {
        return writtenOr(d::kInsertCar.writeTwin(t, Stamp{fid, fname}, d::kPeerCars.values(c)),
                         "failed to insert into shared_transporter_cars: ");
      });
}

store::Result<void> UpdateFederationTimbers(mysql::Queries& q, const std::vector<domain::Product>& products,
                                            std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, products, d::kCountTimber, [&](const domain::Product&) { return fid; },
      [&](mysql::Queries& t, const domain::Product& p) {
        // Neither timber write adds a failure text, so an error comes back as writeTwin reports
        // it, without the table or the record's id from this function.
        return d::kUpdateTimber.writeTwin(t, Stamp{fid, fname}, d::kTimberRefresh.values(p), p.ID);
      },
      [&](mysql::Queries& t, const domain::Product& p) {
        return d::kInsertTimber.writeTwin(t, Stamp{fid, fname}, tables::kProducts.values(p));
      });
}

store::Result<void> UpdateFederationTimbersAttributes(mysql::Queries& q,
                                                      const std::vector<domain::ProductAttribute>& attributes,
                                                      std::string_view fid, std::string_view fname) {
  // Which record is being written and whether its count passed, for the
  // line of a failed step.
  const domain::ProductAttribute* current = nullptr;
  bool counted = false;
  auto r = upsertMirror(
      q, attributes, d::kCountAttribute,
      [&](const domain::ProductAttribute& a) {
        // The stamp callback doubles as the start of a record. The count needs its result, so it
        // runs first, and clearing the flag here keeps the success of an earlier record from
        // hiding a failed count on this one.
        current = &a;
        counted = false;
        return fid;
      },
      [&](mysql::Queries& t, const domain::ProductAttribute& a) {
        auto w = d::kUpdateAttribute.writeTwin(t, Stamp{fid, fname}, d::kAttributeRefresh.values(a), a.ID);
        // Printed here because the check after upsertMirror covers the count only. The result
        // itself is returned unchanged.
        if (!w) d::printOut("Error updating timber attribute ID %s: %v\n", a.ID, w.error().message);
        return w;
      },
      [&](mysql::Queries& t, const domain::ProductAttribute& a) {
        auto w = d::kInsertAttribute.writeTwin(t, Stamp{fid, fname}, tables::kAttributes.values(a));
        // A duplicate entry is passed back without a line; the other insert errors are printed
        // with the record's id.
        if (!w && !w.error().isDuplicateEntry())
          d::printOut("Error adding timber attribute ID %s: %v\n", a.ID, w.error().message);
        return w;
      },
      [&](bool) { counted = true; });
  // With counted still false, the failure came before the count of this record succeeded; failed
  // writes have been dealt with in their own callbacks. If attribute 1 is written and the count
  // for attribute 2 fails, the stamp callback has already set current to 2 and cleared counted, so
  // the line names 2. current stays null when no record was reached, and then nothing is printed.
  if (!r && current && !counted)
    d::printOut("Error checking existence for ID %s: %v\n", current->ID, r.error().message);
  // The outcome is returned whether or not a line was printed; the printing replaces no error.
  return r;
}

store::Result<void> UpdateFederationDestinations(mysql::Queries& q,
                                                 const std::vector<domain::Destination>& destinations,
                                                 std::string_view fname) {
  // The key comes from each record through ownStamp, and both writes use the same x.FederationID
  // in their Stamp, so count and write agree. One call may thus hold records with different
  // federation ids, but they all receive the single fname.
  return upsertMirror(
      q, destinations, d::kCountDestination, d::ownStamp<domain::Destination>,
      [&](mysql::Queries& t, const domain::Destination& x) -> store::Result<void> {
        // The values are built ahead of the write and kept, because encoding a column can fail and
        // ok() has to be asked before anything is sent.
        const auto row = d::kDestinationRefresh.values(x);
        // Returning here means that no update is issued for a record with an unencodable value, so
        // the stored row keeps its former contents.
        if (!row.ok()) return std::unexpected(store::Error{std::string(d::kUnsupportedValue), 0});
        return d::kUpdateDestination.writeTwin(t, Stamp{x.FederationID, fname}, row, x.ID);
      },
      [&](mysql::Queries& t, const domain::Destination& x) -> store::Result<void> {
        // The insert needs its own row from kPeerDestinations, which adds the id and CreatedAt to
        // the columns of the refresh.
        const auto row = d::kPeerDestinations.values(x);
        if (!row.ok()) return std::unexpected(store::Error{std::string(d::kUnsupportedValue), 0});
        return writtenOr(d::kInsertDestination.writeTwin(t, Stamp{x.FederationID, fname}, row),
                         "failed to add destination " + x.Name + " to shared destinations: ");
      });
}

store::Result<void> UpdateFederationRouteCargo(mysql::Queries& q, const std::vector<domain::RouteCargo>& cargo,
                                               std::string_view fname) {
  return upsertMirror(
      q, cargo, d::kCountCargo, d::ownStamp<domain::RouteCargo>,
      [&](mysql::Queries& t, const domain::RouteCargo& c) {
        // This function has no federation id parameter; the record's own id goes into the stamp,
        // and it has to be the one ownStamp gave to the count.
        return writtenOr(d::kUpdateCargo.writeTwin(t, Stamp{c.FederationID, fname}, d::kCargoRefresh.values(c), c.ID),
                         "failed to update shared route cargo: ");
      },
      [&](mysql::Queries& t, const domain::RouteCargo& c) {
        return d::kInsertCargo.writeTwin(t, Stamp{c.FederationID, fname}, tables::kCargo.values(c));
      });
}

store::Result<void> UpdateFederationRouteCargoAssortments(mysql::Queries& q,
                                                          const std::vector<domain::RouteCargoAssortment>& lines,
                                                          std::string_view fname) {
  return upsertMirror(
      q, lines, d::kCountCargoLine, d::ownStamp<domain::RouteCargoAssortment>,
      [&](mysql::Queries& t, const domain::RouteCargoAssortment& l) {
        // l.RouteCargoID is not among the refresh values, so this write cannot move a line to
        // another cargo.
        return writtenOr(
            d::kUpdateCargoLine.writeTwin(t, Stamp{l.FederationID, fname}, d::kCargoLineRefresh.values(l), l.ID),
            "failed to update shared route cargo assortments: ");
      },
      [&](mysql::Queries& t, const domain::RouteCargoAssortment& l) {
        return d::kInsertCargoLine.writeTwin(t, Stamp{l.FederationID, fname}, tables::kCargoLines.values(l));
      });
}

namespace detail_mirror_upserts {

// The four JSON columns of a feedback row: three lists ("[]" when absent)
// and the snapshot (NULL when absent).
struct FeedbackTexts {
  std::string kva_ids;
  std::string certificates;
  std::string eudr_ids;
  // An empty optional is stored as SQL NULL, which a reader can tell apart from the JSON text
  // "null".
  std::optional<std::string> snapshot;
};

// Encodes every JSON column before a statement is run, so the caller binds either a complete set
// or nothing. The first failure ends the work, in the order KvaIDs, InvoiceCertificates, EudrIDs,
// Snapshot, and its message names that field.
store::Result<FeedbackTexts> feedbackTexts(const domain::FeedbackRoute& f) {
  FeedbackTexts out;
  auto kva = jsonText(f.KvaIDs, "[]", "failed to serialize KvaIDs");
  if (!kva) return std::unexpected(kva.error());
  auto certificates = jsonText(f.InvoiceCertificates, "[]", "failed to serialize InvoiceCertificates");
  if (!certificates) return std::unexpected(certificates.error());
  auto eudr = jsonText(f.EudrIDs, "[]", "failed to serialize EudrIDs");
  if (!eudr) return std::unexpected(eudr.error());
  out.kva_ids = std::move(*kva);
  out.certificates = std::move(*certificates);
  out.eudr_ids = std::move(*eudr);
  // Without a snapshot out.snapshot is left empty. Encoding an absent one instead would give a
  // text and lose the NULL.
  if (f.Snapshot) {
    // Passing "null" as the replacement leaves that text as it is, so a snapshot that is present
    // but encodes to null is stored as "null" and not as SQL NULL.
    auto snapshot = jsonText(*f.Snapshot, "null", "failed to serialize InvoiceSnapshot");
    if (!snapshot) return std::unexpected(snapshot.error());
    out.snapshot = std::move(*snapshot);
  }
  return out;
}

}  // namespace detail_mirror_upserts

store::Result<void> UpdateFederationRoutesFeedbacks(mysql::Queries& q,
                                                    const std::vector<domain::FeedbackRoute>& feedbacks,
                                                    std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, feedbacks, d::kCountFeedback, [&](const domain::FeedbackRoute&) { return fid; },
      [&](mysql::Queries& t, const domain::FeedbackRoute& f) -> store::Result<void> {
        // The texts are made inside the callback, after the count, so a record is encoded for the
        // one write that was chosen and not for both.
        auto texts = d::feedbackTexts(f);
        if (!texts) return std::unexpected(texts.error());
        // The arguments follow kUpdateFeedback one by one: nine values up to the snapshot, the
        // peer's name, the connected federation and five times, then f.ID and fid for the WHERE.
        return writtenOr(
            t.exec(d::kUpdateFeedback, f.RouteCargoID, f.Status, f.TduName, f.TduID, texts->kva_ids, f.PfID,
                   texts->certificates, texts->eudr_ids, texts->snapshot, fname, f.ConnectedFederationID, f.CreatedAt,
                   f.UpdatedAt, f.DeletedAt, f.MeasuringTicketDate, f.ClosedAt, f.ID, fid),
            "failed to update shared_route_cargo_feedback with id " + f.ID + ": ");
      },
      [&](mysql::Queries& t, const domain::FeedbackRoute& f) -> store::Result<void> {
        auto texts = d::feedbackTexts(f);
        if (!texts) return std::unexpected(texts.error());
        // The same values as in the update, rearranged for kInsertFeedback: f.ID moves to the
        // front, and fid goes directly before fname.
        return writtenOr(
            t.exec(d::kInsertFeedback, f.ID, f.RouteCargoID, f.Status, f.TduName, f.TduID, texts->kva_ids, f.PfID,
                   texts->certificates, texts->eudr_ids, texts->snapshot, fid, fname, f.ConnectedFederationID,
                   f.CreatedAt, f.UpdatedAt, f.DeletedAt, f.MeasuringTicketDate, f.ClosedAt),
            "failed to insert into shared_route_cargo_feedback: ");
      });
}

namespace detail_mirror_upserts {

// The route's two JSON columns: the routing result ("{}" when absent) and
// the waypoints ("[]" when absent).
store::Result<std::pair<std::string, std::string>> routeTexts(const domain::Route& r) {
  // The two columns take different replacements so that the stored JSON keeps its kind: an object
  // for the routing result, an array for the waypoints.
  auto route = jsonText(r.RouteData, "{}", "failed to serialize route field");
  if (!route) return std::unexpected(route.error());
  auto waypoints = jsonText(r.Waypoints, "[]", "failed to serialize waypoints field");
  if (!waypoints) return std::unexpected(waypoints.error());
  // First is the route, second the waypoints. Both are strings, so a swap would compile and put
  // each text into the other's column.
  return std::pair{std::move(*route), std::move(*waypoints)};
}

// Collects the 31 values that the update and the insert have in common. Values are bound by
// position and not by name, so the adds must follow the SET list of the macro and columns 2 to 32
// of kInsertRoute.
mysql::Args routePayload(const domain::Route& r, const std::pair<std::string, std::string>& texts) {
  mysql::Args a;
  a.add(r.CarID).add(r.RateID).add(r.Number).add(r.Date).add(r.Notes).add(r.DriverNotes).add(r.Available);
  a.add(r.Completed).add(r.Canceled).add(r.CorrectionRequred).add(texts.first).add(texts.second).add(r.BasePrice);
  // PricePerKm is the value for price_per_km_empty, the one price whose field and column names
  // differ; PricePerKmLoaded follows for the loaded rate.
  a.add(r.PricePerKm).add(r.PricePerKmLoaded).add(r.Price).add(r.PriceChange).add(r.FuelPrice).add(r.TransporterID);
  a.add(r.DriverID).add(r.Trailer).add(r.TrailerID).add(r.SortingMinutes).add(r.IdlingMinutes);
  a.add(r.TransferMinutes).add(r.LoadingMinutes).add(r.FotowebMinutes).add(r.DistanceTotal).add(r.DistanceEmpty);
  a.add(r.DistanceLoaded).add(r.UserID);
  return a;
}

}  // namespace detail_mirror_upserts

store::Result<void> UpdateFederationRoutes(mysql::Queries& q, const std::vector<domain::Route>& routes,
                                           std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, routes, d::kCountRoute, [&](const domain::Route&) { return fid; },
      [&](mysql::Queries& t, const domain::Route& r) -> store::Result<void> {
        auto texts = d::routeTexts(r);
        if (!texts) return std::unexpected(texts.error());
        // The payload fills the first 31 placeholders, fname and the four times the next 5, and
        // r.ID with fid the last 2, which are the key.
        return writtenOr(t.exec(d::kUpdateRoute, d::routePayload(r, *texts), fname, r.CreatedAt, r.UpdatedAt,
                                r.DeletedAt, r.ClosedAt, r.ID, fid),
                         "failed to update shared_routes with id " + r.ID + ": ");
      },
      [&](mysql::Queries& t, const domain::Route& r) -> store::Result<void> {
        auto texts = d::routeTexts(r);
        if (!texts) return std::unexpected(texts.error());
        // Here r.ID stands before the payload, and fid joins fname after it, because the insert
        // has to store the key that the update only matches.
        return writtenOr(t.exec(d::kInsertRoute, r.ID, d::routePayload(r, *texts), fid, fname, r.CreatedAt, r.UpdatedAt,
                                r.DeletedAt, r.ClosedAt),
                         "failed to insert into shared_routes: ");
      });
}

store::Result<void> UpdateFederationKpdcAnswers(mysql::Queries& q, const std::vector<domain::TpAnswer>& answers,
                                                std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, answers, d::kCountKpdc, [&](const domain::TpAnswer&) { return fid; },
      [&](mysql::Queries& t, const domain::TpAnswer& a) {
        // kKpdcRefresh lacks both the id and IsAccepted, so an update leaves the stored acceptance
        // column as it is.
        return writtenOr(d::kUpdateKpdc.writeTwin(t, Stamp{fid, fname}, d::kKpdcRefresh.values(a), a.ID),
                         "failed to update shared_kpdc_feedback with id " + a.ID + ": ");
      },
      [&](mysql::Queries& t, const domain::TpAnswer& a) {
        // The values must come from kPeerKpdcAnswers, as kInsertKpdc does; taken from
        // kKpdcFeedback they would include one value more than the statement has columns for.
        return writtenOr(d::kInsertKpdc.writeTwin(t, Stamp{fid, fname}, d::kPeerKpdcAnswers.values(a)),
                         "failed to insert into shared_kpdc_feedback: ");
      });
}

}  // namespace mirror_upserts

}  // namespace vd::sqlstore
