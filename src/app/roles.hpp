#pragma once

// Roles and permissions, users' roles and departments, the company's partner
// roles, employees of clients.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/employees.hpp"
#include "domain/permissions.hpp"
#include "domain/roles.hpp"
#include "domain/user.hpp"
#include "platform/json/fields.hpp"

namespace vd::http {
class Request;
}
namespace vd::store {
class AdministrationStore;
class ClientDataStore;
class ClientStore;
class DepartmentStore;
class FederationStore;
class LockStore;
class UserStore;
}  // namespace vd::store

namespace vd::app {

class Access;
class Accounts;
class Auth;
class Settings;

class Roles {
 public:
  Roles(store::AdministrationStore& administration, store::DepartmentStore& departments,
        store::FederationStore& federation, store::ClientStore& clients, store::ClientDataStore& client_data,
        store::LockStore& locks, store::UserStore& users, Settings& settings, Access& access, Auth& auth,
        Accounts& accounts);
  Roles(const Roles&) = delete;
  Roles& operator=(const Roles&) = delete;

  // Texts of this area's refusals.
  static constexpr std::string_view kRoleLinkFailed = "Neizdevās piesaistīt lomu";
  static constexpr std::string_view kEmployeeOfOtherCompany = "Lietotājs jau ir reģistrēts citā uzņēmumā";
  static constexpr std::string_view kHasDriverRole = "Lietotājam jau ir šofera loma";
  static constexpr std::string_view kHasForestRole = "Lietotājam jau ir meža darbinieka loma";
  static constexpr std::string_view kAdminNotEmployee = "Sistēmas administratora kontu nevar pievienot kā darbinieku";

  // --- Names -----------------------------------------------------------------------------

  // The machine name of a role: every blank (U+0020 only) of the display name
  // becomes "_", then every character with a lower-case form is lower-cased,
  // one code point at a time ("Meža Darbinieks" -> "meža_darbinieks").
  static std::string RoleNameFromDisplayName(std::string_view display_name);

  // The user name of an employee: the reduced first name, ".", the reduced
  // last name. Reducing decomposes the text (NFD), keeps only letters and
  // numbers and lower-cases them ("Āb Ç", "Dž-9" -> "abc.dz9").
  static std::string generateUsername(std::string_view name, std::string_view lastname);

  // --- Roles -----------------------------------------------------------------------------

  // Stores the role under the name derived from its display name and answers
  // it as given (new id, times now). Error: 400 "Bad request".
  std::expected<domain::Role, AppError> CreateRole(domain::Role role);
  // The four built-in roles, then the live stored roles. Error: 400 "Bad request".
  std::expected<std::vector<domain::Role>, AppError> GetRolesWithDefaults();
  // A stored role (also a soft-deleted one), else the built-in role of that id.
  // Error: 400 "Bad request", an unknown id included.
  std::expected<domain::Role, AppError> GetRole(std::string_view id);
  // Rewrites the stored role named by `role.ID` under the derived name; an
  // unknown id changes nothing. Error: 400 with the store's text.
  std::expected<void, AppError> UpdateRole(domain::Role role);
  // Soft-deletes a stored role no user holds. Error: 400 with the store's text
  // (store::kRoleAssignedText while users hold it).
  std::expected<void, AppError> DeleteRole(std::string_view id);

  // --- The caller's own roles ------------------------------------------------------------

  // The user's roles as the permission check reads them. Error: 400 "Bad request".
  std::expected<std::vector<domain::UserRole>, AppError> GetMyRoles(const domain::User& user);
  // The permission ids of those roles, role after role, duplicates kept.
  // Error: 400 "Bad request".
  std::expected<std::vector<std::string>, AppError> GetMyPermissions(const domain::User& user);

  // --- Users' roles and departments ------------------------------------------------------

  // Replaces the user's roles and department links with the given ones (each
  // id linked once), in one transaction that locks the user's row, so that
  // concurrent replacements end with the last one's set. Every role and
  // department is looked up before anything changes, so a request naming an
  // unknown one changes nothing. Errors: 400 "Bad request" (unknown id, store
  // failure), 400 kRoleLinkFailed (a soft-deleted role).
  std::expected<void, AppError> UpdateUserRolesAndDepartments(std::string_view user_id,
                                                              const std::vector<std::string>& role_ids,
                                                              const std::vector<std::string>& department_ids);

