#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/classifiers.hpp"
#include "domain/kpdc.hpp"
#include "domain/roles.hpp"
#include "domain/signatures.hpp"
#include "domain/user.hpp"
#include "store/result.hpp"

namespace vd::store {

// The refusal of DeleteRole while users hold the role.
inline constexpr std::string_view kRoleAssignedText = "loma ir pievienota lietotājam un to nevar izdzēst";
// The refusal of AddUserToken for an empty token.
inline constexpr std::string_view kEmptyTokenText = "token cannot be an empty string";
// The refusal of DeleteCompanyForm while a client, live or deleted, names the form.
inline constexpr std::string_view kCompanyFormInUse = "uzņemumu forma tiek izmantota citur un to nevar izdzēst";
// The refusal of DeleteCompanyForm when its statement fails.
inline constexpr std::string_view kClassifierBadRequest = "nepareiza pieprasījuma forma";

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

  // ---- Company forms and banks (sqlstore/classifiers.cpp)
  // New rows get a new id and created_at = updated_at = now; lists come in
  // no particular order.

  virtual Result<domain::CompanyForm> CreateCompanyForm(std::string_view name) = 0;
  // Every own form when `all`, else the live ones.
  virtual Result<std::vector<domain::CompanyForm>> GetCompanyForms(bool all) = 0;
  // The live copies received from every peer, with their stamps.
  virtual Result<std::vector<domain::CompanyForm>> GetFederationCompanyForms() = 0;
  // Soft-deletes the form (updated_at stays); refused with kCompanyFormInUse
  // while any client names it, kClassifierBadRequest when the statement fails.
  virtual Result<void> DeleteCompanyForm(std::string_view id) = 0;
  // Renames the row with the form's id (live or not). The result is the
  // given id, name, created_at and deleted_at with updated_at now, no stamp.
  virtual Result<domain::CompanyForm> UpdateCompanyForm(const domain::CompanyForm& form) = 0;

  virtual Result<domain::Bank> AddBank(std::string_view name, std::string_view code) = 0;
  // Every own bank when `all`, else the live ones.
  virtual Result<std::vector<domain::Bank>> GetBanks(bool all) = 0;
  // The live copies received from every peer, with their stamps.
  virtual Result<std::vector<domain::Bank>> GetFederationBanks() = 0;
  // In a transaction: name, code and updated_at of the row. The result is
  // the given values with updated_at now and created_at, deleted_at 0.
  virtual Result<domain::Bank> UpdateBank(std::string_view id, std::string_view name, std::string_view code) = 0;
  // In a transaction: soft-deletes the bank (updated_at stays).
  virtual Result<void> DeleteBank(std::string_view id) = 0;

  // ---- Signatures (sqlstore/signatures.cpp)
  // The stored rows carry no file_display_name.

  // Stores the owner and file under a new id, times now.
  virtual Result<domain::Signatures> CreateSignatures(const domain::Signatures& signature) = 0;
  // The rows with deleted_at 0.
  virtual Result<std::vector<domain::Signatures>> GetAllSignatures() = 0;
  // Every row of the owner.
  virtual Result<std::vector<domain::Signatures>> GetSignatures(std::string_view owner_id) = 0;
  // The row with that id, or none.
  virtual Result<std::optional<domain::Signatures>> GetSignature(std::string_view id) = 0;
  // Owner, file and updated_at of the row with the signature's id; the
  // result is the given signature with updated_at now.
  virtual Result<domain::Signatures> UpdateSignature(const domain::Signatures& signature) = 0;
  // Deletes the row outright.
  virtual Result<void> DeleteSignature(std::string_view id) = 0;
  // The owner of the file_cache row with that file id; none is the no-rows error.
  virtual Result<std::string> GetSignatureByID(std::string_view file_id) = 0;

  // ---- KPDC service token (sqlstore/kpdc.cpp)

  // The stored pair (the first row); none is the no-rows error.
  virtual Result<domain::KpdcToken> GetKpdcToken() = 0;
};

}  // namespace vd::store
