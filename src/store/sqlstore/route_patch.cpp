// Route patching, cargo dates, route deletion and added cargo. A patch and
// an added cargo hold the route's row lock for their whole transaction, so
// they never interleave with each other and never write a closed route; a
// deletion takes the same lock first.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared/vdlog/vdlog.hpp"
#include "store/route_store.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/route_patch.hpp"
#include "store/sqlstore/route_records.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::route_patch {

namespace detail_route_patch {

using domain::Route;
using domain::RouteCargo;
using domain::RouteCargoAssortment;
using route_records::Deadline;
using route_records::execBefore;

// The limit covers a patch as a whole, not each statement: Patching carries one Deadline, which
// the row lock, the reads, the writes and the last check before the commit share. A patch with
// many cargo and lines therefore has less time for each statement.
constexpr std::chrono::milliseconds kPatchLimit{200};
constexpr std::chrono::milliseconds kDeleteLimit{5000};

// This one has no deleted_at condition, so it also finds a route already marked as deleted. Patch
// and DeleteRoute use it. Adding a cargo uses the live variant below, where a deleted route gives
// no row and is reported as not found.
constexpr std::string_view kLockRoute = "SELECT closed_at FROM routes WHERE id = ? FOR UPDATE";
constexpr std::string_view kLockLiveRoute = "SELECT closed_at FROM routes WHERE id = ? AND deleted_at = 0 FOR UPDATE";
constexpr std::string_view kSelectLiveCargoIDs = "SELECT id FROM route_cargo WHERE route_id = ? AND deleted_at = 0";

// ---- a dropped cargo, with its twin, lines and feedback
constexpr std::string_view kDropCargo = "UPDATE route_cargo SET deleted_at = ? WHERE id = ?";
constexpr std::string_view kDropSharedCargo = "UPDATE shared_route_cargo SET deleted_at = ? WHERE id = ?";
constexpr std::string_view kDropCargoLines = "UPDATE route_cargo_assortments SET deleted_at = ? WHERE cargo_id = ?";
constexpr std::string_view kDropSharedCargoLines =
    "UPDATE shared_route_cargo_assortments SET deleted_at = ? WHERE cargo_id = ?";
constexpr std::string_view kDropCargoFeedback = "UPDATE route_cargo_feedback SET deleted_at = ? WHERE cargo_id = ?";

// ---- a kept cargo: its number only while it has none, and its fotoweb flag
constexpr std::string_view kUpdateKeptCargo =
    "UPDATE route_cargo SET invoice_nr = CASE WHEN invoice_nr = ? THEN ? ELSE invoice_nr END, fotoweb = ?, "
    "updated_at = ? WHERE id = ?";
// The mirror row follows the same number rule as the cargo's own row and also takes the publishing
// federation's id and name. The bind order differs from the statement above: the two federation
// values stand between fotoweb and the time.
constexpr std::string_view kUpdateKeptSharedCargo =
    "UPDATE shared_route_cargo SET invoice_nr = CASE WHEN invoice_nr = ? THEN ? ELSE invoice_nr END, fotoweb = ?, "
    "federation_id = ?, federation_name = ?, updated_at = ? WHERE id = ?";

// The route's number, created_at, closed_at and deleted_at are not in the list, so a patch leaves
// them as stored whatever the sent route holds. The placeholders are bound by position in
// updateRoute, so a column added or moved here needs the same change there.
constexpr std::string_view kUpdateRoute =
    "UPDATE routes SET car_id = ?, rate_id = ?, date = ?, notes = ?, driver_notes = ?, available = ?, completed = ?, "
    "canceled = ?, correction_requred = ?, route = ?, waypoints = ?, base_price = ?, price_per_km_empty = ?, "
    "price_per_km_loaded = ?, price = ?, price_change = ?, fuel_price = ?, transporter_id = ?, sorting_minutes = ?, "
    "idling_minutes = ?, transfer_minutes = ?, loading_minutes = ?, fotoweb_minutes = ?, distance_total = ?, "
    "distance_empty = ?, distance_loaded = ?, user_id = ?, updated_at = ? WHERE id = ?";

// ---- lines: a kept line is matched within its own cargo only
constexpr std::string_view kSelectLiveLineIDs =
    "SELECT id FROM route_cargo_assortments WHERE cargo_id = ? AND deleted_at = 0";
constexpr std::string_view kUpdateLine =
    "UPDATE route_cargo_assortments SET specification_id = ?, attribute_id = ?, amount = ?, updated_at = ? "
    "WHERE id = ? AND cargo_id = ?";
constexpr std::string_view kUpdateSharedLine =
    "UPDATE shared_route_cargo_assortments SET specification_id = ?, attribute_id = ?, amount = ?, "
    "federation_name = ?, updated_at = ? WHERE id = ? AND cargo_id = ?";
constexpr std::string_view kDropLine = "UPDATE route_cargo_assortments SET deleted_at = ? WHERE id = ?";
constexpr std::string_view kDropSharedLine = "UPDATE shared_route_cargo_assortments SET deleted_at = ? WHERE id = ?";

// ---- the cargo date, set once
constexpr std::string_view kSetCargoDate = "UPDATE route_cargo SET date = ?, updated_at = ? WHERE id = ? AND date = 0";
// The date = 0 condition is repeated for the mirror, so each table keeps its own first date. A row
// that already has a date keeps its updated_at as well.
constexpr std::string_view kSetSharedCargoDate =
    "UPDATE shared_route_cargo SET date = ?, updated_at = ? WHERE id = ? AND date = 0";

// ---- route deletion. The route's cargo ids are read first, locked as the
// cargo's own update would lock them, and the rows hanging off them are marked
// by those ids: each statement reads only the route's own rows through an
// index (an IN subquery in an UPDATE runs once per row of the whole table).
constexpr std::string_view kLockRouteCargoIDs = "SELECT id FROM route_cargo WHERE route_id = ? FOR UPDATE";
// Mirror rows are read by route separately, because the cargo ids found here need not match those
// of route_cargo one for one. The same id can come back more than once, which DeleteRoute reduces
// before it uses the list.
constexpr std::string_view kLockSharedRouteCargoIDs = "SELECT id FROM shared_route_cargo WHERE route_id = ? FOR UPDATE";
constexpr std::string_view kDeleteFeedbackOfCargoHead =
    "UPDATE route_cargo_feedback SET deleted_at = ? WHERE cargo_id IN (";
constexpr std::string_view kDeleteLinesOfCargoHead =
    "UPDATE route_cargo_assortments SET deleted_at = ? WHERE cargo_id IN (";
constexpr std::string_view kDeleteSharedLinesOfCargoHead =
    "UPDATE shared_route_cargo_assortments SET deleted_at = ? WHERE cargo_id IN (";
// This and the next statement select by route_id alone, so cargo dropped by an earlier patch is
// stamped again with the deletion's time.
constexpr std::string_view kDeleteRouteCargo = "UPDATE route_cargo SET deleted_at = ? WHERE route_id = ?";
constexpr std::string_view kDeleteSharedRouteCargo = "UPDATE shared_route_cargo SET deleted_at = ? WHERE route_id = ?";
constexpr std::string_view kDeleteRouteRow = "UPDATE routes SET deleted_at = ? WHERE id = ?";

// Replaces an empty number with the marker that the CASE in the kept-cargo updates compares
// against. A cargo stored without a number thus holds the marker, and a later patch that sends a
// number can still fill it in.
std::string numberOrNotSet(const std::string& sent) {
  return sent.empty() ? std::string(domain::kInvoiceNotSet) : sent;
}

// Locks the route's row; refuses a route that is missing or closed.
store::Result<void> lockOpenRoute(const Deadline* deadline, mysql::Tx& tx, std::string_view lock,
                                  std::string_view route_id) {
  // A null deadline means no time limit, which is how CreateRouteCargo calls this. With a
  // deadline, time already used up ends the call before it can start waiting for the row lock.
  if (deadline) {
    if (auto in_time = deadline->check(); !in_time) return in_time;
  }
  // The result has two layers: an error if the query failed, and an empty optional if no row
  // matched. Only then is closed_at read, where 0 passes as open and a positive value is refused.
  // Because of FOR UPDATE, the answer holds until the transaction ends.
  auto closed_at = tx.optional<std::int64_t>(lock, route_id);
  if (!closed_at) return std::unexpected(closed_at.error());
  if (!*closed_at) return std::unexpected(store::Error{"route " + std::string(route_id) + " not found", 0});
  if (**closed_at > 0) return std::unexpected(store::routeClosedError());
  return {};
}

// Reads one column of ids selected by a single key, after checking the deadline. It takes no lock
// of its own: whether the rows are locked depends on the sql passed in, as with the FOR UPDATE
// reads of a deletion.
store::Result<std::vector<std::string>> idsIn(const Deadline& deadline, mysql::Tx& tx, std::string_view sql,
                                              std::string_view key) {
  if (auto in_time = deadline.check(); !in_time) return std::unexpected(in_time.error());
  return tx.query<std::string>(sql, key);
}

// One patch: the sent route, the stamp of its mirror rows and one time for
// every timestamp it writes.
struct Patching {
  // Both are references, so the sent route and the federation must outlive this object. Patch
  // keeps it as a local, within the lifetime of its own arguments.
  const Route& sent;
  const domain::Federation& home;
  Deadline deadline{kPatchLimit, "route patch"};
  // Zero until Patch fills it from the publishing transaction, which must happen before the first
  // write. The same value then goes into created_at, updated_at and deleted_at of the rows this
  // patch touches, and into the answer.
  std::int64_t now = 0;                // the publishing write's stamp
  std::vector<std::string> cargo_ids;  // of the sent cargo, in order; new cargo get theirs on insertion
};

// Every sent cargo id must name a live cargo of the route; the live cargo
// not named are dropped.
store::Result<std::vector<std::string>> droppedCargo(mysql::Tx& tx, Patching& p) {
  // Only reads and compares, so an unknown cargo id fails the patch before it has written
  // anything. With live cargo A, B and C and a sent list of A, C and one without id, the result is
  // B. A sent route with no cargo list, or an empty one, gives back all the live cargo.
  auto live = idsIn(p.deadline, tx, kSelectLiveCargoIDs, p.sent.ID);
  if (!live) return live;
  std::set<std::string> sent_ids;
  if (p.sent.Cargo) {
    for (const RouteCargo& cargo : *p.sent.Cargo) {
      // A cargo without id is a new one. There is nothing to match yet, and keepOrInsertCargo
      // gives it an id later.
      if (cargo.ID.empty()) continue;
      if (std::find(live->begin(), live->end(), cargo.ID) == live->end()) {
        return std::unexpected(store::Error{"cargo " + cargo.ID + " is not a live cargo of route " + p.sent.ID, 0});
      }
      sent_ids.insert(cargo.ID);
    }
  }
  std::vector<std::string> dropped;
  for (std::string& id : *live) {
    if (!sent_ids.contains(id)) dropped.push_back(std::move(id));
  }
  return dropped;
}

// Five statements share one loop because each takes the time first and the cargo id second; a
// statement added to the list must keep that order. Lines are found by cargo_id without looking at
// deleted_at, so lines dropped earlier get the new time too.
store::Result<void> dropCargo(mysql::Tx& tx, const Patching& p, const std::string& id) {
  vdlog::plain::Println("Deleting route_cargo with ID:", id);
  for (std::string_view sql :
       {kDropCargo, kDropSharedCargo, kDropCargoLines, kDropSharedCargoLines, kDropCargoFeedback}) {
    if (auto r = execBefore(p.deadline, tx, sql, p.now, id); !r) return r;
  }
  return {};
}

// Adds exactly one id to p.cargo_ids for each sent cargo, on both the kept and the inserted path.
// Patch relies on this when it pairs sent cargo i with cargo_ids[i], so a path that skipped the
// push would attach lines to the wrong cargo.
store::Result<void> keepOrInsertCargo(mysql::Tx& tx, Patching& p) {
  if (!p.sent.Cargo) return {};
  const std::string not_set(domain::kInvoiceNotSet);
  for (const RouteCargo& cargo : *p.sent.Cargo) {
    const std::string number = numberOrNotSet(cargo.InvoiceNR);
    if (!cargo.ID.empty()) {
      vdlog::plain::Println("Updating route_cargo with ID:", cargo.ID);
      // For a kept cargo only the number, the fotoweb flag and the time are written; a changed
      // warehouse, destination, consumer or date in the sent cargo is not stored. A stored number
      // 17 stays 17 when 18 is sent, while the not-set marker becomes 18.
      if (auto r = execBefore(p.deadline, tx, kUpdateKeptCargo, not_set, number, cargo.Fotoweb, p.now, cargo.ID); !r) {
        return r;
      }
      vdlog::plain::Println("Updating shared_route_cargo with ID:", cargo.ID);
      if (auto r = execBefore(p.deadline, tx, kUpdateKeptSharedCargo, not_set, number, cargo.Fotoweb, p.home.ID,
                              p.home.Name, p.now, cargo.ID);
          !r) {
        return r;
      }
      p.cargo_ids.push_back(cargo.ID);
      continue;
    }
    vdlog::plain::Println("Inserting new route_cargo");
    // One new id serves both inserts, since later updates find the cargo and its mirror row by the
    // same id.
    const std::string id = utils::NewID();
    vdlog::plain::Println("Executing INSERT INTO route_cargo with cargoID:", id);
    if (auto r = execBefore(p.deadline, tx, route_records::kInsertCargo, id, p.sent.ID, cargo.LogyardID,
                            cargo.WarehouseID, cargo.DestinationID, cargo.ConsumerID, cargo.WarehouseClientID, number,
                            cargo.ParentInvoice, cargo.Date, cargo.Fotoweb, p.now, p.now);
        !r) {
      return r;
    }
    vdlog::plain::Println("Executing INSERT INTO shared_route_cargo with cargoID:", id);
    if (auto r = execBefore(p.deadline, tx, route_records::kInsertSharedCargo, id, p.sent.ID, cargo.LogyardID,
                            cargo.WarehouseID, cargo.DestinationID, cargo.ConsumerID, cargo.WarehouseClientID, number,
                            cargo.ParentInvoice, cargo.Date, cargo.Fotoweb, p.home.ID, p.home.Name, p.now, p.now);
        !r) {
      return r;
    }
    p.cargo_ids.push_back(id);
  }
  return {};
}

// Both the stored minutes and those in the answer come from this count at ten per flagged cargo,
// so three flagged cargo give 30.0. The sent FotowebMinutes is ignored. A route without a cargo
// list counts as zero.
int fotowebCount(const Route& sent) {
  if (!sent.Cargo) return 0;
  return static_cast<int>(
      std::count_if(sent.Cargo->begin(), sent.Cargo->end(), [](const RouteCargo& cargo) { return cargo.Fotoweb; }));
}

// The total is passed in separately because it may come from the pricer rather than from the sent
// Price. The paths are converted first, and a failure there returns before the route's row is
// written.
store::Result<void> updateRoute(mysql::Tx& tx, const Patching& p, double price) {
  const Route& r = p.sent;
  auto paths = route_records::storedPaths(r);
  if (!paths) return std::unexpected(paths.error());
  vdlog::plain::Println("Updating routes with route ID:", r.ID);
  return execBefore(p.deadline, tx, kUpdateRoute, r.CarID, r.RateID, r.Date, r.Notes, r.DriverNotes, r.Available,
                    r.Completed, r.Canceled, r.CorrectionRequred, paths->route, paths->waypoints, r.BasePrice,
                    r.PricePerKm, r.PricePerKmLoaded, price, r.PriceChange, r.FuelPrice, r.TransporterID,
                    r.SortingMinutes, r.IdlingMinutes, r.TransferMinutes, r.LoadingMinutes, 10.0 * fotowebCount(r),
                    r.DistanceTotal, r.DistanceEmpty, r.DistanceLoaded, r.UserID, p.now, r.ID);
}

// Brings the cargo's live lines in line with the sent ones: sent ids are
// updated (every line of a cargo under a parent waybill is taken as kept),
// lines without id inserted still to be loaded and accepted, the live lines
// not sent dropped.
store::Result<void> syncLines(mysql::Tx& tx, const Patching& p, const RouteCargo& cargo, const std::string& cargo_id) {
  vdlog::plain::Println("Retrieving existing route_cargo_assortments for cargo ID:", cargo_id);
  auto stored = idsIn(p.deadline, tx, kSelectLiveLineIDs, cargo_id);
  if (!stored) return std::unexpected(stored.error());
  // Starts with all the live lines and loses each one that is sent again, so what remains at the
  // end is what must be dropped. With live lines L1 and L2 and a sent L1 plus a line without id,
  // L1 is updated, the other inserted and L2 dropped. A cargo sent without lines loses all its
  // live ones.
  std::vector<std::string> left = std::move(*stored);
  if (cargo.RouteCargoAssortments) {
    for (const RouteCargoAssortment& line : *cargo.RouteCargoAssortments) {
      if (!line.ID.empty() || !cargo.ParentInvoice.empty()) {
        vdlog::plain::Println("Updating route_cargo_assortments with ID:", line.ID);
        // The update carries the specification, attribute and amount only. A kept line's price,
        // and the two values that start at -1 on insertion, stay as stored.
        if (auto r = execBefore(p.deadline, tx, kUpdateLine, line.SpecificationID, line.AttributeID, line.Amount, p.now,
                                line.ID, cargo_id);
            !r) {
          return r;
        }
        vdlog::plain::Println("Updating shared_route_cargo_assortments with ID:", line.ID);
        if (auto r = execBefore(p.deadline, tx, kUpdateSharedLine, line.SpecificationID, line.AttributeID, line.Amount,
                                p.home.Name, p.now, line.ID, cargo_id);
            !r) {
          return r;
        }
        std::erase(left, line.ID);
        continue;
      }
      const std::string id = utils::NewID();
      vdlog::plain::Println("Inserting new route_cargo_assortments with ID:", id);
      // The new id is not added to `left`, which was read before this insert, so the drop loop
      // below cannot remove a line added by the same patch.
      if (auto r = execBefore(p.deadline, tx, route_records::kInsertAssortmentLine, id, cargo_id, line.SpecificationID,
                              line.AttributeID, line.Amount, -1.0, -1.0, line.Price, p.now, p.now);
          !r) {
        return r;
      }
      vdlog::plain::Println("Inserting new shared_route_cargo_assortments with ID:", id);
      if (auto r =
              execBefore(p.deadline, tx, route_records::kInsertSharedAssortmentLine, id, cargo_id, line.SpecificationID,
                         line.AttributeID, line.Amount, -1.0, -1.0, line.Price, p.home.ID, p.home.Name, p.now, p.now);
          !r) {
        return r;
      }
    }
  }
  for (const std::string& id : left) {
    vdlog::plain::Println("Marking route_cargo_assortments as deleted with ID:", id);
    if (auto r = execBefore(p.deadline, tx, kDropLine, p.now, id); !r) return r;
    vdlog::plain::Println("Marking shared_route_cargo_assortments as deleted with ID:", id);
    if (auto r = execBefore(p.deadline, tx, kDropSharedLine, p.now, id); !r) return r;
  }
  return {};
}

// The patched route as the patch answers it: the sent values it stored,
// the new fotoweb minutes and times; no cargo, prices per kilometre,
// distances, driver or trailer.
Route answer(const Patching& p) {
  const Route& r = p.sent;
  Route a;
  a.ID = r.ID;
  a.CarID = r.CarID;
  a.RateID = r.RateID;
  a.Number = r.Number;
  a.Date = r.Date;
  a.Notes = r.Notes;
  a.DriverNotes = r.DriverNotes;
  a.Available = true;
  a.CorrectionRequred = r.CorrectionRequred;
  a.RouteData = r.RouteData;
  a.Waypoints = r.Waypoints;
  a.BasePrice = r.BasePrice;
  a.Price = r.Price;
  a.PriceChange = r.PriceChange;
  a.FuelPrice = r.FuelPrice;
  a.TransporterID = r.TransporterID;
  a.SortingMinutes = r.SortingMinutes;
  a.IdlingMinutes = r.IdlingMinutes;
  a.TransferMinutes = r.TransferMinutes;
  a.LoadingMinutes = r.LoadingMinutes;
  a.FotowebMinutes = 10.0 * fotowebCount(r);
  a.UserID = r.UserID;
  a.CreatedAt = r.CreatedAt;
  // The time comes from p.now, not from the sent route, so it equals the updated_at written to the
  // route's row. CreatedAt is passed through from the sent route, as the patch does not read it
  // from the table.
  a.UpdatedAt = p.now;
  return a;
}

}  // namespace detail_route_patch

