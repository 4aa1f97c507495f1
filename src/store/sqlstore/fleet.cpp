/*
 * Keeps the cars, trailers and forestry machines of clients, with the users linked to cars and
 * machines, in MySQL. Deleting a vehicle stamps `deleted_at` and leaves the row in place. Car
 * writes run through the publishing transaction and take their time from it; machine writes open a
 * plain transaction, and trailer writes are single statements, both with `unixNow`. Links live in
 * tables of their own, so reads join them to the vehicles afterwards. Updates and deletes of cars
 * and machines first lock the vehicle row by id and client, and touch its links only after that.
 */
#include "store/sqlstore/fleet.hpp"

#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "store/client_data_store.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::fleet {

namespace detail_fleet {

using Car = domain::TransporterCar;
using Trailer = domain::TransporterTrailer;
using Machine = domain::ForestryMachinery;

// ---- cars and their drivers
using tables::kCars;
const std::string kInsertCar = kCars.insert();
const std::string kSelectLiveCarsOfClient = kCars.select() + " WHERE client_id = ? AND deleted_at = 0";
const std::string kSelectLiveCarByID = kCars.select() + " WHERE id = ? AND deleted_at = 0 LIMIT 1";
// Has no `deleted_at` condition, so deleted cars come back too; the federation read relies on
// that.
const std::string kSelectAllCars = kCars.select();
const std::string kSelectLiveCars = kCars.select() + " WHERE deleted_at = 0";
// The columns an update may write. Owner, creation time and `deleted_at` are left out, so an edit
// can neither move a car to another client nor revive it.
constexpr auto kCarEdit = kCars.only(&Car::LicensePlate, &Car::Weight, &Car::Crane, &Car::KpdcID, &Car::UpdatedAt);
// The placeholders of the edited columns come before those of the WHERE clause, so callers bind
// `kCarEdit.values(...)` first, then the car id, then the client id.
const std::string kUpdateCar = kCarEdit.update() + " WHERE id = ? AND client_id = ?";
constexpr std::string_view kSoftDeleteCar = "UPDATE transporter_cars SET deleted_at = ? WHERE id = ? AND client_id = ?";
// The car of that id and client, live or not, locked until the transaction ends.
constexpr std::string_view kLockCarOfClient =
    "SELECT COUNT(*) FROM transporter_cars WHERE id = ? AND client_id = ? FOR UPDATE";

// Takes five values; `deleted_at` is fixed at 0, which the reads here treat as live.
constexpr std::string_view kInsertCarUser =
    "INSERT INTO car_users (id, car_id, user_id, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, 0)";
// Links written by one call share their `created_at`, so the id breaks the tie and the order stays
// the same from read to read. The single-car query below sorts the same way, which makes both
// reads list drivers alike.
constexpr std::string_view kSelectLiveDriversOfClientCars =
    "SELECT cu.car_id, cu.user_id FROM car_users cu JOIN transporter_cars c ON c.id = cu.car_id "
    "WHERE c.client_id = ? AND c.deleted_at = 0 AND cu.deleted_at = 0 ORDER BY cu.created_at, cu.id";
constexpr std::string_view kSelectLiveDriversOfCar =
    "SELECT user_id FROM car_users WHERE car_id = ? AND deleted_at = 0 ORDER BY created_at, id";
constexpr std::string_view kEndDriverOfCar = "UPDATE car_users SET deleted_at = ? WHERE car_id = ? AND user_id = ?";
constexpr std::string_view kEndDriversOfCar = "UPDATE car_users SET deleted_at = ? WHERE car_id = ?";

// ---- trailers (never stamped: the stamp reads empty)
constexpr auto kTrailers =
    mysql::Table<Trailer>::of("transporter_trailers").without(&Trailer::FederationID, &Trailer::FederationName);
const std::string kInsertTrailer = kTrailers.insert();
const std::string kSelectLiveTrailersOfClient = kTrailers.select() + " WHERE client_id = ? AND deleted_at = 0";
const std::string kSelectLiveTrailerByID = kTrailers.select() + " WHERE id = ? AND deleted_at = 0 LIMIT 1";
// The plate is the one field of a trailer that can be edited; `updated_at` goes along with it.
constexpr auto kTrailerEdit = kTrailers.only(&Trailer::LicensePlate, &Trailer::UpdatedAt);
const std::string kUpdateTrailer = kTrailerEdit.update() + " WHERE id = ? AND client_id = ?";
constexpr std::string_view kSoftDeleteTrailer =
    "UPDATE transporter_trailers SET deleted_at = ? WHERE id = ? AND client_id = ?";

// ---- machines and their operators
using tables::kMachines;
const std::string kInsertMachine = kMachines.insert();
const std::string kSelectLiveMachinesOfClient =
    "SELECT " + kMachines.list("m") +
    " FROM forestry_machinery m WHERE m.client_id = ? AND m.type = ? AND m.deleted_at = 0";
// Both sides of the id comparison, and the user id, are put under one named collation, since MySQL
// refuses to compare columns whose collations conflict. The rows are machines in the order of the
// user's links, not of the machines' own creation. Binds the user id, then the type.
const std::string kSelectLiveMachinesOfUser =
    "SELECT " + kMachines.list("m") +
    " FROM machinery_users mu JOIN forestry_machinery m "
    "ON m.id COLLATE utf8mb4_unicode_ci = mu.machinery_id COLLATE utf8mb4_unicode_ci "
    "WHERE mu.user_id COLLATE utf8mb4_unicode_ci = ? AND mu.deleted_at = 0 AND m.type = ? AND m.deleted_at = 0 "
    "ORDER BY mu.created_at, mu.id";
// Finds the type of a deleted machine as well, as there is no `deleted_at` condition.
constexpr std::string_view kSelectMachineType =
    "SELECT type FROM forestry_machinery WHERE id = ? AND client_id = ? LIMIT 1";
// Type, owner and availability are not among the edited columns, so an update leaves them as
// stored whatever the passed record holds.
constexpr auto kMachineEdit = kMachines.only(&Machine::LicensePlate, &Machine::Model, &Machine::UpdatedAt);
const std::string kUpdateMachine = kMachineEdit.update() + " WHERE id = ? AND client_id = ?";
constexpr std::string_view kSoftDeleteMachine =
    "UPDATE forestry_machinery SET deleted_at = ? WHERE id = ? AND client_id = ?";
// The machine of that id and client, live or not, locked until the transaction ends.
constexpr std::string_view kLockMachineOfClient =
    "SELECT COUNT(*) FROM forestry_machinery WHERE id = ? AND client_id = ? FOR UPDATE";

constexpr std::string_view kInsertMachineUser =
    "INSERT INTO machinery_users (id, machinery_id, user_id, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, 0)";
// Filters by client and type exactly as the machine list does, so the links fetched belong to the
// machines that list returns.
constexpr std::string_view kSelectLiveOperatorsOfClientMachines =
    "SELECT mu.machinery_id, mu.user_id FROM machinery_users mu JOIN forestry_machinery m ON m.id = mu.machinery_id "
    "WHERE m.client_id = ? AND m.type = ? AND m.deleted_at = 0 AND mu.deleted_at = 0 ORDER BY mu.created_at, mu.id";
// Needs no ORDER BY: its one user puts the result into a set.
constexpr std::string_view kSelectLiveOperatorsOfMachine =
    "SELECT user_id FROM machinery_users WHERE machinery_id = ? AND deleted_at = 0";
constexpr std::string_view kEndOperatorOfMachine =
    "UPDATE machinery_users SET deleted_at = ? WHERE machinery_id = ? AND user_id = ?";
constexpr std::string_view kEndOperatorsOfMachine = "UPDATE machinery_users SET deleted_at = ? WHERE machinery_id = ?";

using Link = std::tuple<std::string, std::string>;  // vehicle id, user id

// Each vehicle given the users of its links in link order; a vehicle
// without links gets `none`.
template <class Record>
std::vector<Record> withUsers(std::vector<Record>&& vehicles, std::vector<Link>&& links,
                              const std::optional<std::vector<std::string>>& none) {
  // Groups the links by vehicle. Links (A, u1), (B, u2), (A, u3) become A: [u1, u3] and B: [u2],
  // so the ORDER BY of the link query decides the order within each list.
  std::map<std::string, std::vector<std::string>, std::less<>> users_of;
  for (auto& [vehicle, user] : links) users_of[vehicle].push_back(std::move(user));
  for (Record& r : vehicles) {
    // The list is moved out of the map, so each ID should occur once among the vehicles; a second
    // record with the same ID would not get the users again. Links whose vehicle is not in the
    // list are dropped.
    if (auto it = users_of.find(r.ID); it != users_of.end()) r.UserID = std::move(it->second);
    else r.UserID = none;
  }
  return std::move(vehicles);
}

// The listed users in list order, each once.
std::vector<std::string> distinctUsers(const UserList& user_ids) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  // An absent list counts as an empty one.
  for (const std::string& user : user_ids.value_or(std::vector<std::string>{})) {
    // `insert` reports false for a user already seen, so [b, a, b] gives [b, a]; the set only
    // filters, and the order comes from the input.
    if (seen.insert(user).second) out.push_back(user);
  }
  return out;
}

