#pragma once

// The route records' statements of the route repository (routesRepository
// calls them; store/route_store.hpp says what each does): route numbers and
// drafts (sqlstore/route_drafts.cpp), route and cargo reads and the cargo
// reads beneath feedback (sqlstore/route_reads.cpp).

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/federation.hpp"
#include "domain/feedback.hpp"
#include "domain/rates.hpp"
#include "domain/reports.hpp"
#include "domain/routes.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"
#include "store/sqlstore/id_lists.hpp"

namespace vd::sqlstore::route_records {

// ---- numbers and drafts

// The next number of the current local month over the rows `q` sees.
store::Result<std::string> GenerateRouteNumber(mysql::Queries& q);

// Draws a number and stores the row it numbers: holds `route_number_mu`
// (the repository's routeNumberMu) and the database's route-number lock, so
// that no other request of any server process on the database draws until
// `store_row` has returned. `store_row` stores the row on the given
// connection (a transaction begun on it must have ended when it returns).
using StoreNumberedRow = std::function<store::Result<void>(mysql::Conn& conn, const std::string& number)>;
store::Result<void> WithRouteNumber(std::mutex& route_number_mu, mysql::Pool& db, const StoreNumberedRow& store_row);
// The same for a row that may keep a number it already has: under both locks
// `keep` runs first on the connection and gives that number, or none to draw one.
using KeepRouteNumber = std::function<store::Result<std::optional<std::string>>(mysql::Conn& conn)>;
store::Result<void> WithRouteNumber(std::mutex& route_number_mu, mysql::Pool& db, const KeepRouteNumber& keep,
                                    const StoreNumberedRow& store_row);

// The `route` object and the `waypoints` list as their columns hold them
// (the text null when absent).
struct StoredPaths {
  std::string route, waypoints;
};
store::Result<StoredPaths> storedPaths(const domain::Route& r);

store::Result<domain::Route> CreateDraftRoute(std::mutex& route_number_mu, mysql::Pool& db, const domain::Route& route,
                                              std::string_view user_id);
store::Result<domain::Route> UpdateDraftRoute(mysql::Pool& db, const domain::Route& route);

// ---- route and cargo reads

store::Result<domain::Route> GetRouteByID(mysql::Queries& db, std::string_view id);
store::Result<domain::Route> GetSharedRouteByID(mysql::Pool& db, std::string_view id);
store::Result<domain::Route> GetRouteByIDWithoutRouteCargo(mysql::Pool& db, std::string_view id);
// A peer's live route without cargo, its car and rate from the mirrors; read
// by the feedback reads only.
store::Result<domain::Route> GetSharedRouteByIDWithoutRouteCargo(mysql::Pool& db, std::string_view id);
store::Result<domain::RouteCargo> GetRouteCargoByID(mysql::Pool& db, std::string_view id);
store::Result<std::vector<domain::RouteCargo>> GetRouteCargoByRouteID(mysql::Queries& db, std::string_view route_id);
store::Result<std::vector<domain::RouteCargo>> GetSharedRouteCargoByRouteID(mysql::Queries& db,
                                                                            std::string_view route_id);
store::Result<std::vector<domain::RouteCargoAssortment>> GetRouteCargoAssortmentsByRouteCargoID(
    mysql::Queries& db, std::string_view cargo_id);
store::Result<std::vector<domain::RouteCargoAssortment>> GetSharedRouteCargoAssortmentsByRouteCargoID(
    mysql::Queries& db, std::string_view cargo_id);
store::Result<std::string> GetSupplier(mysql::Pool& db, std::string_view cargo_id);
store::Result<std::string> GetLogyardIdByCargoID(mysql::Pool& db, std::string_view cargo_id);

// The cargo prices of a route's cargo: the route price per cubic metre
// planned on cargo without a parent waybill, times each cargo's own planned
// volume (also for cargo under a parent waybill).
void SetCargoPriceShares(double route_price, std::vector<domain::RouteCargo>& cargo);

// ---- cargo reads beneath feedback

// The error of a cargo read whose cargo has no live line.
inline constexpr std::string_view kNoLinesText = "no assortments found";
inline bool isNoLines(const store::Error& e) { return e.code == 0 && e.message == kNoLinesText; }

store::Result<domain::FeedbackAttribute> GetFeedbackAttributeByID(mysql::Queries& db, std::string_view attribute_id);
store::Result<std::vector<domain::FeedbackAssortment>> GetRouteCargoAssortmentFeedbackByID(mysql::Queries& db,
                                                                                           std::string_view cargo_id);
// The live cargo from the mirror as feedback with its lines and the given
// status; none when the mirror has no such live cargo; "no assortments
// found" when it has no live line.
store::Result<std::optional<domain::FeedbackRoute>> getRouteCargoByInvoiceNR(mysql::Pool& db, std::string_view cargo_id,
                                                                             int status);

// What getRouteCargoByInvoiceNR gives, for many cargo at once: a few
// statements on id lists (sqlstore/id_lists.hpp) per load, whatever the
// cargo and lines; the specifications and attributes the lines share are
// read once per reader. A failed statement fails the load.
class FeedbackCargoReader {
 public:
  explicit FeedbackCargoReader(mysql::Pool& db) : db_(db) {}
  // Reads the cargo of the ids, in place of those of the load before. An id
  // may come more than once, and is then taken as often.
  store::Result<void> load(const std::vector<std::string>& cargo_ids);
  // Holds cargo and lines that the caller read itself (the columns load
  // reads: the first cargo of an id counts, lines go to their cargo in the
  // order given), in place of those of the load before, with the
  // specifications and attributes their lines need; expectTakes then says
  // how often each is taken.
  store::Result<void> hold(std::vector<domain::FeedbackRoute> cargo, std::vector<domain::FeedbackAssortment> lines);
  // Sets how often each cargo will be taken, when that was not known at the
  // load: an id listed n times is taken n times.
  void expectTakes(const std::vector<std::string>& cargo_ids);
  // The cargo of the last load (without its lines), or null.
  const domain::FeedbackRoute* find(std::string_view cargo_id) const;
  // getRouteCargoByInvoiceNR(cargo_id, status) for a cargo of the last load.
  store::Result<std::optional<domain::FeedbackRoute>> take(std::string_view cargo_id, int status);

