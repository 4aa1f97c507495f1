#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/rates.hpp"
#include "domain/roles.hpp"
#include "domain/user.hpp"
#include "store/result.hpp"

namespace vd::store {

// The refusal of DeleteRole while users hold the role.
inline constexpr std::string_view kRoleAssignedText = "loma ir pievienota lietotājam un to nevar izdzēst";
// The refusal of AddUserToken for an empty token.
inline constexpr std::string_view kEmptyTokenText = "token cannot be an empty string";

// Stored roles and their assignments, the company's partner roles and the
// users' API tokens. Permission lists are stored as one text of ids joined
// by single blanks (domain::JoinPermissions / SplitPermissions). Lists come
// oldest first. Errors are the driver's unless said otherwise.
class AdministrationStore {
 public:
  virtual ~AdministrationStore() = default;

  // ---- Roles

  // Stores the role under a new id with created and updated time now and
  // returns the given record with those three set (the permission list as
  // given, not re-read).
  virtual Result<domain::Role> CreateRole(const domain::Role& role) = 0;
  // The live stored roles.
  virtual Result<std::vector<domain::Role>> GetRoles() = 0;
  // The stored role with this id, live or soft-deleted; else the built-in
  // role with this id; else the no-rows error.
  virtual Result<domain::Role> GetRoleByID(std::string_view id) = 0;
  // The oldest live stored role whose name is exactly `name` (built-in roles
  // are never found by name); else the no-rows error.
  virtual Result<domain::Role> GetRoleByName(std::string_view name) = 0;
  // Rewrites name, display name and permissions of the row with the role's
  // ID (live or not) and stamps updated_at. An unknown id is no error.
  virtual Result<void> UpdateRole(const domain::Role& role) = 0;
  // Soft-deletes the role; refused with kRoleAssignedText while any
  // assignment names it. An unknown id is no error.
  virtual Result<void> DeleteRole(std::string_view id) = 0;

  // ---- Assignments

  // Assigns the role (stored or built-in id) to the user; assigning twice
  // gives two rows. The id of a soft-deleted stored role is refused with the
  // no-rows error, as if it did not exist.
  virtual Result<void> UpdateUserRole(std::string_view user_id, std::string_view role_id) = 0;
  // Removes the assignment row with this id.
  virtual Result<void> DeleteUserRole(std::string_view id) = 0;
  // The roles the user holds: assigned live stored roles (a role assigned
  // twice is listed twice), then the assigned built-in roles in their order
  // (each once, UserID and RoleID empty, CreatedAt the time of the call).
  virtual Result<std::vector<domain::UserRole>> GetUserRoles(std::string_view user_id) = 0;
  // Every live assignment, with an empty Role.
  virtual Result<std::vector<domain::UserRole>> GetAllUserRoles() = 0;
  // In one transaction that first locks the user's row (so that replacements
  // of one user follow one another): every role assignment of the user and
  // every live link to a live department are removed, then each role and
  // department id is linked once, in order. A role soft-deleted meanwhile is
  // refused with the no-rows error; any failure changes nothing.
  virtual Result<void> ReplaceUserRolesAndDepartments(std::string_view user_id,
                                                      const std::vector<std::string>& role_ids,
                                                      const std::vector<std::string>& department_ids) = 0;

  // ---- Partner roles of the own company

  // In one transaction: the company plays exactly these words afterwards
  // (new words inserted, deleted ones revived, others soft-deleted). Returns
  // the time of the change.
  virtual Result<std::int64_t> UpdateCompanyRoles(const std::vector<std::string>& words) = 0;
  // Every partner-role row, live and deleted.
  virtual Result<std::vector<domain::CompanyRole>> GetCompanyRoles() = 0;
  // The word of every partner-role row, live and deleted (only Role filled).
  virtual Result<std::vector<domain::CompanyRole>> GetAllCompanyRoles() = 0;
  // Whether the company plays this partner role now.
  virtual Result<bool> GetCompanyClient(std::string_view word) = 0;

  // ---- User API tokens

  // Stores a live token of the user with the role name (may be empty). An
  // empty token is refused with kEmptyTokenText.
  virtual Result<void> AddUserToken(std::string_view user_id, std::string_view token, std::string_view role) = 0;
  // The user's live tokens.
  virtual Result<std::vector<domain::UserToken>> GetUserTokenByUserID(std::string_view user_id) = 0;
  // Revokes the token with this id if it belongs to the user; no match is no error.
  virtual Result<void> DeleteUserToken(std::string_view id, std::string_view user_id) = 0;
  // The live (not revoked, not deleted) token whose text equals `token`
  // after one leading "Bearer " is stripped. No such row is the driver's
  // no-rows error.
  virtual Result<domain::UserToken> ValidToken(std::string_view token) = 0;

  // ---- Rates (sqlstore/rates.cpp)

  // Creates a version in one transaction: the live versions of the name
  // whose period meets the new one are read; two or more refuse; one that is in force today is cut short to end a day
  // before the new one starts when the new one starts inside it, at least a
  // full day after it (UTC days, exact seconds), else refuses. Ladder steps
  // and the fixed part are stored beside the version, and every transporter
  // contract holding a live line for a version of the same name (byte for
  // byte) gains one line for the new version. Creations and updates of
  // versions are serialised across server processes.
  virtual Result<domain::Rate> CreateRate(const domain::Rate& rate) = 0;
  // Rewrites the version named by `rate.ID` (its kind never changes); refused
  // while another live version of the name meets the period. Answers the
  // record with the stored kind and updated_at now. Unknown id: no-rows error.
  virtual Result<domain::Rate> UpdateRate(const domain::Rate& rate) = 0;
  // Soft-deletes a version that no live route or contract line names, with
  // its ladder or fixed part. Unknown id: no-rows error.
  virtual Result<void> DeleteRate(std::string_view id) = 0;
  // The live versions without steps or fixed part, an empty kind answered as
  // "default": those still running first, each group by name.
  virtual Result<std::vector<domain::Rate>> GetRates() = 0;
  // The version, live or deleted, with its steps or fixed part; no-rows error
  // when the version or its part is missing.
  virtual Result<domain::Rate> GetRateByID(std::string_view id) = 0;
  // The live version of the name created last, with its steps or fixed part.
  virtual Result<domain::Rate> GetRateByName(std::string_view name) = 0;
  // The own version with the id, else a peer's copy with its stamp; neither
  // with steps or fixed part. No-rows error when neither exists.
  virtual Result<domain::Rate> GetRateByIDWithSharedFallback(std::string_view id) = 0;
};

}  // namespace vd::store
