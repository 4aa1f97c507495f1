// Role and permission handlers, partner roles of the company, employees of clients.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/roles.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "api/reply.hpp"
#include "app/roles.hpp"
#include "domain/employees.hpp"
#include "domain/permissions.hpp"
#include "platform/http/request.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_roles_api {

// The body of a user's role and department update; a missing key is an empty list.
struct UserRolesBody {
  // UpdateUserRolesAndDepartments is handed both lists whatever the body held, so {"Roles":["a"]}
  // and {"Roles":["a"],"Departments":[]} look the same to it. A client that means to keep the
  // departments has to send them again.
  std::vector<std::string> Roles;
  std::vector<std::string> Departments;

  // Pairs each JSON key with the member it belongs to. The keys are case-exact text here, so a new
  // member needs its own row beside these.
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

  // The same single key name as in UserRolesBody, but this list is for the company and goes to
  // UpdateCompanyRole.
  static constexpr auto fields() { return vd::json::FieldList{json::field("Roles", &CompanyRolesBody::Roles)}; }
};

// The role list for the user-roles page is read under view_user_roles.
constexpr SourcePermission kRolesPages[] = {{"user-roles", &domain::PermissionViewUserRoles}};
// The employee list for the transporters' page is read under the transporter cars' permission.
constexpr SourcePermission kEmployeesPages[] = {{"transporters-data", &domain::PermissionViewClientTransporterCars}};

}  // namespace detail_roles_api

// --- The caller's own roles ------------------------------------------------------------

void Roles::getMyPermissions(http::ResponseWriter& w, http::Request& r) {
  // The helper gets w and answers a failure itself, so the handler only returns; writing here
  // again would make a second reply. No permission is checked, because the answer is about the
  // caller alone.
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  auto permissions = roles_.GetMyPermissions(*user);
  if (!permissions) return writeError(w, permissions.error());
  writeJSON(w, *permissions);
}

// Works as getMyPermissions does: the user comes from the request's own sign-in and no id is read,
// so a caller cannot ask for somebody else's roles here.
void Roles::getMyRoles(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  auto roles = roles_.GetMyRoles(*user);
  if (!roles) return writeError(w, roles.error());
  writeJSON(w, *roles);
}

// --- Roles -------------------------------------------------------------------------------

void Roles::createRole(http::ResponseWriter& w, http::Request& r) {
  // The body is decoded before the permission is checked, so a caller who sends an unreadable body
  // hears about the body first, whatever its rights. Both helpers write their own refusal.
  auto role = decodeBody<domain::Role>(w, r);
  if (!role) return;
  if (!permitted(access_, w, r, domain::PermissionCreateRoles)) return;
  // The role is moved out, so it must not be read after this call; the reply is made from what
  // CreateRole returns.
  auto created = roles_.CreateRole(std::move(*role));
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Roles::getRoles(http::ResponseWriter& w, http::Request& r) {
  // The permission depends on the page that asks: the source user-roles is checked against
  // PermissionViewUserRoles, and a source not in kRolesPages against PermissionViewRoles. A page
  // that needs the list under another right gets a row in that table.
  if (!permittedBySource(access_, w, r, "getSourceByID", detail_roles_api::kRolesPages, domain::PermissionViewRoles))
    return;
  auto roles = roles_.GetRolesWithDefaults();
  if (!roles) return writeError(w, roles.error());
  writeJSON(w, *roles);
}

void Roles::getRoleByID(http::ResponseWriter& w, http::Request& r) {
  // No source table here, unlike getRoles: a single role is read under PermissionViewRoles even
  // when the user-roles page asks.
  if (!permitted(access_, w, r, domain::PermissionViewRoles)) return;
  auto role = roles_.GetRole(r.pathValue("id"));
  if (!role) return writeError(w, role.error());
  writeJSON(w, *role);
}

void Roles::updateRole(http::ResponseWriter& w, http::Request& r) {
  auto role = decodeBody<domain::Role>(w, r);
  if (!role) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateRoles)) return;
  // The handler reads no id from the path, so the decoded body alone tells UpdateRole which role
  // to change. Success carries no value, hence the empty reply.
  if (auto done = roles_.UpdateRole(std::move(*role)); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void Roles::deleteRole(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteRoles)) return;
  // Needs no body; the role is named by the path alone.
  if (auto done = roles_.DeleteRole(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// --- Users' roles and the company's partner roles -----------------------------------------

void Roles::updateUserRole(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<detail_roles_api::UserRolesBody>(w, r);
  if (!body) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateUserRoles)) return;
  // The user comes from the path and the lists from the body, so an id written into the body has
  // no effect.
  if (auto done = roles_.UpdateUserRolesAndDepartments(r.pathValue("id"), body->Roles, body->Departments); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void Roles::getAllUserRoles(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewUserRoles)) return;
  auto overview = roles_.GetAllUserRoles();
  if (!overview) return writeError(w, overview.error());
  writeJSON(w, *overview);
}

