#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/employees.hpp"
#include "domain/fleet.hpp"
#include "domain/kpdc_car_sync.hpp"
#include "store/result.hpp"

namespace vd::store {

// The refusal of DeleteEmployee when its statement fails.
inline constexpr std::string_view kEmployeeBadRequest = "nepareiza pieprasījuma forma";
// The refusal of the trailer and machine deletions when their statement fails.
inline constexpr std::string_view kFleetBadRequest = "nepareiza pieprasījuma forma";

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
  virtual Result<std::optional<domain::Employee>> GetLiveEmployee(std::string_view id, std::string_view client_id) = 0;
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

  // ---- Fleet: transporter cars and trailers, forestry machinery (sqlstore/fleet.cpp)
  // "now" is taken once per operation. A car's or machine's `user_id` holds
  // the users of its live links.

  // One transaction: the car (new id, times now), then one link per listed
  // user in list order, a user listed twice once. The result carries the
  // given values and list.
  virtual Result<domain::TransporterCar> CreateTransporterCar(
      std::string_view client_id, std::string_view license_plate, std::int64_t weight, std::int64_t kpdc_id, bool crane,
      const std::optional<std::vector<std::string>>& user_ids) = 0;
  // The client's live cars (user_id null for a car without drivers).
  virtual Result<std::vector<domain::TransporterCar>> GetClientTransporterCars(std::string_view client_id) = 0;
  // The live car with that id and its drivers; none is the no-rows error.
  virtual Result<domain::TransporterCar> GetClientTransporterCarByID(std::string_view id) = 0;
  // Every car (`federation` true: deleted ones too, else the live ones), without drivers.
  virtual Result<std::vector<domain::TransporterCar>> GetAllTransporterCars(bool federation) = 0;
  // One transaction: plate, weight, crane, kpdc_id and updated_at of the row
  // with the car's id and client (live or not); then the links follow the
  // car's list: a listed user without a live link gets one (once, however
  // often listed), a linked user not listed has all links to the car ended.
  // No row of that id and client changes nothing and is no error. The result
  // is the given car with updated_at now and no federation stamp.
  virtual Result<domain::TransporterCar> UpdateTransporterCar(const domain::TransporterCar& car) = 0;
  // One transaction: ends the car with that id and client and every link to
  // it; no such car changes nothing.
  virtual Result<void> DeleteTransporterCar(std::string_view id, std::string_view client_id) = 0;

  virtual Result<domain::TransporterTrailer> CreateTransporterTrailer(std::string_view client_id,
                                                                      std::string_view license_plate) = 0;
  virtual Result<std::vector<domain::TransporterTrailer>> GetTransporterTrailers(std::string_view client_id) = 0;
  // The live trailer with that id; none is the no-rows error.
  virtual Result<domain::TransporterTrailer> GetTransporterTrailerByID(std::string_view id) = 0;
  // Plate and updated_at of the row with the trailer's id and client (live or
  // not); the result is the given trailer with updated_at now, no stamp.
  virtual Result<domain::TransporterTrailer> UpdateTransporterTrailer(const domain::TransporterTrailer& trailer) = 0;
  // Ends the trailer; a failed statement is kFleetBadRequest.
  virtual Result<void> DeleteTransporterTrailer(std::string_view id, std::string_view client_id) = 0;

  // One transaction: the machine (new id, available, times now), then one
  // link per listed user in list order, a user listed twice once.
  virtual Result<domain::ForestryMachinery> CreateForestryMachinery(
      std::string_view client_id, std::string_view license_plate, std::string_view model, std::string_view type,
      const std::optional<std::vector<std::string>>& user_ids) = 0;
  // The client's live machines of that type (user_id [] for none).
  virtual Result<std::vector<domain::ForestryMachinery>> GetClientForestryMachinery(std::string_view client_id,
                                                                                    std::string_view type) = 0;
  // The live machines of that type with a live link to the user, once per
  // link, each listing that user alone.
  virtual Result<std::vector<domain::ForestryMachinery>> GetMachineryByUserID(std::string_view user_id,
                                                                              std::string_view type) = 0;
  // The stored type of the machine with that id and client (live or not), or none.
  virtual Result<std::optional<std::string>> GetForestryMachineryType(std::string_view id,
                                                                      std::string_view client_id) = 0;
  // One transaction: plate, model and updated_at of the row with the
  // machine's id and client (live or not); then the links follow the
  // machine's list as a set (a user listed twice counts once). No row of that
  // id and client changes nothing and is no error. The result is the given
  // machine with updated_at now.
  virtual Result<domain::ForestryMachinery> UpdateClientForestryMachinery(const domain::ForestryMachinery& m) = 0;
  // One transaction: ends the machine (a failed statement is
  // kFleetBadRequest) and every link to it; no machine of that id and client
  // changes nothing.
  virtual Result<void> DeleteClientForestryMachinery(std::string_view id, std::string_view client_id) = 0;

  // ---- Peer map data (federation exports)
  // Every truck without its drivers; since <= 0 every row, otherwise those
  // updated or deleted after since.
  virtual Result<std::vector<domain::TransporterCar>> GetAllFederationTransporterCars(std::int64_t since) = 0;

  // ---- Car sync with KPDC (sqlstore/kpdc_car_sync.cpp)
  // One transaction: `kpdc_id` of every listed car (by id alone, live or not)
  // and its updated_at = now, at most 1,000 cars per statement; the car ids
  // in list order. No update: no transaction and an empty list. Errors:
  // "failed to start transaction: %v", "KPDC update failed: %v" (rolled
  // back), "failed to commit KPDC update: %v".
  virtual Result<std::vector<std::string>> BulkUpdateKPDCID(const std::vector<domain::CarUpdate>& updates) = 0;
  // ---- Map-data pull: mirror upserts (sqlstore/federation_mirror_upserts.cpp)
  // Peers' transporter cars under the arguments, never their drivers or KPDC unit.
  virtual Result<void> UpdateFederationTransporterCars(const std::vector<domain::TransporterCar>& cars,
                                                       std::string_view federation_id,
                                                       std::string_view federation_name) = 0;
};

}  // namespace vd::store