 private:
  store::Result<void> loadAttributes();

  struct Cargo {
    domain::FeedbackRoute record;  // without lines
    std::vector<domain::FeedbackAssortment> lines;
    std::size_t uses = 0;  // takes left; the last one takes the record itself
  };
  mysql::Pool& db_;
  std::unordered_map<std::string, Cargo, id_lists::IdHash, std::equal_to<>> cargo_;
  // By specification id: its attribute id, or why it cannot be found.
  std::map<std::string, store::Result<std::string>, std::less<>> specifications_;
  std::map<std::string, store::Result<domain::FeedbackAttribute>, std::less<>> attributes_;
};

// A cargo line and its mirror twin, as route creation and feedback acceptance insert them.
inline constexpr std::string_view kInsertAssortmentLine =
    "INSERT INTO route_cargo_assortments (id, cargo_id, specification_id, attribute_id, amount, amount_loaded, "
    "amount_accepted, price, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)";
inline constexpr std::string_view kInsertSharedAssortmentLine =
    "INSERT INTO shared_route_cargo_assortments (id, cargo_id, specification_id, attribute_id, amount, "
    "amount_loaded, amount_accepted, price, federation_id, federation_name, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)";

// A cargo and its mirror twin, as route creation, patching and the added cargo insert them.
inline constexpr std::string_view kInsertCargo =
    "INSERT INTO route_cargo (id, route_id, logyard_id, warehouse_id, destination_id, consumer_id, "
    "warehouse_client_id, invoice_nr, parent_invoice, date, fotoweb, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)";
inline constexpr std::string_view kInsertSharedCargo =
    "INSERT INTO shared_route_cargo (id, route_id, logyard_id, warehouse_id, destination_id, consumer_id, "
    "warehouse_client_id, invoice_nr, parent_invoice, date, fotoweb, federation_id, federation_name, created_at, "
    "updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)";

// ---- write transactions under a time limit (creation, patching, deletion)

// The time limit of one write, named by what it is ("route creation"). The
// client library's time-outs are whole seconds, so the limit is checked
// between statements; a transaction that meets it is abandoned and so rolled
// back.
class Deadline {
 public:
  Deadline(std::chrono::milliseconds limit, std::string_view what)
      : end_(std::chrono::steady_clock::now() + limit), limit_(limit), what_(what) {}
  store::Result<void> check() const {
    if (std::chrono::steady_clock::now() < end_) return {};
    return std::unexpected(store::Error{
        std::string(what_) + " took longer than " + std::to_string(limit_.count()) + " ms: context deadline exceeded",
        0});
  }

