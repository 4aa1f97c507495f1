// The administration repository: stored roles, role assignments, the
// company's partner roles and user API tokens.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/mysql/table.hpp"
#include "store/sqlstore/certificates.hpp"
#include "store/sqlstore/classifiers.hpp"
#include "store/sqlstore/federation_master.hpp"
#include "store/sqlstore/federation_mirror_upserts.hpp"
#include "store/sqlstore/federation_servers.hpp"
#include "store/sqlstore/kpdc.hpp"
#include "store/sqlstore/measuring_tickets.hpp"
#include "store/sqlstore/peer_client_exports.hpp"
#include "store/sqlstore/peer_exports.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/rates.hpp"
#include "store/sqlstore/signatures.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "store/sqlstore/waybill_numbers.hpp"
#include "store/sqlstore/waybill_pdf.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_administration {

// ---- roles
// `roles` holds the permissions joined into one text, not a JSON list, so its
// rows are bound and read by position, in the description's column order.
constexpr auto kRoles = mysql::Table<domain::Role>::of("roles");
// Built once at start-up from the constexpr table description, so the column list always follows
// it. CreateRole binds seven values in that order: id, name, display name, joined permissions,
// created, updated, deleted.
const std::string kInsertRole = kRoles.insert();
// Creation times are whole seconds, so several roles can share one; the id breaks such ties and
// keeps the list in the same order on each read.
const std::string kSelectLiveRoles = kRoles.select() + " WHERE deleted_at = 0 ORDER BY created_at, id";
// There is no deleted_at condition here, so a soft-deleted role can still be read by its id. The
// live-only rule belongs to the list and to the lookup by name.
const std::string kSelectRoleById = kRoles.select() + " WHERE id = ?";
// The name compares byte for byte: the binary collation ignores trailing
// blanks, the cast does not.
const std::string kSelectLiveRoleByName =
    kRoles.select() +
    " WHERE name = ? AND CAST(name AS BINARY) = CAST(? AS BINARY) AND deleted_at = 0 ORDER BY created_at, id LIMIT 1";
// Only these four columns are written, so the creation time and the deletion mark survive an edit.
// The id in the WHERE clause is the fifth and last value to bind.
const std::string kUpdateRole =
    kRoles.only(&domain::Role::Name, &domain::Role::DisplayName, &domain::Role::Permissions, &domain::Role::UpdatedAt)
        .update() +
    " WHERE id = ?";
// Counts the assignment rows of a role whatever their own deleted_at holds, the same test that the
// NOT EXISTS in the soft delete makes. The two must agree, because DeleteRole uses this count to
// explain why that statement changed nothing.
constexpr std::string_view kCountRoleAssignments = "SELECT COUNT(*) FROM user_roles WHERE role_id = ?";
// Takes three values: the deletion time, then the role id twice. Test and update are one
// statement, so no separate earlier check has to be relied on.
constexpr std::string_view kSoftDeleteUnassignedRole =
    "UPDATE roles SET deleted_at = ? WHERE id = ? AND NOT EXISTS (SELECT 1 FROM user_roles WHERE role_id = ?)";

// ---- assignments
// `user_roles`: the role itself is joined, apart.
constexpr auto kUserRoles = mysql::Table<domain::UserRole>::of("user_roles").without(&domain::UserRole::Role);
// Inserts nothing when the id names a soft-deleted stored role.
const std::string kInsertUserRoleUnlessDeleted =
    "INSERT INTO user_roles (" + kUserRoles.list() +
    ") SELECT ?, ?, ?, ?, ?, 0 FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM roles WHERE id = ? AND deleted_at <> 0)";
// Removes the row outright, where a role is only marked as deleted. The id is that of the
// assignment, not of the role or the user.
constexpr std::string_view kDeleteUserRole = "DELETE FROM user_roles WHERE id = ?";
// Yields thirteen columns: the six of the assignment first, then the seven of the role.
// GetUserRoles splits them by index, so a change to either column list must be carried into its
// JoinedRow. The inner join drops assignments whose role has no row in `roles`, which is why
// built-in roles need a query of their own.
const std::string kSelectUserStoredRoles =
    "SELECT " + kUserRoles.list("ur") + ", " + kRoles.list("r") +
    " FROM user_roles ur JOIN roles r ON r.id = ur.role_id "
    "WHERE ur.user_id = ? AND ur.deleted_at = 0 AND r.deleted_at = 0 ORDER BY ur.created_at, ur.id";
// Takes the user id and exactly four role ids. It reads `user_roles` alone, since a built-in role
// need not have a row in `roles`. The order puts a role's oldest assignment first, and
// GetUserRoles relies on that when it keeps only one.
constexpr std::string_view kSelectUserBuiltinAssignments =
    "SELECT role_id, id FROM user_roles WHERE user_id = ? AND role_id IN (?, ?, ?, ?) ORDER BY created_at, id";
