// Department handlers.

#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "app/app.hpp"
#include "domain/departments.hpp"
#include "domain/permissions.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_departments {

// The permission that guards the department list for the page named by `source`.
const domain::SystemPermission& listPermission(std::string_view source) {
  struct Entry {
    std::string_view source;
    const domain::SystemPermission* permission;
  };
  static const Entry kTable[] = {
      {"sources", &domain::PermissionViewSources},
      {"invoices", &domain::PermissionViewReportInvoices},
      {"invoices-short", &domain::PermissionViewReportInvoicesShort},
      {"invoices-detailed", &domain::PermissionViewReportInvoicesDetailed},
      {"invoices-transporter", &domain::PermissionViewReportInvoicesTransporter},
      {"destination-contracts", &domain::PermissionViewDestinationClients},
      {"source-data", &domain::PermissionViewSourceCertificates},
  };
  for (const auto& e : kTable)
    if (e.source == source) return *e.permission;
  return domain::PermissionViewRoutes;
}

// Decodes the body as a department; a body that does not decode is logged
// and answered 400.
std::optional<domain::Department> decodeDepartment(http::ResponseWriter& w, const http::Request& r) {
  domain::Department d;
  if (auto decoded = json::decode(r.body(), d); !decoded) {
    vdlog::plain::Println(decoded.error());
    writeError(w, kBadRequest, 400);
    return std::nullopt;
  }
  return d;
}

}  // namespace detail_departments

void API::createDepartment(http::ResponseWriter& w, http::Request& r) {
  auto department = detail_departments::decodeDepartment(w, r);
  if (!department) return;
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionCreateDepartments); !ok)
    return writeError(w, ok.error());
  if (!department->Federation.ID.empty()) {
    auto created = app.departments.createDepartmentOnPeer(*department);
    if (!created) return writeError(w, created.error());
    return writeJSON(w, *created);
  }
  auto created = app.departments.CreateDepartment(*department);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getDepartments(http::ResponseWriter& w, http::Request& r) {
  const auto& permission = detail_departments::listPermission(r.query("source"));
  if (auto ok = app.access.SessionHasPermission(r, permission); !ok) return writeError(w, ok.error());
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto list = app.departments.GetUserDepartmentList(*user);
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void API::getAllDepartmentsWithCompany(http::ResponseWriter& w, http::Request& r) {
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionViewDepartments); !ok) return writeError(w, ok.error());
  auto list = app.departments.GetAllDepartmentsWithCompany();
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void API::deleteDepartment(http::ResponseWriter& w, http::Request& r) {
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionDeleteDepartments); !ok) return writeError(w, ok.error());
  if (auto deleted = app.departments.DeleteDepartment(r.pathValue("id")); !deleted) return writeError(w, deleted.error());
  writeEmpty(w);
}

void API::updateDepartment(http::ResponseWriter& w, http::Request& r) {
  auto department = detail_departments::decodeDepartment(w, r);
  if (!department) return;
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionUpdateDepartments); !ok) return writeError(w, ok.error());
  auto updated = app.departments.UpdateDepartment(*department);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::checkDepartmentPermission(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto allowed = app.departments.CheckDepartmentPermission(*user, r.pathValue("id"));
  if (!allowed) return writeError(w, allowed.error());
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *allowed);
}

void API::getFendoCompanyDetails(http::ResponseWriter& w, http::Request& r) {
  if (auto ok = app.access.SessionHasPermission(r, domain::PermissionViewCompanyRoles); !ok) return writeError(w, ok.error());
  auto details = app.departments.GetCompanyWithRoles();
  if (!details) return writeError(w, details.error());
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *details);
}

void addDepartmentsBindings(BindingMap& m) {
  m["createDepartment"] = &API::createDepartment;
  m["getDepartments"] = &API::getDepartments;
  m["getAllDepartmentsWithCompany"] = &API::getAllDepartmentsWithCompany;
  m["deleteDepartment"] = &API::deleteDepartment;
  m["updateDepartment"] = &API::updateDepartment;
  m["checkDepartmentPermission"] = &API::checkDepartmentPermission;
  m["getFendoCompanyDetails"] = &API::getFendoCompanyDetails;
}

}  // namespace vd::api