// Whether the vehicle of that id belongs to that client (live or not), its
// row locked on the transaction; the links of a vehicle change only then.
store::Result<bool> lockOfClient(mysql::Tx& tx, std::string_view statement, std::string_view id,
                                 std::string_view client_id) {
  // COUNT(*) yields one row even when nothing matches, so a wrong id or a foreign client reads as
  // 0 and not as a missing row. The statement must bind the id first and the client second.
  auto n = tx.scalar<std::int64_t>(statement, id, client_id);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// The vehicle row (inserted by `insert` on the transaction), then one link
// per listed user in list order, each user once.
template <class Insert>
store::Result<void> insertWithLinks(mysql::Tx& tx, Insert insert, std::string_view link_statement,
                                    std::string_view vehicle_id, const UserList& user_ids, std::int64_t now) {
  // The vehicle goes in before its links, and a failure of either returns at once. Nothing is
  // committed or undone here; the caller owns the transaction and must not commit after an error.
  if (auto r = insert(tx); !r) return std::unexpected(r.error());
  for (const std::string& user : distinctUsers(user_ids)) {
    // Each link gets an id of its own, while all links of the call share `now` as creation and
    // update time.
    if (auto r = tx.exec(link_statement, utils::NewID(), vehicle_id, user, now, now); !r) {
      return std::unexpected(r.error());
    }
  }
  return {};
}

}  // namespace detail_fleet

