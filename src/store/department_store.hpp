#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "domain/departments.hpp"
#include "store/result.hpp"

namespace vd::store {

// Refusals of DepartmentStore::Delete.
inline constexpr std::string_view kDepartmentInUse = "struktūrvienība tiek izmantota citur un to nevar izdzēst";
inline constexpr std::string_view kDepartmentBadRequest = "nepareiza pieprasījuma forma";

class DepartmentStore {
 public:
  virtual ~DepartmentStore() = default;

  // Stores a new department (new id, the six texts as given, times now) and
  // its default waybill series in one transaction.
  virtual Result<domain::Department> Create(const domain::Department& d) = 0;
  // Soft-deletes a department that no live warehouse, source or child
  // department names, together with its live series rows (kDepartmentInUse
  // otherwise). An unknown id is no error.
  virtual Result<void> Delete(std::string_view id) = 0;
  // Removes a user link outright.
  virtual Result<void> DeleteUserDepartment(std::string_view id) = 0;
  // Every department, or only the live ones.
  virtual Result<std::vector<domain::Department>> Get(bool includeDeleted) = 0;
  // Every live link, also those to deleted departments.
  virtual Result<std::vector<domain::UserDepartment>> GetAllUserDepartmnets() = 0;
  // The department with that id, live or deleted; none is the no-rows error.
  virtual Result<domain::Department> GetDepartmentByID(std::string_view id) = 0;
  // Those of the ids that GetDepartmentByID finds, in no order.
  virtual Result<std::vector<domain::Department>> GetDepartmentsByIDs(const std::vector<std::string>& ids) = 0;
  // The live departments received from peers.
  virtual Result<std::vector<domain::Department>> GetFederationDepartments() = 0;
  // This server's departments changed or deleted after `since` (all when since <= 0).
  virtual Result<std::vector<domain::Department>> GetFederationDepartmentsForSync(std::int64_t since) = 0;
  // The user's live links to live departments (id, user id, department id only).
  virtual Result<std::vector<domain::UserDepartment>> GetUserDepartments(std::string_view userID) = 0;
  // Rewrites the six texts of the department with d.ID; an unknown id is no error.
  virtual Result<domain::Department> Update(const domain::Department& d) = 0;
  // Upserts a peer's departments into the mirror table.
  virtual Result<void> UpdateFederationDepartments(const std::vector<domain::Department>& departments,
                                                   std::string_view federationID, std::string_view federationName) = 0;
  // Gives each received department without a live series its default series.
  virtual Result<void> UpdateFederationInvoiceSettings(const std::vector<domain::Department>& departments,
                                                       std::string_view federationID,
                                                       std::string_view federationName) = 0;
  // Adds a link of the user to the department.
  virtual Result<void> UpdateUserDepartment(std::string_view departmentID, std::string_view userID) = 0;
};

}  // namespace vd::store
