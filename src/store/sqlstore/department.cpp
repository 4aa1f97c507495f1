/*
 * Stores departments and user links in MySQL, together with the mirror of departments that
 * federation peers publish. Statements are assembled once from the table descriptions and run by
 * one repository class, so column lists and bound values come from the same source. Creating a
 * department also gives it a default invoice series whose prefix no live series holds; this runs
 * in one publishing transaction while a named lock is held on the same connection. Deletion is
 * soft and takes the department's series along. Rows received from a peer go through an upsert
 * keyed by id and federation, which a larger pull can also run on its own transaction.
 */
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>

#include "store/sqlstore/federation_mirror_upserts.hpp"
#include "store/sqlstore/id_chunks.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/named_lock.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_department {

using domain::Department;
using domain::UserDepartment;

// Rows scan straight into the answered records. The columns of `departments`
// are the record's fields without the federation ones; those of
// `shared_departments` add the publishing peer.
constexpr auto kDepartments = mysql::Table<Department>::of("departments")
                                  .without(&Department::FederationID, &Department::FederationName,
                                           &Department::AdminDepartment, &Department::Federation);
constexpr auto kSharedDepartments = twinTable(kDepartments, "shared_departments");
constexpr auto kDepartmentColumns = kDepartments.columns();
constexpr auto kSharedDepartmentColumns = kSharedDepartments.columns();
// The columns of `department_users`, and the three that the department
// filter reads.
using tables::kUserDepartments;
constexpr auto kUserDepartmentColumns = kUserDepartments.columns();
constexpr auto kUserDepartmentLinks =
    kUserDepartments.only(&UserDepartment::ID, &UserDepartment::DepartmentID, &UserDepartment::UserID);
constexpr auto kUserDepartmentLinkColumns = kUserDepartmentLinks.columns();

// These strings are built during static initialisation, so code that runs while another
// translation unit initialises its own globals must not count on them being filled.
const std::string kInsertDepartment = kDepartments.insert();
const std::string kSelectDepartments = kDepartments.select();
const std::string kSelectLiveDepartments = kDepartments.select() + " WHERE deleted_at = 0";
// No filter on deleted_at: a department that was soft-deleted is still found by its id, so older
// records that name it can be resolved.
const std::string kSelectDepartmentByID = kDepartments.select() + " WHERE id = ?";
// Left open on purpose: the reader appends the placeholders and the closing parenthesis. Deleted
// departments are included here too.
const std::string kSelectDepartmentsIn = kDepartments.select() + " WHERE id IN (";
// Deletion writes deleted_at and leaves updated_at alone, so the second condition is what carries
// deletions to a peer. Both comparisons are strict: with since = 100, a row stamped 100 is left
// out and one stamped 101 is returned.
const std::string kSelectDepartmentsChangedSince = kDepartments.select() + " WHERE updated_at > ? OR deleted_at > ?";
// The columns an edit may write. Creation and deletion times are not among them, so an edit can
// neither change a department's age nor revive a deleted one.
constexpr auto kDepartmentEdit =
    kDepartments.only(&Department::ParentID, &Department::Name, &Department::Description, &Department::Address,
                      &Department::PaymentOrder, &Department::InvoiceFooter, &Department::UpdatedAt);
const std::string kUpdateDepartment = kDepartmentEdit.update() + " WHERE id = ?";
// Three scalar subqueries give exactly one row, in the order warehouses, sources, child
// departments. The same id is bound three times, and the tuple in Delete is unpacked in this
// order.
constexpr std::string_view kCountDepartmentUses =
    "SELECT (SELECT COUNT(*) FROM warehouses WHERE department_id = ? AND deleted_at = 0), "
    "(SELECT COUNT(*) FROM sources WHERE department_id = ? AND deleted_at = 0), "
    "(SELECT COUNT(*) FROM departments WHERE parent_id = ? AND deleted_at = 0)";
constexpr std::string_view kSoftDeleteDepartment = "UPDATE departments SET deleted_at = ? WHERE id = ?";
// The condition on deleted_at keeps the original deletion time of series that were closed before
// the department was.
constexpr std::string_view kSoftDeleteDepartmentSeries =
    "UPDATE invoice_numbering SET deleted_at = ?, updated_at = ? WHERE department_id = ? AND deleted_at = 0";