// Replacing a user's roles and departments.
constexpr std::string_view kLockUser = "SELECT id FROM users WHERE id = ? FOR UPDATE";
// Clears all of the user's assignments, built-in roles included, so the replacing list has to name
// every role the user is to keep.
constexpr std::string_view kDeleteUserRoles = "DELETE FROM user_roles WHERE user_id = ?";
// The join limits the delete to live links into live departments. A link to a soft-deleted
// department stays in place when the user's departments are replaced.
constexpr std::string_view kDeleteLinksToLiveDepartments =
    "DELETE du FROM department_users du INNER JOIN departments d ON d.id = du.department_id "
    "WHERE du.user_id = ? AND du.deleted_at = 0 AND d.deleted_at = 0";
const std::string kInsertUserDepartment = tables::kUserDepartments.insert();
// Selects only the six assignment columns; the role was left out of the table description, so rows
// read this way carry a role id but no role.
const std::string kSelectLiveAssignments = kUserRoles.select() + " WHERE deleted_at = 0 ORDER BY created_at, id";

// ---- partner roles
constexpr std::string_view kLockCompanyRoles =
    "SELECT company_role, deleted_at FROM company_role ORDER BY created_at, id FOR UPDATE";
constexpr auto kCompanyRoles = mysql::Table<domain::CompanyRole>::of("company_role");
const std::string kInsertCompanyRole = kCompanyRoles.insert();
// Clears the deletion mark and nothing else, so a revived word keeps its old id and creation time,
// and with them its place in the ordered lists.
constexpr std::string_view kReviveCompanyRole = "UPDATE company_role SET deleted_at = 0 WHERE company_role = ?";
// The deleted_at = 0 condition keeps the first deletion time: a row that is already retired is not
// stamped again.
constexpr std::string_view kRetireCompanyRole =
    "UPDATE company_role SET deleted_at = ? WHERE company_role = ? AND deleted_at = 0";
// Retired rows are included, with their deletion times, so a reader of this list must look at
// deleted_at to tell which words are in force.
const std::string kSelectCompanyRoles = kCompanyRoles.select() + " ORDER BY created_at, id";
constexpr std::string_view kSelectCompanyRoleWords = "SELECT company_role FROM company_role ORDER BY created_at, id";
// The word is bound twice, first for the plain comparison and then for the byte-exact one, as in
// the role lookup by name.
constexpr std::string_view kCountLiveCompanyRole =
    "SELECT COUNT(*) FROM company_role WHERE company_role = ? "
    "AND CAST(company_role AS BINARY) = CAST(? AS BINARY) AND deleted_at = 0";

// ---- user API tokens
constexpr auto kUserTokens = mysql::Table<domain::UserToken>::of("user_tokens");
const std::string kInsertUserToken = kUserTokens.insert();
const std::string kSelectLiveUserTokensOfUser =
    kUserTokens.select() + " WHERE user_id = ? AND deleted_at = 0 ORDER BY created_at, id";
// Sets both marks, since the lookup of a valid token demands that neither is set. Asking for the
// user id as well means that a token id belonging to another user changes nothing.
constexpr std::string_view kRevokeUserToken =
    "UPDATE user_tokens SET deleted_at = ?, revoked = 1 WHERE id = ? AND user_id = ?";
// Takes the token twice: the plain comparison finds candidates by the column's collation, and the
// binary cast then rejects one that differs in case or in trailing blanks.
const std::string kSelectLiveUserTokenByToken =
    kUserTokens.select() +
    " WHERE token = ? AND CAST(token AS BINARY) = CAST(? AS BINARY) AND deleted_at = 0 AND revoked = 0 LIMIT 1";

constexpr std::string_view kBearerPrefix = "Bearer ";

// Whole seconds since the Unix epoch, the unit of the created, updated and deleted columns written
// here. A deletion time of 0 means a live row, which a real clock reading does not collide with.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A `roles` row as read by position; permissions still joined.
using RoleRow =
    std::tuple<std::string, std::string, std::string, std::string, std::int64_t, std::int64_t, std::int64_t>;
using AssignmentRow = std::tuple<std::string, std::string, std::string, std::int64_t, std::int64_t, std::int64_t>;

// Takes the row as an rvalue because the strings are moved out of it; the row must not be read
// afterwards. The seven names bind by position, so they have to stay in the column order of
// `roles`.
domain::Role toRole(RoleRow&& row) {
  auto& [id, name, display_name, permissions, created_at, updated_at, deleted_at] = row;
  domain::Role r;
  r.ID = std::move(id);
  r.Name = std::move(name);
  r.DisplayName = std::move(display_name);
  // Turns the joined text back into the list, the reverse of the JoinPermissions call made before
  // each write.
  r.Permissions = domain::SplitPermissions(permissions);
  r.CreatedAt = created_at;
  r.UpdatedAt = updated_at;
  // Kept because the lookup by id also returns soft-deleted roles, and this field is how a caller
  // recognises one.
  r.DeletedAt = deleted_at;
  return r;
}

// Converts the six assignment columns and leaves Role at its default. GetUserRoles fills it from
// the joined half of its row; GetAllUserRoles leaves it as it is.
domain::UserRole toUserRole(AssignmentRow&& row) {
  auto& [id, user_id, role_id, created_at, updated_at, deleted_at] = row;
  domain::UserRole ur;
  ur.ID = std::move(id);
  ur.UserID = std::move(user_id);
  ur.RoleID = std::move(role_id);
  ur.CreatedAt = created_at;
  ur.UpdatedAt = updated_at;
  ur.DeletedAt = deleted_at;
  return ur;
}