namespace d = detail_fleet;

// ---- Cars ---------------------------------------------------------------------------

store::Result<domain::TransporterCar> CreateTransporterCar(mysql::Pool& db, std::string_view client_id,
                                                           std::string_view license_plate, std::int64_t weight,
                                                           std::int64_t kpdc_id, bool crane, const UserList& user_ids) {
  domain::TransporterCar c;
  c.ID = utils::NewID();
  c.ClientID = client_id;
  c.LicensePlate = license_plate;
  c.Weight = weight;
  c.Crane = crane;
  c.KpdcID = kpdc_id;
  // The returned car carries the list as the caller gave it; the stored links are made from its
  // distinct users.
  c.UserID = user_ids;
  // The stamp is known only inside the transaction. The car is captured by reference, so the times
  // set there reach both the inserted row and the returned record.
  auto stored = Publish(db, [&](mysql::Tx& tx, std::int64_t now) {
    c.CreatedAt = c.UpdatedAt = now;
    // Reads the values of the car when called, which is after the stamps above are set.
    auto insert = [&](mysql::Tx& t) { return t.exec(d::kInsertCar, d::kCars.values(c)); };
    return d::insertWithLinks(tx, insert, d::kInsertCarUser, c.ID, user_ids, now);
  });
  if (!stored) return std::unexpected(stored.error());
  return c;
}