const std::string kInsertUserDepartment = kUserDepartments.insert();
constexpr std::string_view kDeleteUserDepartment = "DELETE FROM department_users WHERE id = ?";
const std::string kSelectLiveUserDepartments = kUserDepartments.select() + " WHERE deleted_at = 0";
// The join hides links whose department is deleted even though the link itself is still live.
// Three link columns are read, so the timestamps of the returned records keep their defaults.
const std::string kSelectUserDepartmentsOfUser =
    "SELECT " + kUserDepartmentLinks.list("du") +
    " FROM department_users du INNER JOIN departments d ON d.id = du.department_id "
    "WHERE du.user_id = ? AND du.deleted_at = 0 AND d.deleted_at = 0";

const std::string kSelectLiveSharedDepartments = kSharedDepartments.select() + " WHERE deleted_at = 0";
// A mirror row is identified by id and federation together; the same id published by two peers
// makes two separate rows.
constexpr std::string_view kCountSharedDepartment =
    "SELECT COUNT(*) FROM shared_departments WHERE id = ? AND federation_id = ?";
// The deletion time is refreshed as well, so a peer's deletion, or its revival of a department,
// reaches the mirror. The creation time stays as it was when the row was first received.
constexpr auto kSharedDepartmentRefresh = kSharedDepartments.only(
    &Department::ParentID, &Department::Name, &Department::Description, &Department::Address, &Department::PaymentOrder,
    &Department::InvoiceFooter, &Department::UpdatedAt, &Department::DeletedAt, &Department::FederationName);
const std::string kUpdateSharedDepartment = kSharedDepartmentRefresh.update() + " WHERE id = ? AND federation_id = ?";
const std::string kInsertSharedDepartment = kSharedDepartments.insert();

// insertSeries binds its twelve values in exactly this column order; a change here has to be made
// there too.
constexpr std::string_view kInsertSeries =
    "INSERT INTO invoice_numbering (id, prefix, suffix, number_start, number_end, current_number, department_id, "
    "mother_department, end_date, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Prefixes match byte for byte: the column's collation alone would take
// "abc - " or "ABC -" for "ABC - ".
constexpr std::string_view kCountLivePrefix =
    "SELECT COUNT(*) FROM invoice_numbering WHERE prefix = ? AND CAST(prefix AS BINARY) = CAST(? AS BINARY) "
    "AND deleted_at = 0";
constexpr std::string_view kCountLiveSeriesOfDepartment =
    "SELECT COUNT(*) FROM invoice_numbering WHERE department_id = ? AND deleted_at = 0";
// Serialises prefix draws of all server processes on this database, so two
// departments created at the same moment never end with the same prefix.
constexpr std::string_view kPrefixLock = kSeriesPrefixLock;
constexpr std::string_view kPrefixLockBusy = kSeriesPrefixLockBusy;

// Added to the creation time to give the end date: a series made at 1,700,000,000 ends at
// 1,702,592,000.
constexpr std::int64_t kSeriesLifetime = 2'592'000;  // 30 days
// Draws before giving up: with 17,576 possible prefixes a free one is found at
// once unless nearly all are taken.
constexpr int kPrefixAttempts = 100;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Three capital letters A-Z, each drawn uniformly. One generator per thread,
// seeded once, instead of reseeding a shared generator on every draw.
std::string generateRandomPrefix() {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The standard allows random_device to be deterministic, so the clock is mixed into the seed to
  // keep threads and processes from drawing the same sequence.
  thread_local std::mt19937_64 rng{
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count())};
  // Both bounds of the distribution are inclusive, so the upper one is 25 for 26 letters; using
  // the size itself would index past the end.
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::string s;
  for (int i = 0; i < 3; ++i) s += kLetters[pick(rng)];
  return s;
}

// A peer's department as its mirror row holds it.
domain::Department stamped(const domain::Department& d, std::string_view federation_id,
                           std::string_view federation_name) {
  // The peer's identity is written over whatever the record carried, on a copy, so that the row is
  // filed under the federation the caller names and the caller's list stays unchanged.
  domain::Department copy = d;
  copy.FederationID = federation_id;
  copy.FederationName = federation_name;
  return copy;
}

