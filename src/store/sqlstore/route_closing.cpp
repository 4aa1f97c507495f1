// Closing and reopening routes, the nightly closing and the route list.

#include "store/sqlstore/route_closing.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/batches.hpp"

namespace vd::sqlstore::route_closing {

namespace detail_route_closing {

using domain::Route;
using domain::RouteReadyToClose;

// ---- readiness

#define VD_ROUTE_OPEN_AND_DONE                                                                                         \
  "r.completed = 1 AND r.correction_requred = 0 AND (r.closed_at = 0 OR r.closed_at IS NULL) "                         \
  "AND (r.deleted_at IS NULL OR r.deleted_at = 0) "
// No live cargo without live feedback, and no live feedback of a live cargo
// that is not accepted.
#define VD_ROUTE_ALL_ACCEPTED                                                                                          \
  "AND NOT EXISTS (SELECT 1 FROM route_cargo rc WHERE rc.route_id = r.id AND rc.deleted_at = 0 "                       \
  "AND NOT EXISTS (SELECT 1 FROM route_cargo_feedback f WHERE f.cargo_id = rc.id AND f.deleted_at = 0)) "              \
  "AND NOT EXISTS (SELECT 1 FROM route_cargo rc JOIN route_cargo_feedback f "                                          \
  "ON f.cargo_id = rc.id AND f.deleted_at = 0 WHERE rc.route_id = r.id AND rc.deleted_at = 0 "                         \
  "AND (f.status IS NULL OR f.status <> 2)) "
#define VD_LAST_ACCEPTED                                                                                               \
  "(SELECT MAX(f.closed_at) FROM route_cargo rc JOIN route_cargo_feedback f "                                          \
  "ON f.cargo_id = rc.id AND f.deleted_at = 0 WHERE rc.route_id = r.id AND rc.deleted_at = 0)"
#define VD_READY_SELECT                                                                                                \
  "SELECT r.id, r.number, r.date, r.created_at, COALESCE(" VD_LAST_ACCEPTED                                            \
  ", 0) AS max_closed_at "                                                                                             \
  "FROM routes r WHERE " VD_ROUTE_OPEN_AND_DONE VD_ROUTE_ALL_ACCEPTED "AND r.draft = 0 "
// A live cargo of the route loaded at a logyard whose source has a live type
// of one of the two names; the mirror variant compares the type ids under
// one collation, as the peers' rows may come in another.
#define VD_CARGO_OF_TYPE(logyards, sources, types, collate)                                                            \
  "EXISTS (SELECT 1 FROM route_cargo rc JOIN " logyards                                                                \
  " sl ON sl.id = rc.logyard_id "                                                                                      \
  "JOIN " sources                                                                                                      \
  " s ON s.id = sl.source_id "                                                                                         \
  "JOIN " types " st ON st.id = s.source_type_id " collate                                                             \
  " AND st.deleted_at = 0 "                                                                                            \
  "WHERE rc.route_id = r.id AND rc.deleted_at = 0 AND st.name IN (?, ?))"

constexpr std::string_view kSelectReadyToClose = VD_READY_SELECT "ORDER BY max_closed_at DESC, r.id";
constexpr std::string_view kSelectReadyToAutoClose = VD_READY_SELECT "AND " VD_CARGO_OF_TYPE(
    "source_logyards", "sources", "source_types", "") " AND " VD_LAST_ACCEPTED " < ? ORDER BY max_closed_at DESC, r.id";

// The nightly closing: single-cargo routes, own or peers' logyards, drafts too.
constexpr std::string_view kAutoCloseOldRoutes =
    "UPDATE routes r SET r.closed_at = ?, r.updated_at = ? WHERE " VD_ROUTE_OPEN_AND_DONE
    "AND (SELECT COUNT(*) FROM route_cargo rc WHERE rc.route_id = r.id AND rc.deleted_at = 0) = "
    "1 " VD_ROUTE_ALL_ACCEPTED
    "AND (" VD_CARGO_OF_TYPE("source_logyards", "sources", "source_types", "") " OR " VD_CARGO_OF_TYPE(
        "shared_source_logyards", "shared_sources", "shared_source_types",
        "COLLATE utf8mb4_unicode_ci") ") AND " VD_LAST_ACCEPTED " < ?";

#undef VD_ROUTE_OPEN_AND_DONE
#undef VD_ROUTE_ALL_ACCEPTED
#undef VD_LAST_ACCEPTED
#undef VD_READY_SELECT
#undef VD_CARGO_OF_TYPE

// ---- closing, the closed list, reopening

// A route already closed keeps the time it was closed at.
constexpr std::string_view kCloseRoutesHead =
    "UPDATE routes SET closed_at = ?, updated_at = ? WHERE deleted_at = 0 AND (closed_at = 0 OR closed_at IS NULL) "
    "AND id IN (";
// The closed list: its rows in the list's order (the newest 500, or the
// window's), read once when the list begins; each batch then asks which of
// its routes are no longer closed and live (one statement on the batch's ids
// as a JSON list: an IN list of as many bound ids costs several times more).
constexpr std::size_t kClosedNewest = 500;
constexpr std::string_view kSelectClosedNewest =
    "SELECT id, number, date, closed_at FROM routes WHERE closed_at > 0 AND deleted_at = 0";
constexpr std::string_view kSelectClosedInWindow =
    "SELECT id, number, date, closed_at FROM routes WHERE closed_at > 0 AND deleted_at = 0 AND date >= ? AND date <= ?";
constexpr std::string_view kClosedOrder = " ORDER BY date DESC";
// Whether any route was deleted or changed between two times (from, to,
// from, to; each a range of an index): a route is deleted by setting its
// deleted_at, reopened with its updated_at, both to the time of the write.
// Rows stamped later than the write could be (imported ones, dated ahead)
// do not count, so that they do not make every batch check its routes.
constexpr std::string_view kSelectRouteWrittenBetween =
    "SELECT EXISTS (SELECT 1 FROM routes WHERE updated_at BETWEEN ? AND ?) "
    "OR EXISTS (SELECT 1 FROM routes WHERE deleted_at BETWEEN ? AND ?)";
// Writes stamped up to this long before the list was read or after now (by
// another process, whose clock may differ a little) count as made since.
constexpr std::int64_t kClockSlackSeconds = 60;
// The routes `r` of the ids bound as one JSON list (id_lists::asJson): a bound IN
// list of as many ids costs the database several times more.
#define VD_ROUTES_OF_JSON_IDS                                                                                          \
  "JSON_TABLE(?, '$[*]' COLUMNS (id VARCHAR(32) PATH '$')) k JOIN routes r ON r.id = k.id COLLATE utf8mb4_unicode_ci "
constexpr std::string_view kSelectNoLongerClosed =
    "SELECT r.id FROM " VD_ROUTES_OF_JSON_IDS "WHERE NOT (r.closed_at > 0 AND r.deleted_at = 0)";
constexpr std::string_view kUncloseRoute =
    "UPDATE routes SET closed_at = 0, updated_at = ? WHERE id = ? AND deleted_at = 0";
constexpr std::string_view kSelectClosedAtOfLine =
    "SELECT r.closed_at FROM route_cargo_assortments a JOIN route_cargo c ON c.id = a.cargo_id "
    "JOIN routes r ON r.id = c.route_id WHERE a.id = ?";

// ---- the route list

// The list's rows of a batch of its ids.
constexpr std::string_view kRoutesTableOfIDs =
    "SELECT r.id, r.car_id, r.rate_id, r.number, r.date, r.notes, r.driver_notes, r.available, r.completed, "
    "r.canceled, r.correction_requred, r.base_price, r.price_per_km_empty, r.price_per_km_loaded, r.price, "
    "r.price_change, r.fuel_price, r.transporter_id, r.driver_id, r.trailer, r.trailer_id, r.sorting_minutes, "
    "r.idling_minutes, r.transfer_minutes, r.loading_minutes, r.fotoweb_minutes, r.distance_total, "
    "r.distance_empty, r.distance_loaded, r.user_id, r.created_at, r.updated_at, r.deleted_at, r.closed_at, "
    "r.draft, COALESCE(c.license_plate, ''), IF(c.crane, '1', ''), COALESCE(rt.name, '') AS rate_name, "
    "COALESCE(r.waypoints, ''), "
    "COALESCE((SELECT GROUP_CONCAT(CONCAT_WS(',', rc.logyard_id, rc.warehouse_id, rc.destination_id, "
    "rc.consumer_id, rc.warehouse_client_id)) FROM route_cargo rc WHERE rc.route_id = r.id AND rc.deleted_at = 0), "
    "'') AS cargo_ids "
    "FROM " VD_ROUTES_OF_JSON_IDS
    "LEFT JOIN transporter_cars c ON c.id = r.car_id "
    "LEFT JOIN rates rt ON rt.id = r.rate_id WHERE (r.deleted_at IS NULL OR r.deleted_at = 0) AND NOT (r.rate_id <=> "
    "?)";
#undef VD_ROUTES_OF_JSON_IDS
// The raw waypoints land in `Status` and the cargo points in `Desc`; the
// per-row pass turns them into the status word and the trip description.
constexpr auto kTableColumns = mysql::Columns<Route>::only(
    &Route::ID, &Route::CarID, &Route::RateID, &Route::Number, &Route::Date, &Route::Notes, &Route::DriverNotes,
    &Route::Available, &Route::Completed, &Route::Canceled, &Route::CorrectionRequred, &Route::BasePrice,
    &Route::PricePerKm, &Route::PricePerKmLoaded, &Route::Price, &Route::PriceChange, &Route::FuelPrice,
    &Route::TransporterID, &Route::DriverID, &Route::Trailer, &Route::TrailerID, &Route::SortingMinutes,
    &Route::IdlingMinutes, &Route::TransferMinutes, &Route::LoadingMinutes, &Route::FotowebMinutes,
    &Route::DistanceTotal, &Route::DistanceEmpty, &Route::DistanceLoaded, &Route::UserID, &Route::CreatedAt,
    &Route::UpdatedAt, &Route::DeletedAt, &Route::ClosedAt, &Route::Draft, &Route::CarLicensePlate, &Route::CarCrane,
    &Route::RateName, &Route::Status, &Route::Desc);

// The list in two steps: the ids in the list's order (window and limit
// applied), then the rows of a batch of them at a time.
constexpr std::string_view kSelectRoutesTableIDs =
    "SELECT r.id FROM routes r WHERE (r.deleted_at IS NULL OR r.deleted_at = 0) AND NOT (r.rate_id <=> ?) ";

bool windowed(std::int64_t from, std::int64_t to) { return from >= 1 && to >= 1; }

// The stored number in display form; one of another form stays or becomes
// "Invalid Format".
std::string shownNumber(std::string stored, bool keep_unfit) {
  if (auto shown = domain::RouteNumberDisplay(stored)) return std::move(*shown);
  return keep_unfit ? stored : std::string(domain::kInvalidRouteNumber);
}

// The rows in the order of their ids in `keys` (each id once); a key whose
// row is gone (deleted, or no longer in the list, since the list began) is
// left out with a diagnostic line.
void inKeyOrder(std::vector<Route>& rows, std::span<const std::string> keys) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::unordered_map<std::string_view, std::size_t> at;
  at.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) at.emplace(keys[i], i);
  // Each row's place, found once; then each row moved once, in key order.
  std::vector<std::size_t> row_at(keys.size(), kNone);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (auto it = at.find(rows[r].ID); it != at.end() && row_at[it->second] == kNone) row_at[it->second] = r;
  }
  std::vector<Route> ordered;
  ordered.reserve(rows.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (row_at[i] == kNone) {
      vdlog::plain::Println("No route found for routeID: " + keys[i]);
      continue;
    }
    ordered.push_back(std::move(rows[row_at[i]]));
  }
  rows = std::move(ordered);
}

