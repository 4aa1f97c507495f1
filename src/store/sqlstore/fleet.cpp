#include "store/sqlstore/fleet.hpp"

#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "store/client_data_store.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::fleet {

namespace detail_fleet {

// ---- cars and their drivers
#define VD_CAR_COLUMNS "id, client_id, license_plate, weight, crane, kpdc_id, created_at, updated_at, deleted_at "
constexpr std::string_view kInsertCar = "INSERT INTO transporter_cars VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)";
constexpr std::string_view kSelectLiveCarsOfClient =
    "SELECT " VD_CAR_COLUMNS "FROM transporter_cars WHERE client_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectLiveCarByID =
    "SELECT " VD_CAR_COLUMNS "FROM transporter_cars WHERE id = ? AND deleted_at = 0 LIMIT 1";
constexpr std::string_view kSelectAllCars = "SELECT " VD_CAR_COLUMNS "FROM transporter_cars";
constexpr std::string_view kSelectLiveCars = "SELECT " VD_CAR_COLUMNS "FROM transporter_cars WHERE deleted_at = 0";
constexpr std::string_view kUpdateCar =
    "UPDATE transporter_cars SET license_plate = ?, weight = ?, crane = ?, kpdc_id = ?, updated_at = ? "
    "WHERE id = ? AND client_id = ?";
constexpr std::string_view kSoftDeleteCar = "UPDATE transporter_cars SET deleted_at = ? WHERE id = ? AND client_id = ?";
// The car of that id and client, live or not, locked until the transaction ends.
constexpr std::string_view kLockCarOfClient =
    "SELECT COUNT(*) FROM transporter_cars WHERE id = ? AND client_id = ? FOR UPDATE";
#undef VD_CAR_COLUMNS

constexpr std::string_view kInsertCarUser = "INSERT INTO car_users VALUES (?, ?, ?, ?, ?, 0)";
constexpr std::string_view kSelectLiveDriversOfClientCars =
    "SELECT cu.car_id, cu.user_id FROM car_users cu JOIN transporter_cars c ON c.id = cu.car_id "
    "WHERE c.client_id = ? AND c.deleted_at = 0 AND cu.deleted_at = 0 ORDER BY cu.created_at, cu.id";
constexpr std::string_view kSelectLiveDriversOfCar =
    "SELECT user_id FROM car_users WHERE car_id = ? AND deleted_at = 0 ORDER BY created_at, id";
constexpr std::string_view kEndDriverOfCar = "UPDATE car_users SET deleted_at = ? WHERE car_id = ? AND user_id = ?";
constexpr std::string_view kEndDriversOfCar = "UPDATE car_users SET deleted_at = ? WHERE car_id = ?";

// ---- trailers (never stamped: the stamp columns read empty)
#define VD_TRAILER_COLUMNS "id, client_id, license_plate, '', '', created_at, updated_at, deleted_at "
constexpr std::string_view kInsertTrailer = "INSERT INTO transporter_trailers VALUES (?, ?, ?, ?, ?, 0)";
constexpr std::string_view kSelectLiveTrailersOfClient =
    "SELECT " VD_TRAILER_COLUMNS "FROM transporter_trailers WHERE client_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectLiveTrailerByID =
    "SELECT " VD_TRAILER_COLUMNS "FROM transporter_trailers WHERE id = ? AND deleted_at = 0 LIMIT 1";
constexpr std::string_view kUpdateTrailer =
    "UPDATE transporter_trailers SET license_plate = ?, updated_at = ? WHERE id = ? AND client_id = ?";
constexpr std::string_view kSoftDeleteTrailer =
    "UPDATE transporter_trailers SET deleted_at = ? WHERE id = ? AND client_id = ?";
#undef VD_TRAILER_COLUMNS

// ---- machines and their operators
#define VD_MACHINE_COLUMNS                                                                                  \
  "m.id, m.client_id, m.license_plate, m.model, m.type, m.available, m.created_at, m.updated_at, m.deleted_at "
constexpr std::string_view kInsertMachine = "INSERT INTO forestry_machinery VALUES (?, ?, ?, ?, ?, 1, ?, ?, 0)";
constexpr std::string_view kSelectLiveMachinesOfClient =
    "SELECT " VD_MACHINE_COLUMNS "FROM forestry_machinery m WHERE m.client_id = ? AND m.type = ? AND m.deleted_at = 0";
constexpr std::string_view kSelectLiveMachinesOfUser =
    "SELECT " VD_MACHINE_COLUMNS
    "FROM machinery_users mu JOIN forestry_machinery m "
    "ON m.id COLLATE utf8mb4_unicode_ci = mu.machinery_id COLLATE utf8mb4_unicode_ci "
    "WHERE mu.user_id COLLATE utf8mb4_unicode_ci = ? AND mu.deleted_at = 0 AND m.type = ? AND m.deleted_at = 0 "
    "ORDER BY mu.created_at, mu.id";
constexpr std::string_view kSelectMachineType =
    "SELECT type FROM forestry_machinery WHERE id = ? AND client_id = ? LIMIT 1";
constexpr std::string_view kUpdateMachine =
    "UPDATE forestry_machinery SET license_plate = ?, model = ?, updated_at = ? WHERE id = ? AND client_id = ?";
constexpr std::string_view kSoftDeleteMachine =
    "UPDATE forestry_machinery SET deleted_at = ? WHERE id = ? AND client_id = ?";
// The machine of that id and client, live or not, locked until the transaction ends.
constexpr std::string_view kLockMachineOfClient =
    "SELECT COUNT(*) FROM forestry_machinery WHERE id = ? AND client_id = ? FOR UPDATE";
#undef VD_MACHINE_COLUMNS

constexpr std::string_view kInsertMachineUser = "INSERT INTO machinery_users VALUES (?, ?, ?, ?, ?, 0)";
constexpr std::string_view kSelectLiveOperatorsOfClientMachines =
    "SELECT mu.machinery_id, mu.user_id FROM machinery_users mu JOIN forestry_machinery m ON m.id = mu.machinery_id "
    "WHERE m.client_id = ? AND m.type = ? AND m.deleted_at = 0 AND mu.deleted_at = 0 ORDER BY mu.created_at, mu.id";
constexpr std::string_view kSelectLiveOperatorsOfMachine =
    "SELECT user_id FROM machinery_users WHERE machinery_id = ? AND deleted_at = 0";
constexpr std::string_view kEndOperatorOfMachine =
    "UPDATE machinery_users SET deleted_at = ? WHERE machinery_id = ? AND user_id = ?";
constexpr std::string_view kEndOperatorsOfMachine = "UPDATE machinery_users SET deleted_at = ? WHERE machinery_id = ?";

using CarRow = std::tuple<std::string, std::string, std::string, std::int64_t, bool, std::int64_t, std::int64_t,
                          std::int64_t, std::int64_t>;
using MachineRow = std::tuple<std::string, std::string, std::string, std::string, std::string, bool, std::int64_t,
                              std::int64_t, std::int64_t>;
using Link = std::tuple<std::string, std::string>;  // vehicle id, user id

domain::TransporterCar toCar(CarRow&& row) {
  auto& [id, client_id, plate, weight, crane, kpdc_id, created_at, updated_at, deleted_at] = row;
  domain::TransporterCar c;
  c.ID = std::move(id);
  c.ClientID = std::move(client_id);
  c.LicensePlate = std::move(plate);
  c.Weight = weight;
  c.Crane = crane;
  c.KpdcID = kpdc_id;
  c.CreatedAt = created_at;
  c.UpdatedAt = updated_at;
  c.DeletedAt = deleted_at;
  return c;
}

domain::ForestryMachinery toMachine(MachineRow&& row) {
  auto& [id, client_id, plate, model, type, available, created_at, updated_at, deleted_at] = row;
  domain::ForestryMachinery m;
  m.ID = std::move(id);
  m.ClientID = std::move(client_id);
  m.LicensePlate = std::move(plate);
  m.Model = std::move(model);
  m.Type = std::move(type);
  m.Available = available;
  m.CreatedAt = created_at;
  m.UpdatedAt = updated_at;
  m.DeletedAt = deleted_at;
  return m;
}

// Rows into records, each vehicle given the users of its links in link
// order; a vehicle without links gets `none`.
template <class Record, class Row, class Convert>
std::vector<Record> withUsers(std::vector<Row>&& rows, std::vector<Link>&& links, Convert convert,
                              const std::optional<std::vector<std::string>>& none) {
  std::map<std::string, std::vector<std::string>, std::less<>> users_of;
  for (auto& [vehicle, user] : links) users_of[vehicle].push_back(std::move(user));
  std::vector<Record> out;
  out.reserve(rows.size());
  for (Row& row : rows) {
    Record r = convert(std::move(row));
    if (auto it = users_of.find(r.ID); it != users_of.end()) r.UserID = std::move(it->second);
    else r.UserID = none;
    out.push_back(std::move(r));
  }
  return out;
}

// The listed users in list order, each once.
std::vector<std::string> distinctUsers(const UserList& user_ids) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& user : user_ids.value_or(std::vector<std::string>{})) {
    if (seen.insert(user).second) out.push_back(user);
  }
  return out;
}