store::Result<std::vector<domain::TransporterCar>> GetClientTransporterCars(mysql::Pool& db,
                                                                            std::string_view client_id) {
  // Cars and links come from two separate queries on the pool, not from one transaction. A link
  // whose car is not in the first result is ignored when the two are joined.
  auto cars = db.query(d::kCars.columns(), d::kSelectLiveCarsOfClient, client_id);
  if (!cars) return std::unexpected(cars.error());
  auto links = db.query<d::Link>(d::kSelectLiveDriversOfClientCars, client_id);
  if (!links) return std::unexpected(links.error());
  // A car without drivers gets no list at all, unlike a machine, which gets an empty one.
  return d::withUsers(std::move(*cars), std::move(*links), std::nullopt);
}

store::Result<domain::TransporterCar> GetClientTransporterCarByID(mysql::Pool& db, std::string_view id) {
  auto found = db.single(d::kCars.columns(), d::kSelectLiveCarByID, id);
  if (!found) return std::unexpected(found.error());
  domain::TransporterCar car = std::move(*found);
  auto drivers = db.query<std::string>(d::kSelectLiveDriversOfCar, car.ID);
  if (!drivers) return std::unexpected(drivers.error());
  // With no live driver the field stays as the row read left it.
  if (!drivers->empty()) car.UserID = std::move(*drivers);
  return car;
}

store::Result<std::vector<domain::TransporterCar>> GetAllTransporterCars(mysql::Pool& db, bool federation) {
  // With `federation` set the deleted cars are included. The drivers are not queried in either
  // case.
  return db.query(d::kCars.columns(), federation ? d::kSelectAllCars : d::kSelectLiveCars);
}

store::Result<domain::TransporterCar> UpdateTransporterCar(mysql::Pool& db, const domain::TransporterCar& car) {
  // Supplies both the transaction and the stamp used for the row and its links. The work takes
  // effect only through the commit at the end, so each earlier return leaves it uncommitted.
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(pub.error());
  mysql::Tx& tx = pub->tx();
  const std::int64_t now = pub->stamp();
  domain::TransporterCar out = car;
  out.UpdatedAt = now;
  // The edit does not write the federation columns; they are cleared only in the record handed
  // back.
  out.FederationID.clear();
  out.FederationName.clear();
  auto owned = d::lockOfClient(tx, d::kLockCarOfClient, car.ID, car.ClientID);
  if (!owned) return std::unexpected(owned.error());
  // No car has this id under this client: nothing is written, and the caller receives the same
  // edited copy as after an update.
  if (!*owned) return out;
  if (auto r = tx.exec(d::kUpdateCar, d::kCarEdit.values(out), car.ID, car.ClientID); !r) {
    return std::unexpected(r.error());
  }
  // Read after the lock is taken. Another update of this car locks the same row first, so it has
  // to wait and cannot change the links between this read and the writes below.
  auto linked = tx.query<std::string>(d::kSelectLiveDriversOfCar, car.ID);
  if (!linked) return std::unexpected(linked.error());
  std::set<std::string, std::less<>> present(linked->begin(), linked->end());
  for (const std::string& user : d::distinctUsers(car.UserID)) {
    // Only users without a live link get a new one, so a driver who stays keeps the original link
    // and its creation time, and with it the place in the driver order.
    if (!present.contains(user)) {
      if (auto r = tx.exec(d::kInsertCarUser, utils::NewID(), car.ID, user, now, now); !r) {
        return std::unexpected(r.error());
      }
    }
    // Striking out each wanted user leaves in `present` those to be ended. With live drivers {a,
    // b} and the list [b, c], b is struck out, c is inserted, and a remains for the next loop. An
    // absent list strikes out nobody, so all drivers are ended.
    present.erase(user);
  }
  for (const std::string& user : present) {
    if (auto r = tx.exec(d::kEndDriverOfCar, now, car.ID, user); !r) return std::unexpected(r.error());
  }
  if (auto r = pub->commit(); !r) return std::unexpected(r.error());
  return out;
}