  // One line of the overview of who holds which roles and departments. Empty
  // lists are null.
  struct UserWithRoles {
    std::string UserID;
    std::string UserName;
    std::optional<std::vector<std::string>> RoleIDs;
    std::optional<std::vector<std::string>> RoleNames;
    std::optional<std::vector<std::string>> DepIDs;
    std::optional<std::vector<std::string>> DepNames;

    static constexpr auto fields() {
      return vd::json::FieldList{
          json::field("user_id", &UserWithRoles::UserID),   json::field("user_name", &UserWithRoles::UserName),
          json::field("role_ids", &UserWithRoles::RoleIDs), json::field("role_names", &UserWithRoles::RoleNames),
          json::field("dep_ids", &UserWithRoles::DepIDs),   json::field("dep_names", &UserWithRoles::DepNames),
      };
    }
  };
  // Every active user with the ids and names of its roles and departments, in
  // the order the users are read; no active user is no list (null). Errors:
  // 400 "Failed to fetch user roles", "Failed to fetch user departments",
  // "Failed to fetch departments", "Failed to fetch users", "Failed to fetch roles".
  std::expected<std::optional<std::vector<UserWithRoles>>, AppError> GetAllUserRoles();

  // The company plays exactly these partner roles afterwards (a word named
  // twice counts once); it is published as a live shared client under this
  // server's federation id when "consumers" is among them, and retracted
  // otherwise. Returns the time of the change. Error: 400 "Bad request" (the
  // partner roles stay changed when a later step fails).
  std::expected<std::int64_t, AppError> UpdateCompanyRole(const std::vector<std::string>& words);

  // --- Employees of clients --------------------------------------------------------------

  // Creates or reuses the user of the e-mail address (a new user gets the
  // registration mail), gives it the roles (none: `driver`) in place of its
  // built-in ones and stores the employee row. Roles must be built-in or live
  // stored roles whose every permission the caller of `r` holds. All refusals
  // come before any change. Errors: 400 "Bad request" (a role refused), 409
  // kAdminNotEmployee, 409 kEmployeeOfOtherCompany, 409 kHasDriverRole /
  // kHasForestRole (a role group conflict), the refusals of CreateUser and
  // DeactivateUser unchanged, 400 with the store's text.
  std::expected<domain::Employee, AppError> CreateEmployeeWithRoles(const domain::CreateEmployeeInput& input,
                                                                    const http::Request& r);
  // The client's live employees. Error: 400 "Bad request".
  std::expected<std::vector<domain::Employee>, AppError> GetClientEmployees(std::string_view client_id);
  // Deletes the live employee `employee_id` of the client when its user is
  // `user_id`: the row, the user's role links and car links; an active user
  // is deactivated and its sessions end. Errors: 400 "Bad request", 400 with
  // the store's text (the row), 400 "Error" (deactivation, sessions).
  std::expected<void, AppError> DeleteClientEmployee(std::string_view client_id, std::string_view employee_id,
                                                     std::string_view user_id);
  // Changes the live employee named by `employee.ID` and `ClientID` (whose
  // user must be `UserID`): the user's name and address, the phone and, when
  // roles are given, the built-in roles (checked as at creation). Errors:
  // 400 "Bad request", 400 "error updating username" / "error updating user
  // email", 400 kRoleLinkFailed.
  std::expected<domain::Employee, AppError> UpdateClientEmployee(const domain::Employee& employee,
                                                                 const http::Request& r);

 private:
  store::AdministrationStore& administration_;
  store::DepartmentStore& departments_;
  store::FederationStore& federation_;
  store::ClientStore& clients_;
  store::ClientDataStore& client_data_;
  store::LockStore& locks_;
  store::UserStore& users_;
  Settings& settings_;
  Access& access_;
  Auth& auth_;
  Accounts& accounts_;
};

}  // namespace vd::app
