// Department handlers.

#include "api/departments.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "api/reply.hpp"
#include "app/departments.hpp"
#include "domain/departments.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_departments {

// The permission that guards the department list for the page named by
// `source`; any other page: view_routes.
constexpr SourcePermission kListPermissions[] = {
    {"sources", &domain::PermissionViewSources},
    {"invoices", &domain::PermissionViewReportInvoices},
    {"invoices-short", &domain::PermissionViewReportInvoicesShort},
    {"invoices-detailed", &domain::PermissionViewReportInvoicesDetailed},
    {"invoices-transporter", &domain::PermissionViewReportInvoicesTransporter},
    {"destination-contracts", &domain::PermissionViewDestinationClients},
    {"source-data", &domain::PermissionViewSourceCertificates},
};

}  // namespace detail_departments

void Departments::createDepartment(http::ResponseWriter& w, http::Request& r) {
  auto department = decodeBody<domain::Department>(w, r);
  if (!department) return;
  if (!permitted(access_, w, r, domain::PermissionCreateDepartments)) return;
  // A department that names a federation member is created on that peer; one with an empty
  // Federation.ID is created locally. Both ways need the same permission, checked above, and both
  // answer with the department the service returned.
  if (!department->Federation.ID.empty()) {
    auto created = departments_.createDepartmentOnPeer(*department);
    if (!created) return writeError(w, created.error());
    return writeJSON(w, *created);
  }
  auto created = departments_.CreateDepartment(*department);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Departments::getDepartments(http::ResponseWriter& w, http::Request& r) {
  // Picks the right for the calling page: source=invoices needs PermissionViewReportInvoices,
  // while source=customers has no entry and needs PermissionViewRoutes.
  const auto& permission =
      permissionBySource(r.query("source"), detail_departments::kListPermissions, domain::PermissionViewRoutes);
  if (!permitted(access_, w, r, permission)) return;
  // The user is needed beyond the permission check because the list is made for that user. A user
  // who cannot be resolved gets 400 here, not the 404 of currentUser.
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  auto list = departments_.GetUserDepartmentList(*user);
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void Departments::getAllDepartmentsWithCompany(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDepartments)) return;
  // Unlike getDepartments, this list takes no user and has one fixed permission, so `source` does
  // not matter.
  auto list = departments_.GetAllDepartmentsWithCompany();
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void Departments::deleteDepartment(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteDepartments)) return;
  // On success there is no value to return, so the reply is empty.
  if (auto deleted = departments_.DeleteDepartment(r.pathValue("id")); !deleted) return writeError(w, deleted.error());
  writeEmpty(w);
}

void Departments::updateDepartment(http::ResponseWriter& w, http::Request& r) {
  auto department = decodeBody<domain::Department>(w, r);
  if (!department) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateDepartments)) return;
  // There is no peer branch as in createDepartment: whatever Federation.ID holds, the update goes
  // to the same service call.
  auto updated = departments_.UpdateDepartment(*department);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// Needs no particular permission, only a user that can be resolved, since the question is what
// this very user may do with the department in the path.
void Departments::checkDepartmentPermission(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  auto allowed = departments_.CheckDepartmentPermission(*user, r.pathValue("id"));
  // This asks whether the check could be carried out, not what it found; the finding is in
  // *allowed and goes out as JSON.
  if (!allowed) return writeError(w, allowed.error());
  // Headers have to be set before the body is written, so this must stay ahead of writeJSON.
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *allowed);
}

void Departments::getFendoCompanyDetails(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewCompanyRoles)) return;
  auto details = departments_.GetCompanyWithRoles();
  if (!details) return writeError(w, details.error());
  // Set only after the error return, so it applies to the successful reply alone.
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *details);
}

// The registered names are those of the members, including getFendoCompanyDetails, which calls
// GetCompanyWithRoles.
void Departments::bind(Bindings& b) {
  b.add("createDepartment", *this, &Departments::createDepartment);
  b.add("getDepartments", *this, &Departments::getDepartments);
  b.add("getAllDepartmentsWithCompany", *this, &Departments::getAllDepartmentsWithCompany);
  b.add("deleteDepartment", *this, &Departments::deleteDepartment);
  b.add("updateDepartment", *this, &Departments::updateDepartment);
  b.add("checkDepartmentPermission", *this, &Departments::checkDepartmentPermission);
  b.add("getFendoCompanyDetails", *this, &Departments::getFendoCompanyDetails);
}

}  // namespace vd::api
