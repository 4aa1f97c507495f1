// Role and permission handlers, partner roles of the company, employees of clients.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "app/app.hpp"
#include "domain/employees.hpp"
#include "domain/permissions.hpp"
#include "platform/http/request.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_roles_api {

// The body of a user's role and department update; a missing key is an empty list.
struct UserRolesBody {
  std::vector<std::string> Roles;
  std::vector<std::string> Departments;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("Roles", &UserRolesBody::Roles),
        json::field("Departments", &UserRolesBody::Departments),
    };
  }
};

// The body of the partner-role update.
struct CompanyRolesBody {
  std::vector<std::string> Roles;

  static constexpr auto fields() { return vd::json::FieldList{json::field("Roles", &CompanyRolesBody::Roles)}; }
};

// Decodes the body; a body that does not decode is logged and answered 400.
template <class T>
std::optional<T> decodeBody(http::ResponseWriter& w, const http::Request& r) {
  T value;
  if (auto decoded = json::decode(r.body(), value); !decoded) {
    vdlog::plain::Println(decoded.error());
    writeError(w, kBadRequest, 400);
    return std::nullopt;
  }
  return value;
}

}  // namespace detail_roles_api

// --- The caller's own roles ------------------------------------------------------------

void API::getMyPermissions(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto permissions = app.GetMyPermissions(*user);
  if (!permissions) return writeError(w, permissions.error());
  writeJSON(w, *permissions);
}

void API::getMyRoles(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto roles = app.GetMyRoles(*user);
  if (!roles) return writeError(w, roles.error());
  writeJSON(w, *roles);
}

// --- Roles -------------------------------------------------------------------------------

void API::createRole(http::ResponseWriter& w, http::Request& r) {
  auto role = detail_roles_api::decodeBody<domain::Role>(w, r);
  if (!role) return;
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionCreateRoles); !ok) return writeError(w, ok.error());
  auto created = app.CreateRole(std::move(*role));
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getRoles(http::ResponseWriter& w, http::Request& r) {
  const std::string_view source = r.query("source");
  const auto& permission = source == "user-roles" ? domain::PermissionViewUserRoles : domain::PermissionViewRoles;
  if (auto ok = app.access.SessionHasPermission(r, permission); !ok) return writeError(w, ok.error());
  vdlog::plain::Println("FROM WHERE FUNC getSourceByID WAS TRIGGERED?:", source);
  auto roles = app.GetRolesWithDefaults();
  if (!roles) return writeError(w, roles.error());
  writeJSON(w, *roles);
}

void API::getRoleByID(http::ResponseWriter& w, http::Request& r) {
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionViewRoles); !ok) return writeError(w, ok.error());
  auto role = app.GetRole(r.pathValue("id"));
  if (!role) return writeError(w, role.error());
  writeJSON(w, *role);
}

void API::updateRole(http::ResponseWriter& w, http::Request& r) {
  auto role = detail_roles_api::decodeBody<domain::Role>(w, r);
  if (!role) return;
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionUpdateRoles); !ok) return writeError(w, ok.error());
  if (auto done = app.UpdateRole(std::move(*role)); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void API::deleteRole(http::ResponseWriter& w, http::Request& r) {
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionDeleteRoles); !ok) return writeError(w, ok.error());
  if (auto done = app.DeleteRole(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// --- Users' roles and the company's partner roles -----------------------------------------

void API::updateUserRole(http::ResponseWriter& w, http::Request& r) {
  auto body = detail_roles_api::decodeBody<detail_roles_api::UserRolesBody>(w, r);
  if (!body) return;
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionUpdateUserRoles); !ok) return writeError(w, ok.error());
  if (auto done = app.UpdateUserRolesAndDepartments(r.pathValue("id"), body->Roles, body->Departments); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void API::getAllUserRoles(http::ResponseWriter& w, http::Request& r) {
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionViewUserRoles); !ok) return writeError(w, ok.error());
  auto overview = app.GetAllUserRoles();
  if (!overview) return writeError(w, overview.error());
  writeJSON(w, *overview);
}

void API::updateCompanyRole(http::ResponseWriter& w, http::Request& r) {
  auto body = detail_roles_api::decodeBody<detail_roles_api::CompanyRolesBody>(w, r);
  if (!body) return;
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionUpdateCompanyRoles); !ok) {
    return writeError(w, ok.error());
  }
  auto t = app.UpdateCompanyRole(body->Roles);
  if (!t) return writeError(w, t.error());
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *t);
}

// --- Employees of clients ----------------------------------------------------------------

void API::createEmployee(http::ResponseWriter& w, http::Request& r) {
  auto body = detail_roles_api::decodeBody<domain::Employee>(w, r);
  if (!body) return;
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionCreateClientEmployees); !ok) {
    return writeError(w, ok.error());
  }
  domain::CreateEmployeeInput input;
  input.ClientID = r.pathValue("id");
  input.Name = body->Name;
  input.Lastname = body->Lastname;
  input.Phone = body->Phone;
  input.Email = body->Email;
  input.Username = app::App::generateUsername(body->Name, body->Lastname);
  input.Roles = body->Roles.value_or(std::vector<std::string>{});
  auto created = app.CreateEmployeeWithRoles(input, r);
  if (!created) {
    vdlog::plain::Println(created.error().message);
    return writeError(w, created.error());
  }
  writeJSON(w, *created);
}

void API::getEmployees(http::ResponseWriter& w, http::Request& r) {
  const std::string_view source = r.query("source");
  const auto& permission = source == "transporters-data" ? domain::PermissionViewClientTransporterCars
                                                          : domain::PermissionViewClientEmployees;
  if (auto ok = app.access.SessionHasPermission(r, permission); !ok) return writeError(w, ok.error());
  vdlog::plain::Println("FROM WHERE FUNC getEmployees WAS TRIGGERED?:", source);
  auto employees = app.GetClientEmployees(r.pathValue("id"));
  if (!employees) return writeError(w, employees.error());
  writeJSON(w, *employees);
}

void API::deleteEmployee(http::ResponseWriter& w, http::Request& r) {
  auto body = detail_roles_api::decodeBody<domain::Employee>(w, r);
  if (!body) return;
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionDeleteClientEmployees); !ok) {
    return writeError(w, ok.error());
  }
  if (auto done = app.DeleteClientEmployee(r.pathValue("id"), r.pathValue("employee_id"), body->UserID); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void API::updateEmployee(http::ResponseWriter& w, http::Request& r) {
  auto body = detail_roles_api::decodeBody<domain::Employee>(w, r);
  if (!body) return;
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionUpdateClientEmployees); !ok) {
    return writeError(w, ok.error());
  }
  auto updated = app.UpdateClientEmployee(*body, r);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void addRolesBindings(BindingMap& m) {
  m["getMyPermissions"] = &API::getMyPermissions;
  m["getMyRoles"] = &API::getMyRoles;
  m["createRole"] = &API::createRole;
  m["getRoles"] = &API::getRoles;
  m["getAllUserRoles"] = &API::getAllUserRoles;
  m["updateCompanyRole"] = &API::updateCompanyRole;
  m["getRoleByID"] = &API::getRoleByID;
  m["updateRole"] = &API::updateRole;
  m["deleteRole"] = &API::deleteRole;
  m["updateUserRole"] = &API::updateUserRole;
  m["createEmployee"] = &API::createEmployee;
  m["getEmployees"] = &API::getEmployees;
  m["deleteEmployee"] = &API::deleteEmployee;
  m["updateEmployee"] = &API::updateEmployee;
}

}  // namespace vd::api