// The ids without repeats, in their first order.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    // A linear search for each id keeps the first order without a second container, at quadratic
    // cost, which suits short lists. For example, {b, a, b} gives {b, a}, and an empty list stays
    // empty.
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

// Implements the store interface over one connection pool. Roles, assignments, partner roles and
// user tokens are handled here in full; the later methods hand the pool, or a transaction on it,
// to the functions of other modules. Pool, statement and commit errors are passed to the caller as
// unexpected values.
class adminRepository final : public store::AdministrationStore {
 public:
  explicit adminRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  store::Result<domain::Role> CreateRole(const domain::Role& role) override {
    // Works on a copy so that the caller gets back the role with its generated id and times. An id
    // or creation time set in the argument is overwritten.
    domain::Role out = role;
    out.ID = utils::NewID();
    out.CreatedAt = out.UpdatedAt = nowSeconds();
    const std::string permissions = domain::JoinPermissions(role.Permissions);
    // Bound by hand rather than through the table's values(), because the permissions go in as
    // joined text. The order must match kInsertRole, and the closing zero stores the row as live.
    auto r = Db->exec(kInsertRole, out.ID, out.Name, out.DisplayName, permissions, out.CreatedAt, out.UpdatedAt,
                      std::int64_t{0});
    if (!r) return std::unexpected(r.error());
    return out;
  }

  store::Result<std::vector<domain::Role>> GetRoles() override {
    auto rows = Db->query<RoleRow>(kSelectLiveRoles);
    if (!rows) return std::unexpected(rows.error());
    std::vector<domain::Role> out;
    out.reserve(rows->size());
    for (RoleRow& row : *rows) out.push_back(toRole(std::move(row)));
    return out;
  }

  store::Result<domain::Role> GetRoleByID(std::string_view id) override {
    // Two levels to unwrap: the outer one says whether the query worked, the inner one whether a
    // row was found. A failed query is returned at once and never falls through to the built-in
    // roles.
    auto row = Db->optional<RoleRow>(kSelectRoleById, id);
    if (!row) return std::unexpected(row.error());
    if (*row) return toRole(std::move(**row));
    // Built-in roles are consulted only when no row has this id, so a stored row takes precedence,
    // even a soft-deleted one. An id unknown to both gives the no-rows error.
    if (auto builtin = domain::findDefaultRole(id)) return std::move(*builtin);
    return std::unexpected(mysql::noRowsError());
  }

  store::Result<domain::Role> GetRoleByName(std::string_view name) override {
    // Searches stored live roles only; unlike the lookup by id, it has no fallback to the built-in
    // ones. The name fills both placeholders of the statement.
    auto row = Db->single<RoleRow>(kSelectLiveRoleByName, name, name);
    if (!row) return std::unexpected(row.error());
    return toRole(std::move(*row));
  }

