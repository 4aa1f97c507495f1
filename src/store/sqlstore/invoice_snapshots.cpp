// Sender departments of a cargo, the creation of a cargo's feedback row and
// the statements that find, write, clear, park and restore stored invoice
// snapshots.

#include "store/sqlstore/invoice_snapshots.hpp"

#include <string>
#include <tuple>
#include <utility>

#include "platform/json/record.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::invoice_snapshots {

namespace detail_invoice_snapshots {

using domain::Department;

// ---- sender departments
constexpr auto kOwnDepartmentColumns = mysql::Columns<Department>::without(
    &Department::FederationID, &Department::FederationName, &Department::AdminDepartment, &Department::Federation);
// Unlike the own set, this one keeps FederationID and FederationName, which the shared_departments
// statements below select; each column set has to match the select list it is read with.
constexpr auto kPeerDepartmentColumns =
    mysql::Columns<Department>::without(&Department::AdminDepartment, &Department::Federation);

// A logyard reaches its department in three steps, logyard to source to department, and only the
// last one filters out deleted rows.
constexpr std::string_view kSelectSourceOfLogyard = "SELECT source_id FROM source_logyards WHERE id = ?";
constexpr std::string_view kSelectDepartmentOfSource = "SELECT department_id FROM sources WHERE id = ?";
constexpr std::string_view kSelectLiveDepartment =
    "SELECT id, parent_id, name, description, address, payment_order, invoice_footer, created_at, updated_at, "
    "deleted_at FROM departments WHERE id = ? AND deleted_at = 0";
constexpr std::string_view kSelectDepartmentOfWarehouseClient =
    "SELECT department_id FROM destination_clients WHERE destination_id = ? AND client_id = ? AND deleted_at = 0";

constexpr std::string_view kSelectSharedSourceOfLogyard = "SELECT source_id FROM shared_source_logyards WHERE id = ?";
constexpr std::string_view kSelectSharedDepartmentOfSource = "SELECT department_id FROM shared_sources WHERE id = ?";
// Has no deleted_at filter, so a shared department marked deleted is still returned for a logyard;
// the warehouse path uses the live variant below.
constexpr std::string_view kSelectSharedDepartment =
    "SELECT id, parent_id, name, description, address, payment_order, invoice_footer, federation_id, "
    "federation_name, created_at, updated_at, deleted_at FROM shared_departments WHERE id = ?";
constexpr std::string_view kSelectLiveSharedDepartment =
    "SELECT id, parent_id, name, description, address, payment_order, invoice_footer, federation_id, "
    "federation_name, created_at, updated_at, deleted_at FROM shared_departments WHERE id = ? AND deleted_at = 0";
constexpr std::string_view kSelectSharedDepartmentOfWarehouseClient =
    "SELECT department_id FROM shared_destination_clients WHERE destination_id = ? AND client_id = ? "
    "AND deleted_at = 0";

// ---- feedback creation
// The cargo's row stays locked until the transaction ends, so two creations
// for one cargo take turns and the second finds the first one's row.
constexpr std::string_view kLockLiveCargo =
    "SELECT invoice_nr, parent_invoice, destination_id, date FROM route_cargo WHERE id = ? AND deleted_at = 0 "
    "FOR UPDATE";
constexpr std::string_view kSelectLiveFeedbackID =
    "SELECT id FROM route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0 LIMIT 1 FOR UPDATE";
// deleted_at is the literal 0, so ten columns take nine bound values; the order of the arguments
// in CreateRouteCargoFeedback must follow this list.
constexpr std::string_view kInsertFeedback =
    "INSERT INTO route_cargo_feedback (id, cargo_id, status, tdu_id, kva_ids, created_at, updated_at, deleted_at, "
    "measuring_ticket_date, invoice_snapshot) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?)";
// Status, ticket date and snapshot are left out on purpose of both updates' column lists: once a
// row exists, a repeated creation changes its ids and stamp and nothing else.
constexpr std::string_view kUpdateFeedbackIDs =
    "UPDATE route_cargo_feedback SET updated_at = ?, tdu_id = ?, kva_ids = ? WHERE id = ?";
constexpr std::string_view kUpdateFeedbackKvaIDs =
    "UPDATE route_cargo_feedback SET updated_at = ?, kva_ids = ? WHERE id = ?";

constexpr std::string_view kSelectRouteOfCargo = "SELECT route_id FROM route_cargo WHERE id = ? AND deleted_at = 0";
constexpr std::string_view kSelectRouteOfSharedCargo =
    "SELECT route_id FROM shared_route_cargo WHERE id = ? AND deleted_at = 0";

// ---- stored snapshots
constexpr std::string_view kSelectCargoMissingSnapshot =
    "SELECT cargo_id FROM route_cargo_feedback WHERE deleted_at = 0 AND invoice_snapshot IS NULL";
// The IS NULL condition makes this a fill-once write: a stored snapshot is never replaced through
// it, and the affected count shows whether anything was filled.
constexpr std::string_view kSetMissingSnapshot =
    "UPDATE route_cargo_feedback SET invoice_snapshot = ?, updated_at = ? "
    "WHERE cargo_id = ? AND deleted_at = 0 AND invoice_snapshot IS NULL";
constexpr std::string_view kCountLiveFeedback =
    "SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0";
constexpr std::string_view kOverwriteSnapshot =
    "UPDATE route_cargo_feedback SET invoice_snapshot = ?, updated_at = ? WHERE cargo_id = ? AND deleted_at = 0";
// Leaves updated_at alone, unlike the two statements that write a snapshot.
constexpr std::string_view kClearSnapshot =
    "UPDATE route_cargo_feedback SET invoice_snapshot = NULL WHERE cargo_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectLiveFeedbackIDs =
    "SELECT id FROM route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0";
// The value 1 is a marker, not a time. Being non-zero, it hides the row from the statements here
// that ask for deleted_at = 0 until the restore sets it back.
constexpr std::string_view kParkFeedback = "UPDATE route_cargo_feedback SET deleted_at = 1 WHERE id = ?";
// Removes the rows physically instead of marking them, so they cannot be restored afterwards.
// RestoreRouteCargoFeedback also extends this text with a further AND condition, so it must keep
// ending inside its WHERE clause.
constexpr std::string_view kDeleteLiveFeedback =
    "DELETE FROM route_cargo_feedback WHERE cargo_id = ? AND deleted_at = 0";

// Marker values compared with a cargo's invoice_nr and destination_id columns; they have to match
// the stored text exactly.
constexpr std::string_view kNotSet = "not-set";
constexpr std::string_view kNoDestination = "destination_id";

// Puts context in front of the message but keeps the cause's code, so a caller that branches on
// the code sees the same one as without the prefix.
store::Error wrapped(std::string_view prefix, const store::Error& cause) {
  return store::Error{std::string(prefix) + cause.message, cause.code};
}

// The department named by the look-up column, after the steps before it.
store::Result<Department> departmentOf(mysql::Pool& db, store::Result<std::string> department_id, bool peer,
                                       std::string_view department_statement) {
  // The look-up has already run when its result arrives here; if it failed, its error is passed on
  // and the department statement is not sent. The peer flag must agree with the statement, since
  // it picks the columns the row is read into.
  if (!department_id) return std::unexpected(department_id.error());
  return db.single(peer ? kPeerDepartmentColumns : kOwnDepartmentColumns, department_statement, *department_id);
}

// Encodes before any statement runs, so a snapshot that cannot be encoded leaves the database
// untouched. The error carries code 0, having no database cause.
store::Result<std::string> snapshotText(const domain::InvoiceSnapshot& snapshot, std::string_view prefix) {
  auto text = json::encode(snapshot);
  if (!text) return std::unexpected(store::Error{std::string(prefix) + "json: unsupported value", 0});
  return std::move(*text);
}

}  // namespace detail_invoice_snapshots