class departmentRepository final : public store::DepartmentStore {
 public:
  // An empty function selects the random generator; a caller that passes its own decides which
  // three-letter part is tried next.
  departmentRepository(std::shared_ptr<mysql::Pool> db, std::function<std::string()> draw)
      : Db(std::move(db)), drawPrefix(draw ? std::move(draw) : generateRandomPrefix) {}

  // Creates the department and its default invoice series as one unit. The lock is taken before
  // the transaction begins and its object outlives the commit. Were it let go earlier, another
  // process could count live prefixes without seeing this uncommitted series and pick the same
  // one.
  store::Result<domain::Department> Create(const domain::Department& d) override {
    auto conn = Db->connection();
    if (!conn) return std::unexpected(conn.error());
    NamedLock lock(*conn, std::string(kPrefixLock), std::string(kPrefixLockBusy));
    if (auto r = lock.acquire(); !r) return std::unexpected(r.error());

    auto pub = Publishing::Begin(*conn);
    if (!pub) return std::unexpected(pub.error());
    mysql::Tx& tx = pub->tx();
    const std::string id = utils::NewID();
    const std::int64_t now = pub->stamp();
    // The id, both timestamps and the deletion mark are set here, so whatever the caller put into
    // those fields never reaches the table.
    domain::Department row = d;
    row.ID = id;
    row.CreatedAt = row.UpdatedAt = now;
    row.DeletedAt = 0;
    auto inserted = tx.exec(kInsertDepartment, kDepartments.values(row));
    if (!inserted) return std::unexpected(inserted.error());

    // Returning here leaves the transaction uncommitted, so a department is not stored without its
    // series, for instance when no free prefix is found.
    if (auto r = addDepartmentInvoiceSettings(tx, id, d.ParentID, now); !r) return std::unexpected(r.error());
    if (auto r = pub->commit(); !r) return std::unexpected(r.error());

    // The answer is built field by field: federation fields that came in with the request are not
    // echoed back, because they are not stored for an own department.
    domain::Department out;
    out.ID = id;
    out.ParentID = d.ParentID;
    out.Name = d.Name;
    out.Description = d.Description;
    out.Address = d.Address;
    out.PaymentOrder = d.PaymentOrder;
    out.InvoiceFooter = d.InvoiceFooter;
    out.CreatedAt = out.UpdatedAt = now;
    return out;
  }