void Roles::updateCompanyRole(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<detail_roles_api::CompanyRolesBody>(w, r);
  if (!body) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateCompanyRoles)) return;
  auto t = roles_.UpdateCompanyRole(body->Roles);
  if (!t) return writeError(w, t.error());
  // Set before writeJSON, since headers have to be in place when the body starts to go out.
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *t);
}

// --- Employees of clients ----------------------------------------------------------------

void Roles::createEmployee(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<domain::Employee>(w, r);
  if (!body) return;
  if (!permitted(access_, w, r, domain::PermissionCreateClientEmployees)) return;
  // The input is filled field by field instead of passing the decoded employee on, so only the
  // values copied below reach CreateEmployeeWithRoles. Another field of the body has to be copied
  // here to take effect.
  domain::CreateEmployeeInput input;
  // The client is the one in the path; a client named in the body is not looked at.
  input.ClientID = r.pathValue("id");
  input.Name = body->Name;
  input.Lastname = body->Lastname;
  input.Phone = body->Phone;
  input.Email = body->Email;
  // Derived on the server from the two names, so the client does not choose it.
  input.Username = app::Roles::generateUsername(body->Name, body->Lastname);
  // Roles is optional in the body: when it is absent, the employee is created with an empty list
  // and not refused.
  input.Roles = body->Roles.value_or(std::vector<std::string>{});
  auto created = roles_.CreateEmployeeWithRoles(input, r);
  if (!created) {
    // The message is printed as well as answered, so a failed creation leaves a trace in the
    // server's output.
    vdlog::plain::Println(created.error().message);
    return writeError(w, created.error());
  }
  writeJSON(w, *created);
}

void Roles::getEmployees(http::ResponseWriter& w, http::Request& r) {
  // The source transporters-data is checked against PermissionViewClientTransporterCars, and a
  // source not in kEmployeesPages against PermissionViewClientEmployees.
  if (!permittedBySource(access_, w, r, "getEmployees", detail_roles_api::kEmployeesPages,
                         domain::PermissionViewClientEmployees))
    return;
  auto employees = roles_.GetClientEmployees(r.pathValue("id"));
  if (!employees) return writeError(w, employees.error());
  writeJSON(w, *employees);
}

void Roles::deleteEmployee(http::ResponseWriter& w, http::Request& r) {
  // Deleting needs a body too, because the employee's UserID is taken from it. Without a readable
  // one the request ends here and nothing is deleted.
  auto body = decodeBody<domain::Employee>(w, r);
  if (!body) return;
  if (!permitted(access_, w, r, domain::PermissionDeleteClientEmployees)) return;
  // Three ids go along: the client and the employee from the path, the user from the body. The
  // handler does not compare them with each other.
  if (auto done = roles_.DeleteClientEmployee(r.pathValue("id"), r.pathValue("employee_id"), body->UserID); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void Roles::updateEmployee(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<domain::Employee>(w, r);
  if (!body) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateClientEmployees)) return;
  // The whole decoded employee is passed on, not a chosen set of fields as in createEmployee, and
  // the request goes with it.
  auto updated = roles_.UpdateClientEmployee(*body, r);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// The strings are the handler names of the route table (api/route_table.hpp) and must match them
// to the letter: a row with no handler bound to it is served by notImplemented.
void Roles::bind(Bindings& b) {
  b.add("getMyPermissions", *this, &Roles::getMyPermissions);
  b.add("getMyRoles", *this, &Roles::getMyRoles);
  b.add("createRole", *this, &Roles::createRole);
  b.add("getRoles", *this, &Roles::getRoles);
  b.add("getAllUserRoles", *this, &Roles::getAllUserRoles);
  b.add("updateCompanyRole", *this, &Roles::updateCompanyRole);
  b.add("getRoleByID", *this, &Roles::getRoleByID);
  b.add("updateRole", *this, &Roles::updateRole);
  b.add("deleteRole", *this, &Roles::deleteRole);
  b.add("updateUserRole", *this, &Roles::updateUserRole);
  b.add("createEmployee", *this, &Roles::createEmployee);
  b.add("getEmployees", *this, &Roles::getEmployees);
  b.add("deleteEmployee", *this, &Roles::deleteEmployee);
  b.add("updateEmployee", *this, &Roles::updateEmployee);
}

}  // namespace vd::api
