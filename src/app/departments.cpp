/*
 * Serves departments and the company details with roles, turning failures of the stores and of
 * peers into an AppError. Local departments go through DepartmentStore, while creating one on
 * another server goes through FederationPull. The company is no stored department:
 * CompanyDepartment makes one from the settings, and both list methods put it last. Access rests
 * on the user's role first and on links to department ids after that.
 */
#include <algorithm>
#include <set>
#include <string>

#include "app/departments.hpp"
#include "app/federation_pull.hpp"
#include "app/settings.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/department_store.hpp"

namespace vd::app {

namespace detail_departments {

constexpr std::string_view kSystemAdmin = "system_admin";

// Where a store call failed, its own text has gone to the log first, so the caller learns only
// that the request failed.
AppError badRequest() { return AppError{"Bad request", 400}; }

}  // namespace detail_departments

Departments::Departments(store::DepartmentStore& departments, store::AdministrationStore& administration,
                         Settings& settings, FederationPull& peers)
    : departments_(departments), administration_(administration), settings_(settings), peers_(peers) {}

domain::Department Departments::CompanyDepartment(const domain::Company& company) {
  domain::Department d;
  // Sharing the company's ID lets a user link that holds this ID stand for the company department.
  d.ID = company.ID;
  d.Name = company.Name;
  // Line1 "A 1", Line2 "2", City "B" and ZipCode "C" give "A 1-2, B, C".
  d.Address = text::format("%s-%s, %s, %s", company.Line1, company.Line2, company.City, company.ZipCode);
  d.CreatedAt = company.CreatedAt;
  d.UpdatedAt = company.UpdatedAt;
  d.AdminDepartment = true;
  return d;
}

std::expected<domain::Department, AppError> Departments::CreateDepartment(const domain::Department& department) {
  auto created = departments_.Create(department);
  if (!created) {
    vdlog::plain::Println(created.error().message);
    return std::unexpected(detail_departments::badRequest());
  }
  // The name is read after the insert and set on the answer only. A caller that retries after a
  // failure here asks for a second department.
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(detail_departments::badRequest());
  created->Federation.Name = company->Name;
  return std::move(*created);
}

std::expected<domain::Department, AppError> Departments::createDepartmentOnPeer(const domain::Department& department) {
  // The id is kept from the request, because the peer's answer is decoded into a new object whose
  // Federation is overwritten below.
  const std::string serverID = department.Federation.ID;
  auto posted = peers_.PostFederationData("api/federation/departments/create", department, serverID);
  if (!posted) {
    vdlog::plain::Println(posted.error());
    return std::unexpected(detail_departments::badRequest());
  }
  // The post has already succeeded, so a 500 from here on does not mean that nothing was created
  // on the peer.
  if (posted->Response.empty()) return std::unexpected(AppError{"No response data", 500});
  domain::Department created;
  if (auto decoded = json::decode(posted->Response, created); !decoded) {
    vdlog::plain::Println(decoded.error());
    return std::unexpected(AppError{"Failed to parse response data", 500});
  }
  auto name = peers_.getFederationNameByID(serverID);
  if (!name) {
    vdlog::plain::Printf("Failed to get federation name: %v", name.error());
    return std::unexpected(AppError{"Failed to get federation name", 500});
  }
  created.Federation.ID = serverID;
  created.Federation.Name = std::move(*name);
  return created;
}

std::expected<std::vector<domain::Department>, AppError> Departments::GetAllDepartmentsWithCompany() {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(detail_departments::badRequest());
  auto all = departments_.Get(false);
  if (!all) {
    vdlog::plain::Println(all.error().message);
    return std::unexpected(detail_departments::badRequest());
  }
  all->push_back(CompanyDepartment(*company));
  return std::move(*all);
}

std::expected<std::optional<std::vector<domain::Department>>, AppError> Departments::GetUserDepartmentList(
    const domain::User& user) {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(detail_departments::badRequest());
  auto all = departments_.Get(false);
  if (!all) {
    vdlog::plain::Println(all.error().message);
    return std::unexpected(detail_departments::badRequest());
  }
  // The administrator's list holds at least the company, so it is never null.
  if (user.Role == detail_departments::kSystemAdmin) {
    all->push_back(CompanyDepartment(*company));
    return std::optional<std::vector<domain::Department>>(std::move(*all));
  }

  auto links = departments_.GetUserDepartments(user.ID);
  if (!links) {
    vdlog::plain::Println("GetUserDepartments error:", links.error().message);
    return std::unexpected(AppError{"Failed to filter departments", 500});
  }
  std::set<std::string, std::less<>> allowed;
  for (const auto& l : *links) allowed.insert(l.DepartmentID);

  // The vector is made when the first department is added, which keeps "nothing allowed" apart
  // from a list.
  std::optional<std::vector<domain::Department>> out;
  auto add = [&](domain::Department d) {
    if (!out) out.emplace();
    out->push_back(std::move(d));
  };
  // Moving d out guts its entry in the full list, which is not read again.
  for (auto& d : *all)
    if (allowed.contains(d.ID)) add(std::move(d));
  if (allowed.contains(company->ID)) add(CompanyDepartment(*company));
  return out;
}

std::expected<void, AppError> Departments::DeleteDepartment(std::string_view id) {
  auto deleted = departments_.Delete(id);
  if (!deleted) {
    vdlog::plain::Println(deleted.error().message);
    // Here the store's text reaches the caller, since it tells why the deletion was refused.
    return std::unexpected(AppError{deleted.error().message, 400});
  }
  return {};
}

std::expected<domain::Department, AppError> Departments::UpdateDepartment(const domain::Department& department) {
  auto updated = departments_.Update(department);
  if (!updated) {
    vdlog::plain::Println(updated.error().message);
    return std::unexpected(detail_departments::badRequest());
  }
  // The answer is the department as the store returns it, not the argument.
  return std::move(*updated);
}

std::expected<bool, AppError> Departments::CheckDepartmentPermission(const domain::User& user, std::string_view id) {
  // The role is tested first, so an administrator needs no links and no store read.
  if (user.Role == detail_departments::kSystemAdmin) return true;
  auto links = departments_.GetUserDepartments(user.ID);
  if (!links) {
    vdlog::plain::Println(links.error().message);
    return std::unexpected(AppError{"Failed to get user departments", 500});
  }
  // No links at all gives false, and the company's ID can be asked for like any other.
  return std::any_of(links->begin(), links->end(), [&](const auto& l) { return l.DepartmentID == id; });
}

std::expected<CompanyWithRoles, AppError> Departments::GetCompanyWithRoles() {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(detail_departments::badRequest());
  auto roles = administration_.GetCompanyRoles();
  if (!roles) {
    vdlog::plain::Println(roles.error().message);
    return std::unexpected(detail_departments::badRequest());
  }
  return CompanyWithRoles{std::move(*company), std::move(*roles)};
}

}  // namespace vd::app