// Reads the keys of a list: `sql` with `args`, cut to `limit` (0: none) and
// to `at_most`; `add` takes each row as it comes.
template <class Row, class Add, class... A>
store::Result<void> listKeys(mysql::Pool& db, std::string sql, std::size_t limit, std::optional<std::size_t> at_most,
                             Add&& add, const A&... args) {
  if (at_most && (limit == 0 || *at_most < limit)) limit = *at_most;
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  return db.forEachRow<Row>(sql, std::forward<Add>(add), args...);
}

template <class... A>
store::Result<std::vector<std::string>> listIDs(mysql::Pool& db, std::string sql, std::size_t limit,
                                                std::optional<std::size_t> at_most, const A&... args) {
  std::vector<std::string> ids;
  auto read = listKeys<std::string>(
      db, std::move(sql), limit, at_most, [&](std::string id) { ids.push_back(std::move(id)); }, args...);
  if (!read) return std::unexpected(read.error());
  return ids;
}

// A route of the closed list as the list read it: its four members, the
// number already in its shown form.
struct ClosedKey {
  std::string id;
  std::string number;
  std::int64_t date = 0;
  std::int64_t closed_at = 0;
};

// Bytes a key of the closed list holds (found by the batches' own look-up).
std::size_t keyBytes(const ClosedKey& key) {
  return sizeof(ClosedKey) + utils::keyBytes(key.id) - sizeof(std::string) + utils::keyBytes(key.number) -
         sizeof(std::string);
}