// Whether the vehicle of that id belongs to that client (live or not), its
// row locked on the transaction; the links of a vehicle change only then.
store::Result<bool> lockOfClient(mysql::Tx& tx, std::string_view statement, std::string_view id,
                                 std::string_view client_id) {
  auto n = tx.scalar<std::int64_t>(statement, id, client_id);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// One transaction: the vehicle row (inserted by `insert` on the
// transaction), then one link per listed user in list order, each user once.
template <class Insert>
store::Result<void> insertWithLinks(mysql::Pool& db, Insert insert, std::string_view link_statement,
                                    std::string_view vehicle_id, const UserList& user_ids, std::int64_t now) {
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  if (auto r = insert(tx); !r) return std::unexpected(r.error());
  for (const std::string& user : distinctUsers(user_ids)) {
    if (auto r = tx.exec(link_statement, utils::NewID(), vehicle_id, user, now, now); !r) {
      return std::unexpected(r.error());
    }
  }
  return tx.commit();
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
  c.UserID = user_ids;
  c.CreatedAt = c.UpdatedAt = unixNow();
  auto insert = [&](mysql::Tx& tx) {
    return tx.exec(d::kInsertCar, c.ID, c.ClientID, c.LicensePlate, c.Weight, c.Crane, c.KpdcID, c.CreatedAt,
                   c.UpdatedAt);
  };
  if (auto r = d::insertWithLinks(db, insert, d::kInsertCarUser, c.ID, user_ids, c.CreatedAt); !r) {
    return std::unexpected(r.error());
  }
  return c;
}

store::Result<std::vector<domain::TransporterCar>> GetClientTransporterCars(mysql::Pool& db,
                                                                           std::string_view client_id) {
  auto rows = db.query<d::CarRow>(d::kSelectLiveCarsOfClient, client_id);
  if (!rows) return std::unexpected(rows.error());
  auto links = db.query<d::Link>(d::kSelectLiveDriversOfClientCars, client_id);
  if (!links) return std::unexpected(links.error());
  return d::withUsers<domain::TransporterCar>(std::move(*rows), std::move(*links), d::toCar, std::nullopt);
}

store::Result<domain::TransporterCar> GetClientTransporterCarByID(mysql::Pool& db, std::string_view id) {
  auto row = db.single<d::CarRow>(d::kSelectLiveCarByID, id);
  if (!row) return std::unexpected(row.error());
  domain::TransporterCar car = d::toCar(std::move(*row));
  auto drivers = db.query<std::string>(d::kSelectLiveDriversOfCar, car.ID);
  if (!drivers) return std::unexpected(drivers.error());
  if (!drivers->empty()) car.UserID = std::move(*drivers);
  return car;
}

store::Result<std::vector<domain::TransporterCar>> GetAllTransporterCars(mysql::Pool& db, bool federation) {
  auto rows = db.query<d::CarRow>(federation ? d::kSelectAllCars : d::kSelectLiveCars);
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::TransporterCar> out;
  out.reserve(rows->size());
  for (d::CarRow& row : *rows) out.push_back(d::toCar(std::move(row)));
  return out;
}

store::Result<domain::TransporterCar> UpdateTransporterCar(mysql::Pool& db, const domain::TransporterCar& car) {
  const std::int64_t now = unixNow();
  domain::TransporterCar out = car;
  out.UpdatedAt = now;
  out.FederationID.clear();
  out.FederationName.clear();
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  auto owned = d::lockOfClient(tx, d::kLockCarOfClient, car.ID, car.ClientID);
  if (!owned) return std::unexpected(owned.error());
  if (!*owned) return out;
  if (auto r = tx.exec(d::kUpdateCar, car.LicensePlate, car.Weight, car.Crane, car.KpdcID, now, car.ID, car.ClientID);
      !r) {
    return std::unexpected(r.error());
  }
  auto linked = tx.query<std::string>(d::kSelectLiveDriversOfCar, car.ID);
  if (!linked) return std::unexpected(linked.error());
  std::set<std::string, std::less<>> present(linked->begin(), linked->end());
  for (const std::string& user : d::distinctUsers(car.UserID)) {
    if (!present.contains(user)) {
      if (auto r = tx.exec(d::kInsertCarUser, utils::NewID(), car.ID, user, now, now); !r) {
        return std::unexpected(r.error());
      }
    }
    present.erase(user);
  }
  for (const std::string& user : present) {
    if (auto r = tx.exec(d::kEndDriverOfCar, now, car.ID, user); !r) return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  return out;
}

store::Result<void> DeleteTransporterCar(mysql::Pool& db, std::string_view id, std::string_view client_id) {
  const std::int64_t now = unixNow();
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  auto owned = d::lockOfClient(tx, d::kLockCarOfClient, id, client_id);
  if (!owned) return std::unexpected(owned.error());
  if (!*owned) return {};
  if (auto r = tx.exec(d::kSoftDeleteCar, now, id, client_id); !r) return std::unexpected(r.error());
  if (auto r = tx.exec(d::kEndDriversOfCar, now, id); !r) return std::unexpected(r.error());
  return tx.commit();
}

// ---- Trailers ---------------------------------------------------------------------------

store::Result<domain::TransporterTrailer> CreateTransporterTrailer(mysql::Pool& db, std::string_view client_id,
                                                                   std::string_view license_plate) {
  domain::TransporterTrailer t;
  t.ID = utils::NewID();
  t.ClientID = client_id;
  t.LicensePlate = license_plate;
  t.CreatedAt = t.UpdatedAt = unixNow();
  if (auto r = db.exec(d::kInsertTrailer, t.ID, t.ClientID, t.LicensePlate, t.CreatedAt, t.UpdatedAt); !r) {
    return std::unexpected(r.error());
  }
  return t;
}

store::Result<std::vector<domain::TransporterTrailer>> GetTransporterTrailers(mysql::Pool& db,
                                                                             std::string_view client_id) {
  return db.query<domain::TransporterTrailer>(d::kSelectLiveTrailersOfClient, client_id);
}

store::Result<domain::TransporterTrailer> GetTransporterTrailerByID(mysql::Pool& db, std::string_view id) {
  return db.single<domain::TransporterTrailer>(d::kSelectLiveTrailerByID, id);
}

store::Result<domain::TransporterTrailer> UpdateTransporterTrailer(mysql::Pool& db,
                                                                   const domain::TransporterTrailer& trailer) {
  domain::TransporterTrailer out = trailer;
  out.UpdatedAt = unixNow();
  out.FederationID.clear();
  out.FederationName.clear();
  if (auto r = db.exec(d::kUpdateTrailer, out.LicensePlate, out.UpdatedAt, out.ID, out.ClientID); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

store::Result<void> DeleteTransporterTrailer(mysql::Pool& db, std::string_view id, std::string_view client_id) {
  if (auto r = db.exec(d::kSoftDeleteTrailer, unixNow(), id, client_id); !r) {
    return std::unexpected(store::Error{std::string(store::kFleetBadRequest), 0});
  }
  return {};
}

// ---- Forestry machinery -------------------------------------------------------------------

store::Result<domain::ForestryMachinery> CreateForestryMachinery(mysql::Pool& db, std::string_view client_id,
                                                                 std::string_view license_plate,
                                                                 std::string_view model, std::string_view type,
                                                                 const UserList& user_ids) {
  domain::ForestryMachinery m;
  m.ID = utils::NewID();
  m.ClientID = client_id;
  m.UserID = user_ids;
  m.LicensePlate = license_plate;
  m.Model = model;
  m.Type = type;
  m.Available = true;
  m.CreatedAt = m.UpdatedAt = unixNow();
  auto insert = [&](mysql::Tx& tx) {
    return tx.exec(d::kInsertMachine, m.ID, m.ClientID, m.LicensePlate, m.Model, m.Type, m.CreatedAt, m.UpdatedAt);
  };
  if (auto r = d::insertWithLinks(db, insert, d::kInsertMachineUser, m.ID, user_ids, m.CreatedAt); !r) {
    return std::unexpected(r.error());
  }
  return m;
}

store::Result<std::vector<domain::ForestryMachinery>> GetClientForestryMachinery(mysql::Pool& db,
                                                                                std::string_view client_id,
                                                                                std::string_view type) {
  auto rows = db.query<d::MachineRow>(d::kSelectLiveMachinesOfClient, client_id, type);
  if (!rows) return std::unexpected(rows.error());
  auto links = db.query<d::Link>(d::kSelectLiveOperatorsOfClientMachines, client_id, type);
  if (!links) return std::unexpected(links.error());
  return d::withUsers<domain::ForestryMachinery>(std::move(*rows), std::move(*links), d::toMachine,
                                                 std::vector<std::string>{});
}

store::Result<std::vector<domain::ForestryMachinery>> GetMachineryByUserID(mysql::Pool& db, std::string_view user_id,
                                                                          std::string_view type) {
  auto rows = db.query<d::MachineRow>(d::kSelectLiveMachinesOfUser, user_id, type);
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::ForestryMachinery> out;
  out.reserve(rows->size());
  for (d::MachineRow& row : *rows) {
    domain::ForestryMachinery m = d::toMachine(std::move(row));
    m.UserID = std::vector<std::string>{std::string(user_id)};
    out.push_back(std::move(m));
  }
  return out;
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
  auto owned = d::lockOfClient(tx, d::kLockMachineOfClient, m.ID, m.ClientID);
  if (!owned) return std::unexpected(owned.error());
  if (!*owned) return out;
  if (auto r = tx.exec(d::kUpdateMachine, m.LicensePlate, m.Model, now, m.ID, m.ClientID); !r) {
    return std::unexpected(r.error());
  }
  auto linked = tx.query<std::string>(d::kSelectLiveOperatorsOfMachine, m.ID);
  if (!linked) return std::unexpected(linked.error());
  const std::set<std::string, std::less<>> present(linked->begin(), linked->end());
  std::set<std::string, std::less<>> wanted;
  if (m.UserID) wanted.insert(m.UserID->begin(), m.UserID->end());
  for (const std::string& user : wanted) {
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
  if (!*owned) return {};
  if (auto r = tx.exec(d::kSoftDeleteMachine, now, id, client_id); !r) {
    return std::unexpected(store::Error{std::string(store::kFleetBadRequest), 0});
  }
  if (auto r = tx.exec(d::kEndOperatorsOfMachine, now, id); !r) return std::unexpected(r.error());
  return tx.commit();
}

}  // namespace vd::sqlstore::fleet