namespace dis = detail_invoice_snapshots;

// Follows logyard, source and department through the own tables and stops at the first step that
// fails, returning that step's error unchanged.
store::Result<domain::Department> GetRouteSenderInfo(mysql::Pool& db, std::string_view logyard_id) {
  auto source = db.single<std::string>(dis::kSelectSourceOfLogyard, logyard_id);
  if (!source) return std::unexpected(source.error());
  return dis::departmentOf(db, db.single<std::string>(dis::kSelectDepartmentOfSource, *source), false,
                           dis::kSelectLiveDepartment);
}

// Same walk through the shared_ tables, with the peer columns so that the federation's id and name
// are filled in as well.
store::Result<domain::Department> GetFederationRouteSenderInfo(mysql::Pool& db, std::string_view logyard_id) {
  auto source = db.single<std::string>(dis::kSelectSharedSourceOfLogyard, logyard_id);
  if (!source) return std::unexpected(source.error());
  return dis::departmentOf(db, db.single<std::string>(dis::kSelectSharedDepartmentOfSource, *source), true,
                           dis::kSelectSharedDepartment);
}

// Needs one look-up fewer than the logyard path: the pair of warehouse and client names the
// department directly, and both the pair and the department must be live.
store::Result<domain::Department> GetRouteWarehouseSenderInfo(mysql::Pool& db, std::string_view warehouse_id,
                                                              std::string_view client_id) {
  return dis::departmentOf(db, db.single<std::string>(dis::kSelectDepartmentOfWarehouseClient, warehouse_id, client_id),
                           false, dis::kSelectLiveDepartment);
}

