#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "domain/employees.hpp"
#include "store/result.hpp"

namespace vd::store {

// The refusal of DeleteEmployee when its statement fails.
inline constexpr std::string_view kEmployeeBadRequest = "nepareiza pieprasījuma forma";

// Data the company keeps about its business partners. Each operation runs
// one statement on the shared pool outside any transaction and passes the
// driver's errors up unchanged unless said otherwise.
class ClientDataStore {
 public:
  virtual ~ClientDataStore() = default;

  // ---- Employees of a client

  // Stores a live employee row (new id, times now) and returns it without
  // user data or roles.
  virtual Result<domain::Employee> CreateEmployee(std::string_view client_id, std::string_view user_id,
                                                  std::string_view phone) = 0;
  // Soft-deletes the row with that id and client, live or not; an unknown id
  // is no error. A failed statement is kEmployeeBadRequest.
  virtual Result<void> DeleteEmployee(std::string_view id, std::string_view client_id) = 0;
  // The oldest live row of the user (its seven columns); none is the no-rows error.
  virtual Result<domain::Employee> GetEmployeeByUserID(std::string_view user_id) = 0;
  // The live row with that id and client (its seven columns), or none.
  virtual Result<std::optional<domain::Employee>> GetLiveEmployee(std::string_view id,
                                                                  std::string_view client_id) = 0;
  // The client's live employees, oldest first, each with the name, last name
  // and e-mail address of its user (empty when the user row is missing) and
  // the role ids of the user's live role links (null when there are none).
  virtual Result<std::vector<domain::Employee>> GetEmployees(std::string_view client_id) = 0;
  // Sets phone and updated_at of the row with the record's id and client
  // (live or not; an unknown row is no error). Returns the record's id,
  // client, user, phone and times with updated_at now, without user data.
  virtual Result<domain::Employee> UpdateEmployee(const domain::Employee& employee) = 0;

  // ---- Drivers of transporter cars

  // Ends every car link of the user, also links that already ended.
  virtual Result<void> DeleteTransporterCarUser(std::string_view user_id) = 0;
};

}  // namespace vd::store
