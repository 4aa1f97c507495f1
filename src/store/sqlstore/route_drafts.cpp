// Route numbers and route drafts of the route repository.

#include <ctime>
#include <optional>
#include <string>

#include "store/sqlstore/named_lock.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/route_records.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::route_records {

namespace detail_route_drafts {

// The largest counter among every row of a month, drafts and deleted rows included.
constexpr std::string_view kSelectMaxCounterOfMonth =
    "SELECT MAX(CAST(SUBSTRING_INDEX(number, '-', -1) AS UNSIGNED)) FROM routes WHERE number LIKE ?";

// A new draft: price, minute and distance columns 0, no driver or trailer
// (stored as 0), not completed, canceled or to be corrected, not closed.
constexpr std::string_view kInsertDraft =
    "INSERT INTO routes (id, car_id, rate_id, number, date, notes, driver_notes, available, completed, canceled, "
    "correction_requred, route, waypoints, base_price, price_per_km_empty, price_per_km_loaded, price, price_change, "
    "fuel_price, transporter_id, driver_id, trailer, trailer_id, sorting_minutes, idling_minutes, transfer_minutes, "
    "loading_minutes, fotoweb_minutes, distance_total, distance_empty, distance_loaded, user_id, created_at, "
    "updated_at, deleted_at, closed_at, draft) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, ?, ?, 0, 0, 0, 0, 0, 0, ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ?, ?, ?, 0, "
    "0, 1)";

// Leaves number, date, user_id and created_at as the insert set them. The draft = 1 condition
// means an id that belongs to a finished route matches no row.
constexpr std::string_view kUpdateDraft =
    "UPDATE routes SET car_id = ?, rate_id = ?, notes = ?, driver_notes = ?, available = ?, route = ?, waypoints = ?, "
    "transporter_id = ?, updated_at = ? WHERE id = ? AND draft = 1";

// The database lock under which numbers are drawn and their rows stored.
constexpr std::string_view kRouteNumberLock = "routes.number";
constexpr std::string_view kRouteNumberLockBusy = "route numbers are busy, try again";

// What the draft operations answer: the id, the draft status word and `draft`.
domain::Route draftAnswer(std::string id) {
  domain::Route answer;
  answer.ID = std::move(id);
  answer.Status = domain::kRouteStatusDraft;
  answer.Draft = true;
  return answer;
}

}  // namespace detail_route_drafts

namespace rd = detail_route_drafts;

// Encodes both values up front and fails if either does. Callers run it before they begin their
// transaction, so a value that can't be encoded leaves nothing to roll back.
store::Result<StoredPaths> storedPaths(const domain::Route& r) {
  auto route = json::encode(r.RouteData);
  auto waypoints = json::encode(r.Waypoints);
  if (!route || !waypoints) return std::unexpected(store::Error{"json: unsupported value: NaN or Inf", 0});
  return StoredPaths{std::move(*route), std::move(*waypoints)};
}

// Draws the month's largest counter plus one: after 41 comes 42, and a month without rows starts
// at 1. The day goes into the number but does not restart the counter. Nothing is reserved, so the
// result stays unique only while the caller holds the number locks until its row is committed.
store::Result<std::string> GenerateRouteNumber(mysql::Queries& q) {
  const std::time_t now = std::time(nullptr);
  // The month follows the server's local time zone. tm_year counts from 1900 and tm_mon from 0, so
  // 124 and 2 become 2024 and 3.
  std::tm local{};
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900, month = local.tm_mon + 1;
  // MAX over no rows is NULL, hence the optional inside the result; a failed query is a separate
  // case, handled next.
  auto max = q.scalar<std::optional<std::uint64_t>>(rd::kSelectMaxCounterOfMonth,
                                                    domain::RouteNumberMonthPrefix(year, month) + "%");
  if (!max) return std::unexpected(max.error());
  return domain::RouteNumber(year, month, local.tm_mday, max->value_or(0) + 1);
}

// Always draws a fresh number, as its keep step never offers one.
store::Result<void> WithRouteNumber(std::mutex& route_number_mu, mysql::Pool& db, const StoreNumberedRow& store_row) {
  return WithRouteNumber(
      route_number_mu, db, [](mysql::Conn&) -> store::Result<std::optional<std::string>> { return std::nullopt; },
      store_row);
}

// Runs keep and then store_row on one connection under both locks; a number returned by keep is
// used as it is. store_row must commit before it returns, because a row committed after the locks
// are gone could be missed by the next MAX and its number drawn twice. Neither callback may call
// this function again, since the mutex is not recursive.
store::Result<void> WithRouteNumber(std::mutex& route_number_mu, mysql::Pool& db, const KeepRouteNumber& keep,
                                    const StoreNumberedRow& store_row) {
  // Taken before the connection, so threads queueing here don't each occupy one from the pool.
  std::lock_guard<std::mutex> hold(route_number_mu);
  auto conn = db.connection();
  if (!conn) return std::unexpected(conn.error());
  // Declared after conn, so it is destroyed first, while the connection it refers to is still
  // held.
  NamedLock lock(*conn, std::string(rd::kRouteNumberLock), std::string(rd::kRouteNumberLockBusy));
  if (auto got = lock.acquire(); !got) return std::unexpected(got.error());
  auto kept = keep(*conn);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) return store_row(*conn, **kept);
  auto number = GenerateRouteNumber(*conn);
  if (!number) return std::unexpected(number.error());
  return store_row(*conn, *number);
}

// The draft gets a new id, whatever id the caller sent. The answer carries neither the drawn
// number nor the stored fields.
store::Result<domain::Route> CreateDraftRoute(std::mutex& route_number_mu, mysql::Pool& db, const domain::Route& route,
                                              std::string_view user_id) {
  const std::string id = utils::NewID();
  auto insert = [&](mysql::Conn& conn, const std::string& number) -> store::Result<void> {
    auto paths = storedPaths(route);
    if (!paths) return std::unexpected(paths.error());
    auto pub = Publishing::Begin(conn);
    if (!pub) return std::unexpected(pub.error());
    // One stamp fills date, created_at and updated_at, so the three agree on a new draft.
    const std::int64_t now = pub->stamp();
    auto r =
        pub->tx().exec(rd::kInsertDraft, id, route.CarID, route.RateID, number, now, route.Notes, route.DriverNotes,
                       route.Available, paths->route, paths->waypoints, route.TransporterID, user_id, now, now);
    if (!r) return std::unexpected(r.error());
    return pub->commit();
  };
  auto stored = WithRouteNumber(route_number_mu, db, insert);
  if (!stored) return std::unexpected(stored.error());
  return rd::draftAnswer(id);
}

// Needs no number locks, since an update never touches the number.
store::Result<domain::Route> UpdateDraftRoute(mysql::Pool& db, const domain::Route& route) {
  auto paths = storedPaths(route);
  if (!paths) return std::unexpected(paths.error());
  auto r = PublishAlone(db, [&](mysql::Queries& tx, std::int64_t now) {
    return tx.exec(rd::kUpdateDraft, route.CarID, route.RateID, route.Notes, route.DriverNotes, route.Available,
                   paths->route, paths->waypoints, route.TransporterID, now, route.ID);
  });
  if (!r) return std::unexpected(r.error());
  return rd::draftAnswer(route.ID);
}

}  // namespace vd::sqlstore::route_records