  store::Result<void> UpdateRole(const domain::Role& role) override {
    const std::string permissions = domain::JoinPermissions(role.Permissions);
    // The update time is taken from the clock here and role.UpdatedAt is ignored. The number of
    // changed rows is not examined, so an id that matches no row also ends in success.
    auto r = Db->exec(kUpdateRole, role.Name, role.DisplayName, permissions, nowSeconds(), role.ID);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  store::Result<void> DeleteRole(std::string_view id) override {
    // Asks whether any assignment names the role. It runs before the delete to give the plain
    // refusal, and again afterwards if the delete touched nothing.
    auto assigned = [&]() -> store::Result<bool> {
      auto n = Db->scalar<std::int64_t>(kCountRoleAssignments, id);
      if (!n) return std::unexpected(n.error());
      return *n > 0;
    };
    auto before = assigned();
    if (!before) return std::unexpected(before.error());
    if (*before) return std::unexpected(store::Error{std::string(store::kRoleAssignedText), 0});
    // The statement itself tests again, so an assignment made meanwhile
    // still keeps the role live.
    auto r = Db->exec(kSoftDeleteUnassignedRole, nowSeconds(), id, id);
    if (!r) return std::unexpected(r.error());
    // Zero rows has two possible causes. If someone assigned the role after the first count, the
    // second count is above 0 and the caller gets the same refusal as before. If the count is
    // still 0, no row had this id, and the call ends in success.
    if (r->affected == 0) {
      auto after = assigned();
      if (!after) return std::unexpected(after.error());
      if (*after) return std::unexpected(store::Error{std::string(store::kRoleAssignedText), 0});
    }
    return {};
  }

  // Adds an assignment and leaves the user's other ones alone; ReplaceUserRolesAndDepartments is
  // the method that swaps the whole set.
  store::Result<void> UpdateUserRole(std::string_view user_id, std::string_view role_id) override {
    const std::string id = utils::NewID();
    const std::int64_t now = nowSeconds();
    // The role id is bound twice, as the stored value and in the NOT EXISTS test. That test looks
    // for a soft-deleted row, not for a live one, so a built-in role without a row in `roles` can
    // be assigned too.
    auto r = Db->exec(kInsertUserRoleUnlessDeleted, id, user_id, role_id, now, now, role_id);
    if (!r) return std::unexpected(r.error());
    // The INSERT ... SELECT succeeds with no rows when the role is soft-deleted, so this count is
    // the only sign that the assignment was refused.
    if (r->affected == 0) return std::unexpected(mysql::noRowsError());
    return {};
  }

  store::Result<void> DeleteUserRole(std::string_view id) override {
    auto r = Db->exec(kDeleteUserRole, id);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  // Gathers the list in two passes: stored roles through the join, then built-in ones matched by
  // id. Stored roles therefore come first, whatever the assignment times.
  store::Result<std::vector<domain::UserRole>> GetUserRoles(std::string_view user_id) override {
    using JoinedRow =
        std::tuple<std::string, std::string, std::string, std::int64_t, std::int64_t, std::int64_t, std::string,
                   std::string, std::string, std::string, std::int64_t, std::int64_t, std::int64_t>;
    auto joined = Db->query<JoinedRow>(kSelectUserStoredRoles, user_id);
    if (!joined) return std::unexpected(joined.error());
    std::vector<domain::UserRole> out;
    out.reserve(joined->size());
    for (JoinedRow& j : *joined) {
      // Indexes 0 to 5 are the assignment and 6 to 12 the role, as laid out in
      // kSelectUserStoredRoles. Each string is moved out of its own element once, so splitting one
      // row in this way is sound.
      domain::UserRole ur =
          toUserRole(AssignmentRow{std::move(std::get<0>(j)), std::move(std::get<1>(j)), std::move(std::get<2>(j)),
                                   std::get<3>(j), std::get<4>(j), std::get<5>(j)});
      ur.Role = toRole(RoleRow{std::move(std::get<6>(j)), std::move(std::get<7>(j)), std::move(std::get<8>(j)),
                               std::move(std::get<9>(j)), std::get<10>(j), std::get<11>(j), std::get<12>(j)});
      out.push_back(std::move(ur));
    }

    // The query has four placeholders for role ids, filled from elements 0 to 3. A further
    // built-in role would need both another placeholder and another argument, or the loop below
    // would never find it.
    const auto& builtins = domain::DefaultRoles();
    auto found = Db->query<std::tuple<std::string, std::string>>(kSelectUserBuiltinAssignments, user_id, builtins[0].ID,
                                                                 builtins[1].ID, builtins[2].ID, builtins[3].ID);
    if (!found) return std::unexpected(found.error());
    const std::int64_t now = nowSeconds();
    // The outer loop runs over the built-in roles, so they are listed in the order of DefaultRoles
    // and not by assignment time. The inner one stops at the first match, the oldest assignment.
    for (const domain::Role& builtin : builtins) {
      for (const auto& [role_id, assignment_id] : *found) {
        if (role_id != builtin.ID) continue;
        domain::UserRole ur;
        ur.ID = assignment_id;
        ur.Role = builtin;
        // The query fetches only the role id and the assignment id, so this is the time of the
        // call, not the time of the assignment. UserID and RoleID keep their defaults; the role is
        // identified through Role.
        ur.CreatedAt = now;
        out.push_back(std::move(ur));
        break;  // a built-in role assigned twice is listed once
      }
    }
    return out;
  }

  store::Result<std::vector<domain::UserRole>> GetAllUserRoles() override {
    // Covers all users at once and joins no roles, so each entry has RoleID set and Role at its
    // default.
    auto rows = Db->query<AssignmentRow>(kSelectLiveAssignments);
    if (!rows) return std::unexpected(rows.error());
    std::vector<domain::UserRole> out;
    out.reserve(rows->size());
    for (AssignmentRow& row : *rows) out.push_back(toUserRole(std::move(row)));
    return out;
  }

  store::Result<void> ReplaceUserRolesAndDepartments(std::string_view user_id, const std::vector<std::string>& role_ids,
                                                     const std::vector<std::string>& department_ids) override {
    // Deletes and inserts share one transaction, and commit is reached only if each of them
    // succeeded. Otherwise a failure halfway could leave the user with the old roles gone and only
    // part of the new ones stored.
    auto tx = Db->begin();
    // Locks the user's row until the transaction ends, so two replacements for the same user run
    // one after the other and their deletes and inserts do not mix. The result is checked for an
    // error only, not for whether a row came back.
    if (auto r = tx.query<std::string>(kLockUser, user_id); !r) return std::unexpected(r.error());
    if (auto r = tx.exec(kDeleteUserRoles, user_id); !r) return std::unexpected(r.error());
    if (auto r = tx.exec(kDeleteLinksToLiveDepartments, user_id); !r) return std::unexpected(r.error());
    const std::int64_t now = nowSeconds();
    // Repeats are dropped first, so a role named twice in the request is assigned once. Each entry
    // gets a fresh id, so assignment ids do not outlast a replacement.
    for (const std::string& role_id : distinct(role_ids)) {
      auto r = tx.exec(kInsertUserRoleUnlessDeleted, utils::NewID(), user_id, role_id, now, now, role_id);
      if (!r) return std::unexpected(r.error());
      // One soft-deleted role refuses the whole request: the method leaves before the commit, and
      // before any department is written.
      if (r->affected == 0) return std::unexpected(mysql::noRowsError());
    }
    for (const std::string& department_id : distinct(department_ids)) {
      domain::UserDepartment link;
      link.ID = utils::NewID();
      link.DepartmentID = department_id;
      link.UserID = user_id;
      link.CreatedAt = link.UpdatedAt = now;
      if (auto r = tx.exec(kInsertUserDepartment, tables::kUserDepartments.values(link)); !r)
        return std::unexpected(r.error());
    }
    if (auto r = tx.commit(); !r) return std::unexpected(r.error());
    return {};
  }

  // Brings the table in line with the given words and returns the time used for this change. Say a
  // and c are live and b is retired. The words {b, c, d} then revive b, leave c untouched, insert
  // d and retire a. An empty list retires every live word.
  store::Result<std::int64_t> UpdateCompanyRoles(const std::vector<std::string>& words) override {
    auto tx = Db->begin();
    // Reads and locks the existing rows in one step, so the comparison below works on a state that
    // another update cannot change before the commit.
    auto rows = tx.query<std::tuple<std::string, std::int64_t>>(kLockCompanyRoles);
    if (!rows) return std::unexpected(rows.error());
    // Word -> deletion time; a later row of the same word wins.
    std::map<std::string, std::int64_t, std::less<>> known;
    // Keys are moved out of the fetched rows, which are not read again. The query's order by
    // creation time and id decides which row counts as the later one.
    for (auto& [word, deleted_at] : *rows) known[std::move(word)] = deleted_at;

    const std::int64_t t = nowSeconds();
    for (const std::string& word : words) {
      auto it = known.find(word);
      if (it == known.end()) {
        domain::CompanyRole row;
        row.ID = utils::NewID();
        row.Role = word;
        row.CreatedAt = row.UpdatedAt = t;
        if (auto r = tx.exec(kInsertCompanyRole, kCompanyRoles.values(row)); !r) return std::unexpected(r.error());
        continue;  // a word given twice inserts again
      }
      // A live word needs no statement at all; only one with a deletion time is revived.
      if (it->second != 0) {
        if (auto r = tx.exec(kReviveCompanyRole, word); !r) return std::unexpected(r.error());
      }
      // Taking the word out marks it as wanted. What is left in the map after the loop is exactly
      // the stored words that the request did not name.
      known.erase(it);
    }
    for (const auto& [word, deleted_at] : known) {
      // Words that were already retired are passed over, so their deletion time stays that of the
      // earlier change.
      if (deleted_at != 0) continue;
      if (auto r = tx.exec(kRetireCompanyRole, t, word); !r) return std::unexpected(r.error());
    }
    if (auto r = tx.commit(); !r) return std::unexpected(r.error());
    return t;
  }

  store::Result<std::vector<domain::CompanyRole>> GetCompanyRoles() override {
    return Db->query(kCompanyRoles.columns(), kSelectCompanyRoles);
  }

  store::Result<std::vector<domain::CompanyRole>> GetAllCompanyRoles() override {
    auto words = Db->query<std::string>(kSelectCompanyRoleWords);
    if (!words) return std::unexpected(words.error());
    std::vector<domain::CompanyRole> out(words->size());
    // Only the word is filled in; id and times keep their defaults. As the query has no deleted_at
    // condition, retired words are in this list as well, with nothing to tell them apart.
    for (std::size_t i = 0; i < words->size(); ++i) out[i].Role = std::move((*words)[i]);
    return out;
  }

  store::Result<bool> GetCompanyClient(std::string_view word) override {
    // True only for a live word that matches byte for byte; a retired one counts as absent. Both
    // placeholders get the same word.
    auto n = Db->scalar<std::int64_t>(kCountLiveCompanyRole, word, word);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
  }

  store::Result<void> AddUserToken(std::string_view user_id, std::string_view token, std::string_view role) override {
    // An empty token must never be stored: ValidToken cuts "Bearer " down to an empty string,
    // which would then match such a row.
    if (token.empty()) return std::unexpected(store::Error{std::string(store::kEmptyTokenText), 0});
    const std::int64_t now = nowSeconds();
    domain::UserToken row;
    row.ID = utils::NewID();
    row.Token = token;
    row.UserID = user_id;
    row.Role = role;
    row.CreatedAt = row.UpdatedAt = now;
    auto r = Db->exec(kInsertUserToken, kUserTokens.values(row));
    if (!r) return std::unexpected(r.error());
    return {};
  }

  store::Result<std::vector<domain::UserToken>> GetUserTokenByUserID(std::string_view user_id) override {
    return Db->query<domain::UserToken>(kSelectLiveUserTokensOfUser, user_id);
  }

  store::Result<void> DeleteUserToken(std::string_view id, std::string_view user_id) override {
    // Success means that the statement ran. An unknown id, or one belonging to another user,
    // changes no row and is not reported as an error.
    auto r = Db->exec(kRevokeUserToken, nowSeconds(), id, user_id);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  store::Result<domain::UserToken> ValidToken(std::string_view token) override {
    // Accepts the token with or without the scheme, so a whole header value can be passed in. The
    // prefix is matched exactly, including case and the single blank, and is removed once. Only
    // the local view is shortened; the caller's text is not touched.
    if (token.starts_with(kBearerPrefix)) token.remove_prefix(kBearerPrefix.size());
    // Tokens are ASCII; other text matches none (and the ASCII column could
    // not even be compared with it).
    for (char ch : token) {
      // The cast matters where char is signed: the byte 0xC3 would read as -61 there and pass the
      // test unnoticed. The answer is the no-rows error, so such text is reported as an unknown
      // token and not as a failed query.
      if (static_cast<unsigned char>(ch) >= 0x80) return std::unexpected(mysql::noRowsError());
    }
    return Db->single<domain::UserToken>(kSelectLiveUserTokenByToken, token, token);
  }

  // ---- Rates (rates.cpp)

  store::Result<domain::Rate> CreateRate(const domain::Rate& rate) override { return rates::CreateRate(*Db, rate); }
  // These methods hold no logic of their own; rules for rates belong in the rates module, and this
  // class only supplies the pool.
  store::Result<domain::Rate> UpdateRate(const domain::Rate& rate) override { return rates::UpdateRate(*Db, rate); }
  store::Result<void> DeleteRate(std::string_view id) override { return rates::DeleteRate(*Db, id); }
  store::Result<std::vector<domain::Rate>> GetRates() override { return rates::GetRates(*Db); }
  store::Result<domain::Rate> GetRateByID(std::string_view id) override { return rates::GetRateByID(*Db, id); }
  store::Result<domain::Rate> GetRateByName(std::string_view name) override { return rates::GetRateByName(*Db, name); }
  store::Result<domain::Rate> GetRateByIDWithSharedFallback(std::string_view id) override {
    return rates::GetRateByIDWithSharedFallback(*Db, id);
  }
  store::Result<store::ByID<domain::Rate>> GetRatesByIDsWithSharedFallback(
      const std::vector<std::string>& ids) override {
    return rates::GetRatesByIDsWithSharedFallback(*Db, ids);
  }

  // ---- Certificates: types and the company's certificates (sqlstore/certificates.cpp)

  store::Result<domain::CertificateType> CreateCertType(std::string_view name, std::string_view code) override {
    // Publish supplies the transaction and the time, and the callback does its work with those
    // two. A write added here should use the given tx, not the pool, or it would run outside that
    // transaction.
    return Publish(*Db,
                   [&](mysql::Tx& tx, std::int64_t now) { return certificates::CreateCertType(tx, name, code, now); });
  }
  store::Result<std::vector<domain::CertificateType>> GetCertTypes() override {
    return certificates::GetCertTypes(*Db);
  }
  store::Result<domain::CertificateType> GetCertTypeByID(std::string_view id) override {
    return certificates::GetCertTypeByID(*Db, id);
  }
  store::Result<domain::CertificateType> GetFederationCertTypeByID(std::string_view id) override {
    return certificates::GetFederationCertTypeByID(*Db, id);
  }
  store::Result<domain::CertificateType> UpdateCertType(const domain::CertificateType& type) override {
    return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) { return certificates::UpdateCertType(tx, type, now); });
  }
  store::Result<void> DeleteCertType(std::string_view id) override {
    return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) { return certificates::DeleteCertType(tx, id, now); });
  }
  store::Result<domain::Certificate> CreateCompanyCertificate(const domain::Certificate& cert) override {
    // The hold is a local variable, so it lives until Publish has returned and the write is over.
    // Ending it sooner would let go of the lock while the certificate is still being created.
    auto held = certificates::HoldCertificatesLock(*Db);
    if (!held) return std::unexpected(held.error());
    // Runs on the connection that belongs to the hold, not on another one from the pool, so lock
    // and write share a connection.
    return Publish((*held)->conn, [&](mysql::Tx& tx, std::int64_t now) {
      return certificates::CreateCompanyCertificate(tx, cert, now);
    });
  }
  store::Result<domain::Certificate> UpdateCompanyCertificate(const domain::Certificate& cert) override {
    return Publish(
        *Db, [&](mysql::Tx& tx, std::int64_t now) { return certificates::UpdateCompanyCertificate(tx, cert, now); });
  }
  store::Result<void> DeleteCompanyCertificate(std::string_view id) override {
    return Publish(
        *Db, [&](mysql::Tx& tx, std::int64_t now) { return certificates::DeleteCompanyCertificate(tx, id, now); });
  }
  store::Result<std::vector<domain::Certificate>> GetCompanyCertificates(bool all) override {
    return certificates::GetCompanyCertificates(*Db, all);
  }
  store::Result<domain::Certificate> GetCertificateByID(std::string_view id) override {
    return certificates::GetCertificateByID(*Db, id);
  }
  store::Result<domain::Certificate> GetFederationCertificateByID(std::string_view id) override {
    return certificates::GetFederationCertificateByID(*Db, id);
  }
  store::Result<std::vector<std::string>> GetCompanyCertificateTypes(bool all) override {
    return certificates::GetCompanyCertificateTypes(*Db, all);
  }
  // The error type is store::PairFailure and not the usual store error, so the return type is
  // spelled out here and in the update. The pool is handed over whole, without Publish around the
  // call.
  std::expected<store::CertificatePair, store::PairFailure> CreateCertificatePair(const domain::Certificate& cert,
                                                                                  std::string_view company_id,
                                                                                  store::PairHalf first) override {
    return certificates::CreateCertificatePair(*Db, cert, company_id, first);
  }
  std::expected<store::CertificatePair, store::PairFailure> UpdateCertificatePair(
      const domain::Certificate& cert, std::string_view company_id, std::string_view client_cert_id) override {
    return certificates::UpdateCertificatePair(*Db, cert, company_id, client_cert_id);
  }
  // ---- Company forms and banks (sqlstore/classifiers.cpp)

  store::Result<domain::CompanyForm> CreateCompanyForm(std::string_view name) override {
    // Unlike the certificate types above, forms and banks are passed the pool directly, so any
    // transaction they need has to be opened in the classifiers module.
    return classifiers::CreateCompanyForm(*Db, name);
  }
  store::Result<std::vector<domain::CompanyForm>> GetCompanyForms(bool all) override {
    return classifiers::GetCompanyForms(*Db, all);
  }
  store::Result<std::vector<domain::CompanyForm>> GetFederationCompanyForms() override {
    return classifiers::GetFederationCompanyForms(*Db);
  }
  store::Result<void> DeleteCompanyForm(std::string_view id) override {
    return classifiers::DeleteCompanyForm(*Db, id);
  }
  store::Result<domain::CompanyForm> UpdateCompanyForm(const domain::CompanyForm& form) override {
    return classifiers::UpdateCompanyForm(*Db, form);
  }
  store::Result<domain::Bank> AddBank(std::string_view name, std::string_view code) override {
    return classifiers::AddBank(*Db, name, code);
  }
  store::Result<std::vector<domain::Bank>> GetBanks(bool all) override { return classifiers::GetBanks(*Db, all); }
  store::Result<std::vector<domain::Bank>> GetFederationBanks() override {
    return classifiers::GetFederationBanks(*Db);
  }
  store::Result<domain::Bank> UpdateBank(std::string_view id, std::string_view name, std::string_view code) override {
    return classifiers::UpdateBank(*Db, id, name, code);
  }
  store::Result<void> DeleteBank(std::string_view id) override { return classifiers::DeleteBank(*Db, id); }

  // ---- Signatures (sqlstore/signatures.cpp)

  store::Result<domain::Signatures> CreateSignatures(const domain::Signatures& signature) override {
    return signatures::CreateSignatures(*Db, signature);
  }
  store::Result<std::vector<domain::Signatures>> GetAllSignatures() override {
    return signatures::GetAllSignatures(*Db);
  }
  store::Result<std::vector<domain::Signatures>> GetSignatures(std::string_view owner_id) override {
    return signatures::GetSignatures(*Db, owner_id);
  }
  // The optional inside the result keeps two cases apart: an error for a failed read, and an empty
  // value for a read that has no signature to give.
  store::Result<std::optional<domain::Signatures>> GetSignature(std::string_view id) override {
    return signatures::GetSignature(*Db, id);
  }
  store::Result<domain::Signatures> UpdateSignature(const domain::Signatures& signature) override {
    return signatures::UpdateSignature(*Db, signature);
  }
  store::Result<void> DeleteSignature(std::string_view id) override { return signatures::DeleteSignature(*Db, id); }
  // The argument is a file id, whereas GetSignature takes the id of the signature, and the result
  // is a plain string.
  store::Result<std::string> GetSignatureByID(std::string_view file_id) override {
    return signatures::GetSignatureByID(*Db, file_id);
  }

  // ---- KPDC service token (sqlstore/kpdc.cpp)

  store::Result<domain::KpdcToken> GetKpdcToken() override { return kpdc::GetKpdcToken(*Db); }
  store::Result<void> AddKpdcToken(std::string_view token, std::string_view refresh_token) override {
    return kpdc::AddKpdcToken(*Db, token, refresh_token);
  }
  store::Result<void> UpdateKpdcToken(std::string_view token, std::string_view refresh_token) override {
    return kpdc::UpdateKpdcToken(*Db, token, refresh_token);
  }

  // ---- Federation exchange (sqlstore/federation_master.cpp)
  store::Result<void> UpdateFederationBanks(const std::vector<domain::Bank>& banks, std::string_view federation_id,
                                            std::string_view federation_name) override {
    // The callback gets a query interface from ReceiveMirror and must do its writes through it,
    // not through the pool. It captures the arguments by reference, so it may run only during this
    // call.
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return federation_master::UpdateFederationBanks(q, banks, federation_id, federation_name);
    });
  }
  store::Result<void> UpdateFederationForms(const std::vector<domain::CompanyForm>& forms,
                                            std::string_view federation_id, std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return federation_master::UpdateFederationForms(q, forms, federation_id, federation_name);
    });
  }
  store::Result<void> UpdateFederationCertificates(const std::vector<domain::Certificate>& certificates,
                                                   std::string_view federation_id,
                                                   std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return federation_master::UpdateFederationCertificates(q, certificates, federation_id, federation_name);
    });
  }
  store::Result<void> UpdateFederationCertificateTypes(const std::vector<domain::CertificateType>& types,
                                                       std::string_view federation_id,
                                                       std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return federation_master::UpdateFederationCertificateTypes(q, types, federation_id, federation_name);
    });
  }
  store::Result<std::vector<domain::FederationServerInfo>> GetFederationInfo() override {
    return federation_master::GetFederationInfo(*Db);
  }
  store::Result<domain::FederationServerInfo> GetFederationServerByID(std::string_view federation_id) override {
    return federation_master::GetFederationServerByID(*Db, federation_id);
  }

  // ---- Peer map data (federation exports)

  store::Result<std::vector<domain::Rate>> GetFederationRates(std::int64_t since) override {
    return peer_exports::GetFederationRates(*Db, since);
  }

  // ---- Peer server list

  store::Result<void> UpdateFederationServers(const std::vector<domain::FederationServerInfo>& servers) override {
    return federation_servers::UpdateFederationServers(*Db, servers);
  }
  // Takes this side's server id, while the short name below is set by federation id; the two must
  // not be swapped, and both being string views, the compiler will not notice.
  store::Result<void> UpdateFederationServersStatus(std::string_view local_server_id, bool online) override {
    return federation_servers::UpdateFederationServersStatus(*Db, local_server_id, online);
  }
  store::Result<void> UpdateFederationShortName(std::string_view federation_id, std::string_view short_name) override {
    return federation_servers::UpdateFederationShortName(*Db, federation_id, short_name);
  }

  // ---- Waybill PDF

  store::Result<std::optional<std::string>> GetWaybillKvaIDs(std::string_view cargo_id) override {
    return waybill_pdf::GetWaybillKvaIDs(*Db, cargo_id);
  }

  // ---- Peer clients' data

  store::Result<std::vector<domain::Bank>> GetFederationBanksForSync(std::int64_t since) override {
    return peer_client_exports::GetFederationBanksForSync(*Db, since);
  }
  store::Result<std::vector<domain::CompanyForm>> GetFederationCompanyFormsForSync(std::int64_t since) override {
    return peer_client_exports::GetFederationCompanyFormsForSync(*Db, since);
  }
  store::Result<std::vector<domain::Certificate>> GetFederationCompanyCertificatesForSync(std::int64_t since) override {
    return peer_client_exports::GetFederationCompanyCertificatesForSync(*Db, since);
  }
  store::Result<std::vector<domain::CertificateType>> GetFederationCertTypesForSync(std::int64_t since) override {
    return peer_client_exports::GetFederationCertTypesForSync(*Db, since);
  }

  // ---- Map-data pull: mirror upserts (sqlstore/federation_mirror_upserts.cpp)
  store::Result<void> UpdateFederationRates(const std::vector<domain::Rate>& rates, std::string_view federation_id,
                                            std::string_view federation_name) override {
    // Received rates go through ReceiveMirror like the banks, forms and certificates above, though
    // the upsert itself sits in a different module.
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return mirror_upserts::UpdateFederationRates(q, rates, federation_id, federation_name);
    });
  }

  // ---- Measuring tickets

  store::Result<domain::KpdcSyncState> GetKpdcSyncState(std::string_view endpoint) override {
    return measuring_tickets::GetKpdcSyncState(*Db, endpoint);
  }
  store::Result<void> UpsertKpdcSyncState(std::string_view endpoint, std::int64_t last_doc_id) override {
    return measuring_tickets::UpsertKpdcSyncState(*Db, endpoint, last_doc_id);
  }

  // ---- Waybill number series and settings (sqlstore/waybill_numbers.cpp)

  store::Result<domain::InvoiceSettings> GetInvoiceNumberingSettings() override {
    return waybill_numbers::GetInvoiceNumberingSettings(*Db);
  }
  // Two separate writes: this one takes the settings object, the next a single number series. Both
  // go straight to the waybill_numbers module with the pool.
  store::Result<void> UpdateInvoiceSettings(const domain::InvoiceSettings& settings) override {
    return waybill_numbers::UpdateInvoiceSettings(*Db, settings);
  }
  store::Result<void> UpdateInvoiceNumberingSettings(const domain::InvoiceNumbering& series) override {
    return waybill_numbers::UpdateInvoiceNumberingSettings(*Db, series);
  }
  store::Result<std::vector<domain::InvoiceNumbering>> GetInvoiceNumbering(
      const std::vector<domain::Department>& departments, bool mother_department,
      std::string_view company_id) override {
    return waybill_numbers::GetInvoiceNumbering(*Db, departments, mother_department, company_id);
  }
  // Source, company and client type are all string views passed by position, so a changed order
  // would still compile; keep it equal to that of the function called.
  store::Result<domain::InvoiceNumbering> GetInvoiceNumberingBySourceID(
      const std::vector<domain::Department>& departments, std::string_view source_id, std::string_view company_id,
      std::string_view client_type) override {
    return waybill_numbers::GetInvoiceNumberingBySourceID(*Db, departments, source_id, company_id, client_type);
  }

 private:
  // Shared with whoever else holds the pool, which keeps it alive as long as this repository
  // exists. The delegated calls receive it as a plain reference and take no share in it.
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_administration

// The only way in from outside: callers get the interface, and the concrete class stays within the
// detail namespace. The pool is dereferenced without a check on each call, so it must not be null.
std::shared_ptr<store::AdministrationStore> NewAdministrationRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_administration::adminRepository>(std::move(db));
}

}  // namespace vd::sqlstore