// The shared counterpart of the warehouse look-up; unlike the shared logyard path it accepts live
// departments only.
store::Result<domain::Department> GetFederationRouteWarehouseSenderInfo(mysql::Pool& db, std::string_view warehouse_id,
                                                                        std::string_view client_id) {
  return dis::departmentOf(
      db, db.single<std::string>(dis::kSelectSharedDepartmentOfWarehouseClient, warehouse_id, client_id), true,
      dis::kSelectLiveSharedDepartment);
}

// Inserts the cargo's feedback row or, if a live one exists, updates its ids, all in one
// transaction that starts by locking the cargo. With invoice_nr "not-set" and no parent invoice
// the call fails; with "not-set" and a parent it succeeds without writing a row; with any other
// number it goes on to the insert or update. Error paths return without reaching commit.
store::Result<void> CreateRouteCargoFeedback(mysql::Pool& db, std::string_view cargo_id, std::string_view tdu_id,
                                             const std::optional<std::vector<std::string>>& kva_ids, int status,
                                             std::int64_t measuring_ticket_date,
                                             const std::optional<domain::InvoiceSnapshot>& snapshot) {
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(pub.error());
  mysql::Tx& tx = pub->tx();
  // One stamp serves the whole call, so a new row has equal created_at and updated_at.
  const std::int64_t now = pub->stamp();
  // This lock must come before the search for a live feedback row, as the turn-taking of
  // concurrent creations rests on it. A deleted cargo is not matched.
  auto cargo =
      tx.single<std::tuple<std::string, std::string, std::string, std::int64_t>>(dis::kLockLiveCargo, cargo_id);
  if (!cargo) return std::unexpected(cargo.error());
  const auto& [invoice_nr, parent_invoice, destination_id, cargo_date] = *cargo;
  if (invoice_nr == dis::kNotSet && parent_invoice.empty()) {
    return std::unexpected(store::Error{"pavadzīme nav uzģenerēta: " + invoice_nr, 0});
  }
  // Encoded ahead of the parent-waybill exit, so ids that cannot be encoded are reported for those
  // cargoes too.
  auto kva_json = json::encode(kva_ids);
  if (!kva_json) return std::unexpected(store::Error{"error marshaling KvaIDs: json: unsupported value", 0});
  if (invoice_nr == dis::kNotSet) return pub->commit();  // travels under its parent waybill

  auto live = tx.optional<std::string>(dis::kSelectLiveFeedbackID, cargo_id);
  if (!live) return std::unexpected(live.error());
  // Only this branch uses status, the ticket date and the snapshot; for an existing row those
  // arguments have no effect.
  if (!*live) {
    // Both conditions are needed: a given date is kept, and 0 stays 0 for a cargo with a real
    // destination id. For example, date 0, destination "destination_id" and a cargo date of 500
    // store 500.
    if (measuring_ticket_date == 0 && destination_id == dis::kNoDestination) measuring_ticket_date = cargo_date;
    // Stays empty when no snapshot was given, which keeps that case apart from a snapshot that
    // failed to encode.
    std::optional<std::string> snapshot_json;
    if (snapshot) {
      snapshot_json = json::encode(*snapshot);
      if (!snapshot_json) {
        return std::unexpected(store::Error{"error marshaling invoiceSnapshot: json: unsupported value", 0});
      }
    }
    auto r = tx.exec(dis::kInsertFeedback, utils::NewID(), cargo_id, status, tdu_id, *kva_json, now, now,
                     measuring_ticket_date, snapshot_json);
    if (!r) return std::unexpected(r.error());
    return pub->commit();
  }
  // An absent list and an empty one count alike as no ids.
  const bool has_kva = kva_ids && !kva_ids->empty();
  // A non-empty TDU id writes both columns, so kva_ids is replaced as well, even when has_kva is
  // false.
  if (!tdu_id.empty()) {
    auto r = tx.exec(dis::kUpdateFeedbackIDs, now, tdu_id, *kva_json, **live);
    if (!r) return std::unexpected(r.error());
  } else if (has_kva) {
    // KPDC ids alone never empty the stored TDU id: that id is the only
    // reference to the delivery instruction sent to the service.
    auto r = tx.exec(dis::kUpdateFeedbackKvaIDs, now, *kva_json, **live);
    if (!r) return std::unexpected(r.error());
  }
  // Reached with nothing written when both the TDU id and the KVA ids are empty; the row then
  // keeps its old updated_at.
  return pub->commit();
}