  // Refuses while a live warehouse, source or child department still names this one. Otherwise the
  // department and its live invoice series get the same deletion stamp, and the series' prefix
  // becomes free for later draws.
  store::Result<void> Delete(std::string_view id) override {
    auto uses = Db->single<std::tuple<std::int64_t, std::int64_t, std::int64_t>>(kCountDepartmentUses, id, id, id);
    if (!uses) return std::unexpected(uses.error());
    const auto& [warehouses, sources, children] = *uses;
    if (warehouses > 0 || sources > 0 || children > 0)
      return std::unexpected(store::Error{std::string(store::kDepartmentInUse), 0});

    return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
      // A database failure in either statement is answered with this general refusal, so the
      // underlying message does not reach the caller.
      const store::Error refused{std::string(store::kDepartmentBadRequest), 0};
      if (!tx.exec(kSoftDeleteDepartment, now, id)) return std::unexpected(refused);
      if (!tx.exec(kSoftDeleteDepartmentSeries, now, now, id)) return std::unexpected(refused);
      return {};
    });
  }

  // Takes the id of the link row, not of the user or the department, and removes the row outright;
  // links have no soft deletion on this path.
  store::Result<void> DeleteUserDepartment(std::string_view id) override {
    auto r = Db->exec(kDeleteUserDepartment, id);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  store::Result<std::vector<domain::Department>> Get(bool includeDeleted) override {
    return departments(includeDeleted ? kSelectDepartments : kSelectLiveDepartments);
  }

  store::Result<std::vector<domain::UserDepartment>> GetAllUserDepartmnets() override {
    return Db->query(kUserDepartmentColumns, kSelectLiveUserDepartments);
  }

  store::Result<domain::Department> GetDepartmentByID(std::string_view id) override {
    return Db->single(kDepartmentColumns, kSelectDepartmentByID, id);
  }

  store::Result<std::vector<domain::Department>> GetDepartmentsByIDs(const std::vector<std::string>& ids) override {
    return readByIDs<domain::Department>(ids, [&](const std::string& in_list, const mysql::Args& args) {
      return Db->query(kDepartmentColumns, std::string(kSelectDepartmentsIn) + in_list + ")", args);
    });
  }

  store::Result<std::vector<domain::Department>> GetFederationDepartments() override {
    return Db->query(kSharedDepartmentColumns, kSelectLiveSharedDepartments);
  }

  // Without a positive starting time the whole table is handed out, deleted departments included,
  // so that a peer can build its mirror from nothing.
  store::Result<std::vector<domain::Department>> GetFederationDepartmentsForSync(std::int64_t since) override {
    if (since <= 0) return departments(kSelectDepartments);
    return departments(kSelectDepartmentsChangedSince, since, since);
  }

  store::Result<std::vector<domain::UserDepartment>> GetUserDepartments(std::string_view userID) override {
    return Db->query(kUserDepartmentLinkColumns, kSelectUserDepartmentsOfUser, userID);
  }

  // The stamp exists only inside the publishing callback, so it is kept in the edited copy and
  // read from there for the answer. The creation time is not read back and stays at its default in
  // the returned record.
  store::Result<domain::Department> Update(const domain::Department& d) override {
    domain::Department edited = d;
    auto r = PublishAlone(*Db, [&](mysql::Queries& tx, std::int64_t now) {
      edited.UpdatedAt = now;
      return tx.exec(kUpdateDepartment, kDepartmentEdit.values(edited), d.ID);
    });
    if (!r) return std::unexpected(r.error());
    const std::int64_t now = edited.UpdatedAt;
    domain::Department out;
    out.ID = d.ID;
    out.ParentID = d.ParentID;
    out.Name = d.Name;
    out.Description = d.Description;
    out.Address = d.Address;
    out.PaymentOrder = d.PaymentOrder;
    out.InvoiceFooter = d.InvoiceFooter;
    out.UpdatedAt = now;
    return out;
  }

  store::Result<void> UpdateFederationDepartments(const std::vector<domain::Department>& list,
                                                  std::string_view federationID,
                                                  std::string_view federationName) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return mirror_upserts::UpdateFederationDepartments(q, list, federationID, federationName);
    });
  }

  // Gives each listed department without a live series a default one; the peer's id and name play
  // no part. Connection and lock are taken anew for each department, so other draws can come in
  // between, and the first failure ends the loop.
  store::Result<void> UpdateFederationInvoiceSettings(const std::vector<domain::Department>& list, std::string_view,
                                                      std::string_view) override {
    for (const auto& d : list) {
      auto conn = Db->connection();
      if (!conn) return std::unexpected(conn.error());
      NamedLock lock(*conn, std::string(kPrefixLock), std::string(kPrefixLockBusy));
      if (auto r = lock.acquire(); !r) return std::unexpected(r.error());
      // Checked under the lock: two pulls that handle the same department at once would otherwise
      // both find no series and both add one.
      auto exists = departmentInvoiceSettingsExists(*conn, d.ID);
      if (!exists) return std::unexpected(exists.error());
      if (*exists) continue;
      if (auto r = addDepartmentInvoiceSettings(*conn, d.ID, d.ParentID, nowSeconds()); !r)
        return std::unexpected(r.error());
    }
    return {};
  }

  // Adds a link under a fresh id with each call; it does not look for an existing link between the
  // two.
  store::Result<void> UpdateUserDepartment(std::string_view departmentID, std::string_view userID) override {
    const std::int64_t now = nowSeconds();
    domain::UserDepartment link;
    link.ID = utils::NewID();
    link.DepartmentID = departmentID;
    link.UserID = userID;
    link.CreatedAt = link.UpdatedAt = now;
    auto r = Db->exec(kInsertUserDepartment, kUserDepartments.values(link));
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  template <class... A>
  store::Result<std::vector<domain::Department>> departments(std::string_view sql, const A&... args) {
    return Db->query(kDepartmentColumns, sql, args...);
  }

  // The number of live series holding exactly this prefix.
  static store::Result<std::int64_t> checkExistingPrefix(mysql::Queries& q, const std::string& prefix) {
    // The prefix is bound twice: the first comparison follows the column's collation, the second
    // then requires equal bytes.
    return q.scalar<std::int64_t>(kCountLivePrefix, prefix, prefix);
  }

  static store::Result<bool> departmentInvoiceSettingsExists(mysql::Queries& q, std::string_view departmentID) {
    auto n = q.scalar<std::int64_t>(kCountLiveSeriesOfDepartment, departmentID);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
  }

  // The default series of a department under a free prefix. The caller holds
  // the prefix lock.
  store::Result<void> addDepartmentInvoiceSettings(mysql::Queries& q, std::string_view departmentID,
                                                   std::string_view parentID, std::int64_t now) {
    auto prefix = freePrefix(q);
    if (!prefix) return std::unexpected(prefix.error());
    // A department without a parent is recorded as a mother department in its series.
    return insertSeries(q, *prefix, departmentID, parentID.empty(), now);
  }

  // A prefix ("ABC - ") that no live series holds, drawn at most
  // kPrefixAttempts times.
  store::Result<std::string> freePrefix(mysql::Queries& q) {
    // A taken prefix leads to another draw, while a failed count ends the search at once, since
    // further draws would not tell whether a prefix is free.
    for (int attempt = 0; attempt < kPrefixAttempts; ++attempt) {
      // The separator belongs to the stored prefix, so a draw of "ABC" is checked and saved as
      // "ABC - ".
      std::string prefix = drawPrefix() + " - ";
      auto n = checkExistingPrefix(q, prefix);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return prefix;
    }
    return std::unexpected(
        store::Error{"no free waybill prefix after " + std::to_string(kPrefixAttempts) + " draws", 0});
  }

  // The default series of a department.
  static store::Result<void> insertSeries(mysql::Queries& q, const std::string& prefix, std::string_view departmentID,
                                          bool motherDepartment, std::int64_t now) {
    // The numbers are bound as text to keep their leading zeros: the series runs from 0001 to 1000
    // and starts at 0001.
    auto r = q.exec(kInsertSeries, utils::NewID(), prefix, std::string_view(""), std::string_view("0001"),
                    std::string_view("1000"), std::string_view("0001"), departmentID, motherDepartment,
                    now + kSeriesLifetime, now, now, std::int64_t{0});
    if (!r) return std::unexpected(r.error());
    return {};
  }

  std::shared_ptr<mysql::Pool> Db;
  std::function<std::string()> drawPrefix;
};

}  // namespace detail_department