namespace rp = detail_route_patch;

// Runs as one publishing transaction: lock the route, drop cargo, keep or insert cargo, write the
// route's row, then sync the lines. Any failed step returns before the commit. The pricer may be
// empty, in which case the sent Price is stored. When set, it is called with the route lock held,
// so a slow one keeps other writers of the route waiting.
store::Result<domain::Route> Patch(mysql::Pool& db, const domain::Route& sent, const domain::Federation& home,
                                   const store::RouteStore::PatchPricer& price) {
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(pub.error());
  mysql::Tx& tx = pub->tx();
  rp::Patching p{sent, home};
  p.now = pub->stamp();
  if (auto locked = rp::lockOpenRoute(&p.deadline, tx, rp::kLockRoute, sent.ID); !locked) {
    return std::unexpected(locked.error());
  }
  // Must come after the lock, so that another patch of the same route cannot change the set of
  // live cargo between this read and the writes. It must also come before new cargo is inserted,
  // or the fresh rows would be read as live but unsent and be dropped.
  auto dropped = rp::droppedCargo(tx, p);
  if (!dropped) return std::unexpected(dropped.error());
  for (const std::string& id : *dropped) {
    if (auto r = rp::dropCargo(tx, p, id); !r) return std::unexpected(r.error());
  }
  if (auto r = rp::keepOrInsertCargo(tx, p); !r) return std::unexpected(r.error());
  // The total goes in with the route's columns, so the price always follows
  // the patch that is stored.
  const double total = price ? price(rp::answer(p)) : sent.Price;
  // A total that overflowed (a rate stored with numbers no price can carry)
  // is never stored as some other value.
  if (!std::isfinite(total)) return std::unexpected(store::Error{"route price is not a finite number", 0});
  if (auto r = rp::updateRoute(tx, p, total); !r) return std::unexpected(r.error());
  // Lines come after keepOrInsertCargo because a new cargo has an id only from then on. For such a
  // cargo the read of live lines finds nothing, so its lines are plain inserts.
  if (sent.Cargo) {
    for (std::size_t i = 0; i < sent.Cargo->size(); ++i) {
      if (auto r = rp::syncLines(tx, p, (*sent.Cargo)[i], p.cargo_ids[i]); !r) return std::unexpected(r.error());
    }
  }
  // Catches time that ran out during the last statement, so a patch over its limit ends in an
  // error instead of a late commit.
  if (auto in_time = p.deadline.check(); !in_time) return std::unexpected(in_time.error());
  if (auto committed = pub->commit(); !committed) return std::unexpected(committed.error());
  return rp::answer(p);
}