// Reads the closed list: `sql` (without its order) with `args`, cut to
// `limit` (0: none). A look at `at_most` rows that cannot be the whole list
// reads them in no order, so that it stops at the last instead of sorting
// every closed route; when they turn out to be all, they are ordered here
// (newest first, rows of one date as read). Otherwise the list is read in
// its order.
template <class... A>
store::Result<std::vector<ClosedKey>> listClosed(mysql::Pool& db, std::string_view sql, std::size_t limit,
                                                 std::optional<std::size_t> at_most, const A&... args) {
  using Row = std::tuple<std::string, std::string, std::int64_t, std::int64_t>;
  const bool look = at_most && (limit == 0 || *at_most < limit);
  std::vector<ClosedKey> keys;
  auto read = listKeys<Row>(
      db, std::string(sql) + std::string(look ? "" : kClosedOrder), limit, at_most,
      [&](Row row) {
        auto& [id, number, date, closed_at] = row;
        ClosedKey& key = keys.emplace_back(std::move(id), shownNumber(std::move(number), false), date, closed_at);
        key.id.shrink_to_fit();  // read into a buffer of the column's size
        key.number.shrink_to_fit();
      },
      args...);
  if (!read) return std::unexpected(read.error());
  if (look && keys.size() < *at_most) {
    std::ranges::stable_sort(keys, std::greater<>(), &ClosedKey::date);
  }
  keys.shrink_to_fit();
  return keys;
}