// Tries the own cargo table first and the shared one only if no live row was found there. A failed
// first query is returned as an error and not taken for a missing row.
store::Result<std::string> GetRouteIDByCargoID(mysql::Pool& db, std::string_view cargo_id) {
  auto own = db.optional<std::string>(dis::kSelectRouteOfCargo, cargo_id);
  if (!own) return std::unexpected(own.error());
  if (*own) return std::move(**own);
  // The last place to look, hence single and not optional: the return type has no way to say that
  // neither table knows the cargo other than an error.
  return db.single<std::string>(dis::kSelectRouteOfSharedCargo, cargo_id);
}

// Gives one entry per feedback row, not per cargo, so a cargo with two live rows lacking a
// snapshot appears twice. The ids suit SetInvoiceSnapshotForRouteCargoFeedback, whose update has
// the same conditions.
store::Result<std::vector<std::string>> GetRouteCargoIDsMissingInvoiceSnapshot(mysql::Pool& db) {
  auto ids = db.query<std::string>(dis::kSelectCargoMissingSnapshot);
  if (!ids) return std::unexpected(dis::wrapped("select cargo ids missing invoice snapshot: ", ids.error()));
  return ids;
}

// Fills a missing snapshot and never overwrites one; RefreshInvoiceSnapshotForRouteCargoFeedback
// is the call that replaces.
store::Result<void> SetInvoiceSnapshotForRouteCargoFeedback(mysql::Pool& db, std::string_view cargo_id,
                                                            const domain::InvoiceSnapshot& snapshot) {
  auto text = dis::snapshotText(snapshot, "failed to serialize invoice snapshot: ");
  if (!text) return std::unexpected(text.error());
  auto r = Publish(
      db, [&](mysql::Tx& tx, std::int64_t now) { return tx.exec(dis::kSetMissingSnapshot, *text, now, cargo_id); });
  if (!r) return std::unexpected(dis::wrapped("backfill update: ", r.error()));
  // No affected row means either no live feedback or a snapshot already present; the statement
  // cannot tell them apart, so the message names both.
  if (r->affected == 0) {
    return std::unexpected(
        store::Error{"record with cargo_id " + std::string(cargo_id) + " not found or already has a snapshot", 0});
  }
  return {};
}