store::Result<void> SetRouteCargoDate(mysql::Pool& db, std::string_view cargo_id) {
  // The cargo and its copy go together.
  return Publish(db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
    // The publishing stamp serves as both the cargo date and updated_at. A cargo that already has
    // a date, or an unknown id, matches no row, and this is not reported as an error.
    if (auto r = tx.exec(rp::kSetCargoDate, now, now, cargo_id); !r) return std::unexpected(r.error());
    if (auto r = tx.exec(rp::kSetSharedCargoDate, now, now, cargo_id); !r) return std::unexpected(r.error());
    return {};
  });
}

// The result of the lock read is checked for failure only, not for a row or for closed_at. A
// closed route can therefore be deleted, and an unknown id marks no route row and still succeeds.
// Rows are marked, not removed, and all get the same time.
store::Result<void> DeleteRoute(mysql::Pool& db, std::string_view route_id) {
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(pub.error());
  mysql::Tx& tx = pub->tx();
  const std::int64_t now = pub->stamp();
  const rp::Deadline deadline{rp::kDeleteLimit, "route deletion"};
  // The route's row first, as every write of the route's cargo takes it.
  if (auto locked = tx.exec(rp::kLockRoute, route_id); !locked) return std::unexpected(locked.error());
  auto cargo_ids = rp::idsIn(deadline, tx, rp::kLockRouteCargoIDs, route_id);
  if (!cargo_ids) return std::unexpected(cargo_ids.error());
  auto shared_cargo_ids = rp::idsIn(deadline, tx, rp::kLockSharedRouteCargoIDs, route_id);
  if (!shared_cargo_ids) return std::unexpected(shared_cargo_ids.error());
  // The cargo's own table and the mirror table supply separate id lists, each used for the rows on
  // its own side. If the mirror read gives a, a, b, the list used is a, b, so no id is bound
  // twice.
  const std::pair<std::string_view, std::vector<std::string>> by_cargo[] = {
      {rp::kDeleteFeedbackOfCargoHead, *cargo_ids},
      {rp::kDeleteLinesOfCargoHead, *cargo_ids},
      // A cargo's twins under several federation ids share its id.
      {rp::kDeleteSharedLinesOfCargoHead, id_lists::distinct(*shared_cargo_ids)},
  };
  for (const auto& [head, ids] : by_cargo) {
    auto marked = id_lists::forEachChunk(ids, [&](const std::string& in_list, const mysql::Args& args) {
      // The heads end in an open bracket, which the last argument closes after the chunk's id
      // list. The time is bound first because its placeholder stands in the head, before those of
      // the ids.
      return rp::execBefore(deadline, tx, id_lists::onIds(head, in_list, ")"), now, args);
    });
    if (!marked) return marked;
  }
  // These three take the route id directly, so they need no id list. They share the loop because
  // each binds the time first and the route id second.
  for (std::string_view sql : {rp::kDeleteRouteCargo, rp::kDeleteSharedRouteCargo, rp::kDeleteRouteRow}) {
    if (auto r = rp::execBefore(deadline, tx, sql, now, route_id); !r) return r;
  }
  if (auto in_time = deadline.check(); !in_time) return in_time;
  return pub->commit();
}