store::Result<void> DeleteTransporterCar(mysql::Pool& db, std::string_view id, std::string_view client_id) {
  return Publish(db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
    auto owned = d::lockOfClient(tx, d::kLockCarOfClient, id, client_id);
    if (!owned) return std::unexpected(owned.error());
    // An unknown id or another client's car ends without an error and without a change.
    if (!*owned) return {};
    if (auto r = tx.exec(d::kSoftDeleteCar, now, id, client_id); !r) return std::unexpected(r.error());
    // This statement matches by car id alone. The ownership check above is what keeps it from
    // ending the drivers of another client's car. Car and links carry the same deletion time.
    if (auto r = tx.exec(d::kEndDriversOfCar, now, id); !r) return std::unexpected(r.error());
    return {};
  });
}

// ---- Trailers ---------------------------------------------------------------------------

store::Result<domain::TransporterTrailer> CreateTransporterTrailer(mysql::Pool& db, std::string_view client_id,
                                                                   std::string_view license_plate) {
  domain::TransporterTrailer t;
  t.ID = utils::NewID();
  t.ClientID = client_id;
  t.LicensePlate = license_plate;
  // Trailers take the plain clock and one statement on the pool: they have no links to keep in
  // step with the row.
  t.CreatedAt = t.UpdatedAt = unixNow();
  if (auto r = db.exec(d::kInsertTrailer, d::kTrailers.values(t)); !r) {
    return std::unexpected(r.error());
  }
  return t;
}

store::Result<std::vector<domain::TransporterTrailer>> GetTransporterTrailers(mysql::Pool& db,
                                                                              std::string_view client_id) {
  return db.query(d::kTrailers.columns(), d::kSelectLiveTrailersOfClient, client_id);
}

store::Result<domain::TransporterTrailer> GetTransporterTrailerByID(mysql::Pool& db, std::string_view id) {
  return db.single(d::kTrailers.columns(), d::kSelectLiveTrailerByID, id);
}