// Overwrites whatever snapshot the live rows hold, or fills an empty one, and moves updated_at.
store::Result<void> RefreshInvoiceSnapshotForRouteCargoFeedback(mysql::Pool& db, std::string_view cargo_id,
                                                                const domain::InvoiceSnapshot& snapshot) {
  auto text = dis::snapshotText(snapshot, "failed to serialize invoice snapshot: ");
  if (!text) return std::unexpected(text.error());
  // Counted beforehand so that a cargo without live feedback gets its own "not found" error; the
  // update's affected count is not examined.
  auto live = db.scalar<std::int64_t>(dis::kCountLiveFeedback, cargo_id);
  if (!live) return std::unexpected(dis::wrapped("check feedback row exists: ", live.error()));
  if (*live == 0) {
    return std::unexpected(store::Error{"record with cargo_id " + std::string(cargo_id) + " not found", 0});
  }
  auto r = Publish(
      db, [&](mysql::Tx& tx, std::int64_t now) { return tx.exec(dis::kOverwriteSnapshot, *text, now, cargo_id); });
  if (!r) return std::unexpected(dis::wrapped("refresh invoice snapshot: ", r.error()));
  return {};
}

// Afterwards the cargo's live rows match the missing-snapshot query again, so a later backfill can
// fill them. A cargo without live rows is no error here.
store::Result<void> ClearInvoiceSnapshotForRouteCargoFeedback(mysql::Pool& db, std::string_view cargo_id) {
  auto r = db.exec(dis::kClearSnapshot, cargo_id);
  if (!r) return std::unexpected(dis::wrapped("clear invoice snapshot: ", r.error()));
  return {};
}

// Hides the cargo's live feedback rows and returns their ids. The caller has to keep that list,
// because RestoreRouteCargoFeedback needs it to know which rows to bring back.
store::Result<std::vector<std::string>> ParkRouteCargoFeedback(mysql::Pool& db, std::string_view cargo_id) {
  // Parked and restored rows keep their stamps: partners never see the parking.
  return Publish(db, [&](mysql::Tx& tx, std::int64_t) -> store::Result<std::vector<std::string>> {
    // Read before the updates: once parked, the rows no longer pass this statement's deleted_at =
    // 0 filter.
    auto ids = tx.query<std::string>(dis::kSelectLiveFeedbackIDs, cargo_id);
    if (!ids) return std::unexpected(dis::wrapped("select active feedback rows: ", ids.error()));
    for (const std::string& id : *ids) {
      auto r = tx.exec(dis::kParkFeedback, id);
      if (!r) return std::unexpected(dis::wrapped("park feedback row: ", r.error()));
    }
    return ids;
  });
}

// Undoes a parking: live rows that are not in the list are deleted, then the listed ones become
// live again. If row A was parked and B created since, ids {A} deletes B and sets A's deleted_at
// to 0.
store::Result<void> RestoreRouteCargoFeedback(mysql::Pool& db, std::string_view cargo_id,
                                              const std::vector<std::string>& ids) {
  // Nothing was parked, so all live rows go and there is nothing to bring back. The case needs its
  // own path because MySQL does not accept an empty IN () list.
  if (ids.empty()) {
    auto r = db.exec(dis::kDeleteLiveFeedback, cargo_id);
    if (!r) return std::unexpected(dis::wrapped("delete test feedback rows: ", r.error()));
    return {};
  }
  const std::string list = mysql::placeholders(ids.size());
  mysql::Args listed;
  for (const std::string& id : ids) listed.add(id);
  // Excluding the listed ids protects rows that are already live again, so a repeated call with
  // the same list does not delete what the first one restored.
  const std::string remove = std::string(dis::kDeleteLiveFeedback) + " AND id NOT IN (" + list + ")";
  if (auto r = db.exec(remove, cargo_id, listed); !r) {
    return std::unexpected(dis::wrapped("delete test feedback rows: ", r.error()));
  }
  // Uses the same placeholders and arguments as the delete, so both statements cover exactly the
  // same ids.
  const std::string restore = "UPDATE route_cargo_feedback SET deleted_at = 0 WHERE id IN (" + list + ")";
  return Publish(db, [&](mysql::Tx& tx, std::int64_t) -> store::Result<void> {
    if (auto r = tx.exec(restore, listed); !r) {
      return std::unexpected(dis::wrapped("restore parked feedback rows: ", r.error()));
    }
    return {};
  });
}

}  // namespace vd::sqlstore::invoice_snapshots