store::Result<void> mirror_upserts::UpdateFederationDepartments(mysql::Queries& q,
                                                                const std::vector<domain::Department>& departments,
                                                                std::string_view federation_id,
                                                                std::string_view federation_name) {
  namespace d = detail_department;
  // The count decides per department between refreshing and inserting. Both paths are bound to the
  // given federation, so one peer's list cannot touch another peer's row with the same id.
  return upsertMirror(
      q, departments, d::kCountSharedDepartment, [&](const domain::Department&) { return federation_id; },
      [&](mysql::Queries& t, const domain::Department& x) {
        const domain::Department copy = d::stamped(x, federation_id, federation_name);
        return t.exec(d::kUpdateSharedDepartment, d::kSharedDepartmentRefresh.values(copy), x.ID, federation_id);
      },
      [&](mysql::Queries& t, const domain::Department& x) {
        const domain::Department copy = d::stamped(x, federation_id, federation_name);
        return t.exec(d::kInsertSharedDepartment, d::kSharedDepartments.values(copy));
      });
}

std::shared_ptr<store::DepartmentStore> NewDepartmentRepository(std::shared_ptr<mysql::Pool> db,
                                                                std::function<std::string()> drawPrefix) {
  return std::make_shared<detail_department::departmentRepository>(std::move(db), std::move(drawPrefix));
}

}  // namespace vd::sqlstore
