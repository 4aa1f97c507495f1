// Route creation of the route repository: the route, its cargo and lines
// and their mirror twins in one transaction under a 200 ms limit, numbered
// under the route-number locks (a draft passes its number on).

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/route_records.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::route_records {

namespace detail_route_create {

using domain::Route;
using domain::RouteCargo;
using domain::RouteCargoAssortment;

constexpr std::string_view kSelectDraftNumber = "SELECT number FROM routes WHERE id = ? AND draft = 1";
constexpr std::string_view kDeleteDraft = "DELETE FROM routes WHERE id = ? AND draft = 1";

// A new route: no driver or trailer (stored as 0), its minutes 0, not
// canceled, closed or to be corrected.
constexpr std::string_view kInsertRoute =
    "INSERT INTO routes (id, car_id, rate_id, number, date, notes, driver_notes, available, completed, canceled, "
    "correction_requred, route, waypoints, base_price, price_per_km_empty, price_per_km_loaded, price, price_change, "
    "fuel_price, transporter_id, driver_id, trailer, trailer_id, sorting_minutes, idling_minutes, transfer_minutes, "
    "loading_minutes, fotoweb_minutes, distance_total, distance_empty, distance_loaded, user_id, created_at, "
    "updated_at, deleted_at, closed_at, draft) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, 0, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, 0, 0, 0, 0, 0, ?, ?, ?, ?, ?, ?, 0, "
    "0, 0)";
constexpr std::string_view kSetFotowebMinutes = "UPDATE routes SET fotoweb_minutes = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kSetFotowebMinutesAndPrice =
    "UPDATE routes SET fotoweb_minutes = ?, price = ?, updated_at = ? WHERE id = ?";

constexpr std::chrono::milliseconds kCreateLimit{200};

// What one creation stores and answers.
struct Creation {
  const Route& sent;
  const domain::Federation& home;
  std::string id = utils::NewID();
  std::int64_t now = 0;  // the publishing write's stamp
  std::string draft_id;  // the draft whose number the route takes, if any
  std::vector<RouteCargo> cargo;
  int fotoweb_count = 0;
  const store::RouteStore::RoutePricer& price;  // none: the sent price stays
};

Route answer(const Creation& c, const std::string& number);

// The cargo rows and the answer's cargo, with the -1 rule on the lines.
store::Result<void> insertCargo(const Deadline& deadline, mysql::Tx& tx, Creation& c) {
  if (!c.sent.Cargo) return {};
  for (const RouteCargo& sent : *c.sent.Cargo) {
    RouteCargo& cargo = c.cargo.emplace_back();
    cargo.ID = utils::NewID();
    cargo.LogyardID = sent.LogyardID;
    cargo.WarehouseID = sent.WarehouseID;
    cargo.DestinationID = sent.DestinationID;
    cargo.ConsumerID = sent.ConsumerID;
    cargo.WarehouseClientID = sent.WarehouseClientID;
    cargo.InvoiceNR = sent.InvoiceNR.empty() ? std::string(domain::kInvoiceNotSet) : sent.InvoiceNR;
    cargo.ParentInvoice = sent.ParentInvoice;
    cargo.Date = sent.Date;
    cargo.Fotoweb = sent.Fotoweb;
    cargo.CreatedAt = cargo.UpdatedAt = c.now;
    if (auto r = execBefore(deadline, tx, kInsertCargo, cargo.ID, c.id, cargo.LogyardID, cargo.WarehouseID,
                            cargo.DestinationID, cargo.ConsumerID, cargo.WarehouseClientID, cargo.InvoiceNR,
                            cargo.ParentInvoice, cargo.Date, cargo.Fotoweb, c.now, c.now);
        !r) {
      return r;
    }
    if (auto r = execBefore(deadline, tx, kInsertSharedCargo, cargo.ID, c.id, cargo.LogyardID, cargo.WarehouseID,
                            cargo.DestinationID, cargo.ConsumerID, cargo.WarehouseClientID, cargo.InvoiceNR,
                            cargo.ParentInvoice, cargo.Date, cargo.Fotoweb, c.home.ID, c.home.Name, c.now, c.now);
        !r) {
      return r;
    }
    // Cargo under a parent waybill carries no lines of its own.
    if (cargo.ParentInvoice.empty() && sent.RouteCargoAssortments) {
      std::vector<RouteCargoAssortment> lines;
      for (const RouteCargoAssortment& sent_line : *sent.RouteCargoAssortments) {
        RouteCargoAssortment& line = lines.emplace_back();
        line.ID = utils::NewID();
        line.SpecificationID = sent_line.SpecificationID;
        line.AttributeID = sent_line.AttributeID;
        line.Amount = sent_line.Amount;
        line.AmountLoaded = sent_line.AmountLoaded;
        line.AmountAccepted = sent_line.AmountAccepted;
        line.Price = sent_line.Price;
        line.CreatedAt = line.UpdatedAt = c.now;
        // Only invoice-only cargo arrives with its volumes; every other
        // cargo is still to be loaded and accepted.
        if (cargo.DestinationID != domain::kInvoiceOnlyDestinationID) line.AmountLoaded = line.AmountAccepted = -1;
        if (auto r = execBefore(deadline, tx, kInsertAssortmentLine, line.ID, cargo.ID, line.SpecificationID,
                                line.AttributeID, line.Amount, line.AmountLoaded, line.AmountAccepted, line.Price,
                                c.now, c.now);
            !r) {
          return r;
        }
        if (auto r = execBefore(deadline, tx, kInsertSharedAssortmentLine, line.ID, cargo.ID, line.SpecificationID,
                                line.AttributeID, line.Amount, line.AmountLoaded, line.AmountAccepted, line.Price,
                                c.home.ID, c.home.Name, c.now, c.now);
            !r) {
          return r;
        }
      }
      if (!lines.empty()) cargo.RouteCargoAssortments = std::move(lines);
    }
    if (cargo.Fotoweb) ++c.fotoweb_count;
  }
  return {};
}

store::Result<void> storeRoute(const Deadline& deadline, mysql::Conn& conn, Creation& c, const std::string& number) {
  const Route& r = c.sent;
  auto paths = storedPaths(r);
  if (!paths) return std::unexpected(paths.error());
  const bool invoice_only = r.CarID == domain::kInvoiceOnlyCarID && r.RateID == domain::kInvoiceOnlyRateID;
  if (auto in_time = deadline.check(); !in_time) return in_time;
  auto pub = Publishing::Begin(conn);
  if (!pub) return std::unexpected(pub.error());
  mysql::Tx& tx = pub->tx();
  c.now = pub->stamp();
  if (auto x = execBefore(deadline, tx, kInsertRoute, c.id, r.CarID, r.RateID, number, c.now, r.Notes, r.DriverNotes,
                          invoice_only, paths->route, paths->waypoints, r.BasePrice, r.PricePerKm, r.PricePerKmLoaded,
                          r.Price, r.PriceChange, r.FuelPrice, r.TransporterID, r.DistanceTotal, r.DistanceEmpty,
                          r.DistanceLoaded, r.UserID, c.now, c.now);
      !x) {
    return x;
  }
  if (!c.draft_id.empty()) {
    if (auto x = execBefore(deadline, tx, kDeleteDraft, c.draft_id); !x) return x;
  }
  if (auto x = insertCargo(deadline, tx, c); !x) return x;
  // The total of the route as created goes in with it, where it is a number
  // a price can carry: one transaction, one commit.
  const double total = c.price ? c.price(answer(c, number)) : 0;
  if (c.price && std::isfinite(total) && std::isfinite(r.BasePrice)) {
    if (auto x = execBefore(deadline, tx, kSetFotowebMinutesAndPrice, 10 * c.fotoweb_count, total, c.now, c.id); !x)
      return x;
  } else if (c.fotoweb_count > 0) {
    if (auto x = execBefore(deadline, tx, kSetFotowebMinutes, 10 * c.fotoweb_count, c.now, c.id); !x) return x;
  }
  if (auto in_time = deadline.check(); !in_time) return in_time;
  return pub->commit();
}

// The route as created, before pricing: the sent values that were stored,
// the new ids and times, and zero for everything the creation does not set.
Route answer(const Creation& c, const std::string& number) {
  const Route& r = c.sent;
  Route a;
  a.ID = c.id;
  a.CarID = r.CarID;
  a.RateID = r.RateID;
  a.Number = number;
  a.Date = r.Date;
  a.Notes = r.Notes;
  a.DriverNotes = r.DriverNotes;
  a.Available = true;
  a.RouteData = r.RouteData;
  a.Waypoints = r.Waypoints;
  if (!c.cargo.empty()) a.Cargo = c.cargo;
  a.BasePrice = r.BasePrice;
  a.FuelPrice = r.FuelPrice;
  a.TransporterID = r.TransporterID;
  a.DriverID = r.DriverID;
  a.Trailer = r.Trailer;
  a.TrailerID = r.TrailerID;
  a.FotowebMinutes = 10.0 * c.fotoweb_count;
  a.UserID = r.UserID;
  a.CreatedAt = a.UpdatedAt = c.now;
  return a;
}

}  // namespace detail_route_create

namespace rc = detail_route_create;

store::Result<domain::Route> Create(std::mutex& route_number_mu, mysql::Pool& db, const domain::Route& route,
                                    const domain::Federation& home, const store::RouteStore::RoutePricer& price) {
  rc::Creation c{.sent = route, .home = home, .price = price};
  std::optional<Deadline> deadline;
  std::string number;
  // The limit starts once both number locks are held and covers the draft
  // read, the drawing and the transaction.
  auto keep = [&](mysql::Conn& conn) -> store::Result<std::optional<std::string>> {
    deadline.emplace(rc::kCreateLimit, "route creation");
    if (route.ID.empty()) return std::nullopt;
    auto draft = conn.optional<std::string>(rc::kSelectDraftNumber, route.ID);
    if (!draft) return std::unexpected(draft.error());
    if (*draft) c.draft_id = route.ID;
    return std::move(*draft);
  };
  auto store_row = [&](mysql::Conn& conn, const std::string& drawn) -> store::Result<void> {
    number = drawn;
    return rc::storeRoute(*deadline, conn, c, drawn);
  };
  if (auto stored = WithRouteNumber(route_number_mu, db, keep, store_row); !stored) {
    return std::unexpected(stored.error());
  }
  return rc::answer(c, number);
}

}  // namespace vd::sqlstore::route_records