// The routes of a batch of the closed list, in its order. A batch made
// after the piece that read the list leaves out (with a diagnostic line) a
// route deleted or reopened since `since`, when any route was deleted or
// changed since then.
struct ClosedRead {
  bool just_read = false;  // the list was read for the piece being made
  std::int64_t since = 0;
};
store::Result<std::vector<Route>> closedBatch(mysql::Pool& db, std::span<const ClosedKey> batch, ClosedRead& read_at) {
  bool check = !std::exchange(read_at.just_read, false);
  if (check) {
    const std::int64_t until = unixNow() + kClockSlackSeconds;
    auto written = db.single<bool>(kSelectRouteWrittenBetween, read_at.since, until, read_at.since, until);
    if (!written) return std::unexpected(written.error());
    check = *written;
  }
  id_lists::ById<bool> gone;
  if (check) {
    const std::string ids = id_lists::asJson(batch, [](const ClosedKey& k) -> const std::string& { return k.id; });
    auto read = db.forEachRow<std::string>(
        kSelectNoLongerClosed, [&](std::string id) { gone.emplace(std::move(id), true); }, ids);
    if (!read) return std::unexpected(read.error());
  }
  std::vector<Route> routes;
  routes.reserve(batch.size());
  for (const ClosedKey& k : batch) {
    if (gone.contains(k.id)) {
      vdlog::plain::Println("No route found for routeID: " + k.id);
      continue;
    }
    Route& route = routes.emplace_back();
    route.ID = k.id;
    route.Number = k.number;
    route.Date = k.date;
    route.ClosedAt = k.closed_at;
  }
  return routes;
}

// The shown forms of the list's columns.
void finishTableRows(std::vector<Route>& rows) {
  for (domain::Route& r : rows) {
    r.Number = shownNumber(std::move(r.Number), false);
    r.CarCrane = domain::CraneWord(!r.CarCrane.empty());
    r.Desc = domain::RouteTripDesc(r.Status, r.Desc);
    r.Status = domain::RouteStatusWord(r, true);
  }
}

store::Result<std::vector<RouteReadyToClose>> shownReady(store::Result<std::vector<RouteReadyToClose>> rows) {
  if (rows) {
    for (auto& row : *rows) row.Number = shownNumber(std::move(row.Number), true);
  }
  return rows;
}