 private:
  std::chrono::steady_clock::time_point end_;
  std::chrono::milliseconds limit_;
  std::string_view what_;
};

// Runs one statement of the transaction unless the limit has passed.
template <class... A>
store::Result<void> execBefore(const Deadline& deadline, mysql::Tx& tx, std::string_view sql, const A&... args) {
  if (auto in_time = deadline.check(); !in_time) return in_time;
  auto r = tx.exec(sql, args...);
  if (!r) return std::unexpected(r.error());
  return {};
}

// ---- route creation and route price (sqlstore/route_create.cpp, sqlstore/route_price.cpp)

// Stores the sent route with its cargo and lines, and their twins in the
// mirror tables under `home`; a draft named by the route's id passes its
// number on and is removed; the total that `price` gives for the route as
// answered goes in with it where it is a finite number. Answers the route as
// stored, before pricing.
store::Result<domain::Route> Create(std::mutex& route_number_mu, mysql::Pool& db, const domain::Route& route,
                                    const domain::Federation& home, const store::RouteStore::RoutePricer& price);

// The unloading rate of the route's non-warehouse lines, by the length of
// each line's attribute.
store::Result<double> calculateM3Rate(mysql::Queries& db, const domain::Route& route, const domain::Rate& rate);
// The base price of the route under the rate (the standard formula reads
// the lines' attributes through `db`).
store::Result<double> CalculateBasePrice(mysql::Queries& db, const domain::Route& route, const domain::Rate& rate);
// Both amounts, stamped `now`, in the caller's publishing write.
store::Result<void> PatchRoutePrice(mysql::Queries& db, std::string_view route_id, double base_price, double price,
                                    std::int64_t now);
// Both amounts stored only while the route is open, in one statement;
// false when the route is closed (or missing) and nothing was written.
store::Result<bool> PatchOpenRoutePrice(mysql::Pool& db, std::string_view route_id, double base_price, double price);

// ---- reads that change what they read: a route and its cargo (sqlstore/route_price.cpp)
//
// Every transaction that reads a route or a cargo and writes what follows
// from it (feedback acceptance, a measuring ticket's application, the price
// recalculation, a patch, a deletion) first takes the route's row lock and
// then the cargo's, before any other read: such writes of one route take
// turns, each reads what the one before it committed, and no two of them
// wait on each other in opposite orders.

// The route of the live cargo, read outside any transaction (a cargo never
// moves to another route); the no-rows error when there is no such cargo.
store::Result<std::string> RouteOfLiveCargo(mysql::Pool& db, std::string_view cargo_id);
// Takes the route's row lock, then (with a cargo id) the live cargo's;
// answers the route's closed_at. A missing route fails with "route <id> not
// found", a missing cargo with the no-rows error.
store::Result<std::int64_t> LockRouteAndCargo(mysql::Tx& tx, std::string_view route_id, std::string_view cargo_id);
// Recomputes the route's base price and total from its rate over `q` (the
// caller's transaction, holding the route's lock), from the route's live
// cargo and lines as `q` sees them, and stores both. An invoice-only route
// keeps its amounts. Each failure is returned as it came; nothing is stored.
store::Result<void> RepriceRoute(mysql::Queries& q, std::string_view route_id, std::int64_t now);

// Runs `attempt`, one whole transaction, again when the server rolled it
// back to break a deadlock; at most three runs in all.
template <class Attempt>
auto RetryOnDeadlock(Attempt attempt) -> decltype(attempt()) {
  for (int run = 1;; ++run) {
    auto r = attempt();
    if (r || run == 3 || !r.error().isDeadlock()) return r;
  }
}

}  // namespace vd::sqlstore::route_records