// The cargo is built field by field, so an id, times or lines in the sent cargo are ignored: the
// id is new, both times are the publishing stamp, and no lines are inserted. The result is this
// built cargo, with the number as stored.
store::Result<domain::RouteCargo> CreateRouteCargo(mysql::Pool& db, const domain::RouteCargo& sent,
                                                   const domain::Federation& home) {
  domain::RouteCargo c;
  c.ID = utils::NewID();
  c.RouteID = sent.RouteID;
  c.LogyardID = sent.LogyardID;
  c.WarehouseID = sent.WarehouseID;
  c.DestinationID = sent.DestinationID;
  c.ConsumerID = sent.ConsumerID;
  c.WarehouseClientID = sent.WarehouseClientID;
  c.InvoiceNR = rp::numberOrNotSet(sent.InvoiceNR);
  c.ParentInvoice = sent.ParentInvoice;
  c.Date = sent.Date;
  c.Fotoweb = sent.Fotoweb;
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(pub.error());
  mysql::Tx& tx = pub->tx();
  c.CreatedAt = c.UpdatedAt = pub->stamp();
  // Comes before both inserts, so the route cannot be closed or deleted between the check and the
  // new rows by a writer that takes the same lock.
  if (auto locked = rp::lockOpenRoute(nullptr, tx, rp::kLockLiveRoute, c.RouteID); !locked) {
    return std::unexpected(locked.error());
  }
  auto inserted =
      tx.exec(route_records::kInsertCargo, c.ID, c.RouteID, c.LogyardID, c.WarehouseID, c.DestinationID, c.ConsumerID,
              c.WarehouseClientID, c.InvoiceNR, c.ParentInvoice, c.Date, c.Fotoweb, c.CreatedAt, c.UpdatedAt);
  if (!inserted) return std::unexpected(inserted.error());
  // The mirror row repeats the cargo's values and id and adds the publishing federation. Both
  // inserts are in one transaction, so a failure here returns before the commit and the cargo is
  // not stored without its mirror row.
  auto twin = tx.exec(route_records::kInsertSharedCargo, c.ID, c.RouteID, c.LogyardID, c.WarehouseID, c.DestinationID,
                      c.ConsumerID, c.WarehouseClientID, c.InvoiceNR, c.ParentInvoice, c.Date, c.Fotoweb, home.ID,
                      home.Name, c.CreatedAt, c.UpdatedAt);
  if (!twin) return std::unexpected(twin.error());
  if (auto committed = pub->commit(); !committed) return std::unexpected(committed.error());
  return c;
}

}  // namespace vd::sqlstore::route_patch