store::Result<void> done(const store::Result<mysql::ExecResult>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace detail_route_closing

namespace rc = detail_route_closing;

store::Result<std::vector<domain::RouteReadyToClose>> GetRoutesReadyToClose(mysql::Pool& db) {
  return rc::shownReady(db.query<domain::RouteReadyToClose>(rc::kSelectReadyToClose));
}

store::Result<std::vector<domain::RouteReadyToClose>> GetRoutesReadyToAutoClose(mysql::Pool& db) {
  const std::int64_t cutoff = unixNow() - domain::kAutoCloseAgeSeconds;
  return rc::shownReady(db.query<domain::RouteReadyToClose>(rc::kSelectReadyToAutoClose, domain::kAutoCloseSourceTypeA,
                                                            domain::kAutoCloseSourceTypeB, cutoff));
}

store::Result<void> CloseRoutes(mysql::Pool& db, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  std::string sql = std::string(rc::kCloseRoutesHead) + mysql::placeholders(ids.size()) + ")";
  return Publish(
      db, [&](mysql::Tx& tx, std::int64_t now) { return rc::done(tx.exec(sql, now, now, mysql::Args::of(ids))); });
}

store::Result<std::unique_ptr<store::RouteRows>> GetClosedRoutes(mysql::Pool& db, std::int64_t from, std::int64_t to) {
  // The list's rows when first needed, in its order as it stood then; each
  // batch leaves out the routes deleted or reopened since.
  const bool windowed = from > 0 && to > 0;
  auto read_at = std::make_shared<rc::ClosedRead>();
  return utils::keyedBatches<rc::ClosedKey, domain::Route, store::Error>(
      [&db, windowed, from, to, read_at](std::optional<std::size_t> at_most) {
        *read_at = {true, unixNow() - rc::kClockSlackSeconds};
        return windowed ? rc::listClosed(db, rc::kSelectClosedInWindow, 0, at_most, from, to)
                        : rc::listClosed(db, rc::kSelectClosedNewest, rc::kClosedNewest, at_most);
      },
      [&db, read_at](std::span<const rc::ClosedKey> batch) { return rc::closedBatch(db, batch, *read_at); });
}

store::Result<void> AutoCloseOldRoutes(mysql::Pool& db) {
  const std::int64_t cutoff = unixNow() - domain::kAutoCloseAgeSeconds;
  return PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) {
    return rc::done(tx.exec(rc::kAutoCloseOldRoutes, now, now, domain::kAutoCloseSourceTypeA,
                            domain::kAutoCloseSourceTypeB, domain::kAutoCloseSourceTypeA, domain::kAutoCloseSourceTypeB,
                            cutoff));
  });
}

store::Result<void> UncloseRoute(mysql::Pool& db, std::string_view id) {
  return PublishAlone(
      db, [&](mysql::Queries& tx, std::int64_t now) { return rc::done(tx.exec(rc::kUncloseRoute, now, id)); });
}

store::Result<std::int64_t> GetRouteClosedAtByAssortmentID(mysql::Pool& db, std::string_view assortment_id) {
  return db.single<std::int64_t>(rc::kSelectClosedAtOfLine, assortment_id);
}

store::Result<std::unique_ptr<store::RouteRows>> GetRoutesTable(mysql::Pool& db, std::int64_t limit, std::int64_t from,
                                                                std::int64_t to) {
  // A window is never cut; without one a limit of 1 or more cuts the list.
  std::string sql(rc::kSelectRoutesTableIDs);
  if (rc::windowed(from, to)) sql += "AND r.created_at BETWEEN ? AND ? ";
  sql += "ORDER BY r.created_at DESC, r.id DESC";
  const std::size_t cut = (from == 0 || to == 0) && limit >= 1 ? static_cast<std::size_t>(limit) : 0;
  // The ids when first needed, in the list's order as it stood then; each
  // batch's rows as they stand (a route deleted since is left out, a changed
  // one comes as it is now).
  return utils::keyedBatches<std::string, domain::Route, store::Error>(
      [&db, sql = std::move(sql), cut, from, to](std::optional<std::size_t> at_most) {
        return rc::windowed(from, to) ? rc::listIDs(db, sql, cut, at_most, domain::kInvoiceOnlyRateID, from, to)
                                      : rc::listIDs(db, sql, cut, at_most, domain::kInvoiceOnlyRateID);
      },
      [&db](std::span<const std::string> batch) -> store::Result<std::vector<domain::Route>> {
        auto rows =
            db.query(rc::kTableColumns, rc::kRoutesTableOfIDs, id_lists::asJson(batch), domain::kInvoiceOnlyRateID);
        if (!rows) return std::unexpected(rows.error());
        rc::inKeyOrder(*rows, batch);
        rc::finishTableRows(*rows);
        return rows;
      });
}

}  // namespace vd::sqlstore::route_closing
