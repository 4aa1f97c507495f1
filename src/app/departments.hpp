#pragma once

// Departments, and the company details with its partner roles.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/company.hpp"
#include "domain/departments.hpp"
#include "domain/roles.hpp"
#include "domain/user.hpp"
#include "platform/json/fields.hpp"

namespace vd::store {
class AdministrationStore;
class DepartmentStore;
}  // namespace vd::store

namespace vd::app {

class FederationPull;
class Settings;

// The company details with the company's partner roles (every row, deleted
// ones too), as the company-details answer sends them.
struct CompanyWithRoles {
  domain::Company Company;
  std::vector<domain::CompanyRole> Roles;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("company", &CompanyWithRoles::Company),
        json::field("roles", &CompanyWithRoles::Roles),
    };
  }
};

class Departments {
 public:
  Departments(store::DepartmentStore& departments, store::AdministrationStore& administration, Settings& settings,
              FederationPull& peers);
  Departments(const Departments&) = delete;
  Departments& operator=(const Departments&) = delete;

  // The company department: the company itself as a department, built anew on
  // every call and never stored.
  static domain::Department CompanyDepartment(const domain::Company& company);

  // Stores a department and its default waybill series on this server and names
  // the company as its federation. Errors: 400 "Bad request" (store or company
  // details; the department stays stored when only the latter fails).
  std::expected<domain::Department, AppError> CreateDepartment(const domain::Department& department);

  // Creates `department` on the peer named by its federation id and stamps the
  // answer with that peer's id and name. Errors: 400 "Bad request",
  // 500 "No response data", 500 "Failed to parse response data",
  // 500 "Failed to get federation name".
  std::expected<domain::Department, AppError> createDepartmentOnPeer(const domain::Department& department);

  // Every live department followed by the company department.
  // Error: 400 "Bad request".
  std::expected<std::vector<domain::Department>, AppError> GetAllDepartmentsWithCompany();

  // The departments `user` may work with: a system_admin gets every live one,
  // others those they hold a live link to, in store order, then the company
  // department (for others only when linked to the company's id). Nothing
  // allowed is no list (JSON null). Errors: 400 "Bad request",
  // 500 "Failed to filter departments".
  std::expected<std::optional<std::vector<domain::Department>>, AppError> GetUserDepartmentList(
      const domain::User& user);

  // Soft-deletes an unused department with its series. Error: 400 with the
  // store's text (the Latvian refusal when the department is in use).
  std::expected<void, AppError> DeleteDepartment(std::string_view id);

  // Rewrites the six texts of the department named by `department.ID`.
  // Error: 400 "Bad request".
  std::expected<domain::Department, AppError> UpdateDepartment(const domain::Department& department);

  // Whether `user` may work with the department `id`: always for a
  // system_admin, else when linked to it. Error: 500 "Failed to get user departments".
  std::expected<bool, AppError> CheckDepartmentPermission(const domain::User& user, std::string_view id);

  // Error: 400 "Bad request".
  std::expected<CompanyWithRoles, AppError> GetCompanyWithRoles();

 private:
  store::DepartmentStore& departments_;
  store::AdministrationStore& administration_;
  Settings& settings_;
  FederationPull& peers_;
};

}  // namespace vd::app