store::Result<domain::TransporterTrailer> UpdateTransporterTrailer(mysql::Pool& db,
                                                                   const domain::TransporterTrailer& trailer) {
  domain::TransporterTrailer out = trailer;
  out.UpdatedAt = unixNow();
  out.FederationID.clear();
  out.FederationName.clear();
  // The client id in the WHERE clause keeps the edit to the owner's trailer. The number of rows
  // hit is not looked at, so the edited copy is returned even if no trailer matched.
  if (auto r = db.exec(d::kUpdateTrailer, d::kTrailerEdit.values(out), out.ID, out.ClientID); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

store::Result<void> DeleteTransporterTrailer(mysql::Pool& db, std::string_view id, std::string_view client_id) {
  if (auto r = db.exec(d::kSoftDeleteTrailer, unixNow(), id, client_id); !r) {
    // The caller gets the fixed fleet error here, and the database's own error is dropped.
    return std::unexpected(store::Error{std::string(store::kFleetBadRequest), 0});
  }
  return {};
}

// ---- Forestry machinery -------------------------------------------------------------------

store::Result<domain::ForestryMachinery> CreateForestryMachinery(mysql::Pool& db, std::string_view client_id,
                                                                 std::string_view license_plate, std::string_view model,
                                                                 std::string_view type, const UserList& user_ids) {
  domain::ForestryMachinery m;
  m.ID = utils::NewID();
  m.ClientID = client_id;
  m.UserID = user_ids;
  m.LicensePlate = license_plate;
  m.Model = model;
  m.Type = type;
  // A new machine starts out available; no argument of the call controls this.
  m.Available = true;
  m.CreatedAt = m.UpdatedAt = unixNow();
  // A failed begin shows through `ok()`, so it has to be checked before the first statement.
  // Machine row and links are committed together or not at all.
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  auto insert = [&](mysql::Tx& t) { return t.exec(d::kInsertMachine, d::kMachines.values(m)); };
  if (auto r = d::insertWithLinks(tx, insert, d::kInsertMachineUser, m.ID, user_ids, m.CreatedAt); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  return m;
}

store::Result<std::vector<domain::ForestryMachinery>> GetClientForestryMachinery(mysql::Pool& db,
                                                                                 std::string_view client_id,
                                                                                 std::string_view type) {
  auto machines = db.query(d::kMachines.columns(), d::kSelectLiveMachinesOfClient, client_id, type);
  if (!machines) return std::unexpected(machines.error());
  auto links = db.query<d::Link>(d::kSelectLiveOperatorsOfClientMachines, client_id, type);
  if (!links) return std::unexpected(links.error());
  // A machine without operators gets a list that is present but empty.
  return d::withUsers(std::move(*machines), std::move(*links), std::vector<std::string>{});
}

store::Result<std::vector<domain::ForestryMachinery>> GetMachineryByUserID(mysql::Pool& db, std::string_view user_id,
                                                                           std::string_view type) {
  auto machines = db.query(d::kMachines.columns(), d::kSelectLiveMachinesOfUser, user_id, type);
  if (!machines) return std::unexpected(machines.error());
  // Lists only the user asked for, even when the machine has other operators; the query does not
  // fetch them.
  for (domain::ForestryMachinery& m : *machines) m.UserID = std::vector<std::string>{std::string(user_id)};
  return machines;
}

store::Result<std::optional<std::string>> GetForestryMachineryType(mysql::Pool& db, std::string_view id,
                                                                   std::string_view client_id) {
  return db.optional<std::string>(d::kSelectMachineType, id, client_id);
}

store::Result<domain::ForestryMachinery> UpdateClientForestryMachinery(mysql::Pool& db,
                                                                       const domain::ForestryMachinery& m) {
  const std::int64_t now = unixNow();
  domain::ForestryMachinery out = m;
  out.UpdatedAt = now;
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  // The lock comes before the links are read, for the same reason as with cars: updates of one
  // machine take turns, and each compares against links that no other such update is changing.
  auto owned = d::lockOfClient(tx, d::kLockMachineOfClient, m.ID, m.ClientID);
  if (!owned) return std::unexpected(owned.error());
  // Without a matching machine nothing is written, and the copy goes back with its new
  // `UpdatedAt`.
  if (!*owned) return out;
  if (auto r = tx.exec(d::kUpdateMachine, d::kMachineEdit.values(out), m.ID, m.ClientID); !r) {
    return std::unexpected(r.error());
  }
  auto linked = tx.query<std::string>(d::kSelectLiveOperatorsOfMachine, m.ID);
  if (!linked) return std::unexpected(linked.error());
  const std::set<std::string, std::less<>> present(linked->begin(), linked->end());
  std::set<std::string, std::less<>> wanted;
  // An absent list leaves `wanted` empty, which ends every live operator, just as an empty list
  // does. The set also folds repeated users into one.
  if (m.UserID) wanted.insert(m.UserID->begin(), m.UserID->end());
  for (const std::string& user : wanted) {
    // Both sets stay unchanged and are compared in each direction. With {a, b} linked and {b, c}
    // wanted, this loop inserts c, the next ends a, and b keeps its link.
    if (present.contains(user)) continue;
    if (auto r = tx.exec(d::kInsertMachineUser, utils::NewID(), m.ID, user, now, now); !r) {
      return std::unexpected(r.error());
    }
  }
  for (const std::string& user : present) {
    if (wanted.contains(user)) continue;
    if (auto r = tx.exec(d::kEndOperatorOfMachine, now, m.ID, user); !r) return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  return out;
}

store::Result<void> DeleteClientForestryMachinery(mysql::Pool& db, std::string_view id, std::string_view client_id) {
  const std::int64_t now = unixNow();
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  auto owned = d::lockOfClient(tx, d::kLockMachineOfClient, id, client_id);
  if (!owned) return std::unexpected(owned.error());
  // Reports success with nothing changed when the machine is not this client's.
  if (!*owned) return {};
  if (auto r = tx.exec(d::kSoftDeleteMachine, now, id, client_id); !r) {
    // Only a failure of this statement is turned into the fixed fleet error; those of the lock,
    // the links and the commit are passed on as they are.
    return std::unexpected(store::Error{std::string(store::kFleetBadRequest), 0});
  }
  // Matches by machine id alone, so it must stay behind the ownership check.
  if (auto r = tx.exec(d::kEndOperatorsOfMachine, now, id); !r) return std::unexpected(r.error());
  // The outcome of the commit is the outcome of the call, so a failed commit is not reported as a
  // deletion.
  return tx.commit();
}

}  // namespace vd::sqlstore::fleet
