/*
 * Declares free functions that create, read, change and delete three kinds of fleet record through
 * a connection pool the caller passes in. Outcomes travel in store::Result, so a caller has to
 * check for an error before touching the value. Creation takes loose fields and hands back the
 * whole record, an update takes and returns a whole record, and the deletes want the client's id
 * beside the record's own.
 */
#pragma once

// Transporter cars and trailers and forestry machinery with their driver and
// operator links: the statements behind the fleet operations of
// clientDataRepository (store/client_data_store.hpp says what each does).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/fleet.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::fleet {

using UserList = std::optional<std::vector<std::string>>;

// user_ids can be missing, empty or filled, and the type keeps the three apart, so a missing list
// should not be turned into an empty one on the way here.
store::Result<domain::TransporterCar> CreateTransporterCar(mysql::Pool& db, std::string_view client_id,
                                                           std::string_view license_plate, std::int64_t weight,
                                                           std::int64_t kpdc_id, bool crane, const UserList& user_ids);
store::Result<std::vector<domain::TransporterCar>> GetClientTransporterCars(mysql::Pool& db,
                                                                            std::string_view client_id);
// Looked up by the car's id alone, while the delete takes the client's id as well.
store::Result<domain::TransporterCar> GetClientTransporterCarByID(mysql::Pool& db, std::string_view id);
// Not narrowed to one client; the federation flag is the only choice a caller has.
store::Result<std::vector<domain::TransporterCar>> GetAllTransporterCars(mysql::Pool& db, bool federation);
store::Result<domain::TransporterCar> UpdateTransporterCar(mysql::Pool& db, const domain::TransporterCar& car);
store::Result<void> DeleteTransporterCar(mysql::Pool& db, std::string_view id, std::string_view client_id);

store::Result<domain::TransporterTrailer> CreateTransporterTrailer(mysql::Pool& db, std::string_view client_id,
                                                                   std::string_view license_plate);
store::Result<std::vector<domain::TransporterTrailer>> GetTransporterTrailers(mysql::Pool& db,
                                                                              std::string_view client_id);
store::Result<domain::TransporterTrailer> GetTransporterTrailerByID(mysql::Pool& db, std::string_view id);
store::Result<domain::TransporterTrailer> UpdateTransporterTrailer(mysql::Pool& db,
                                                                   const domain::TransporterTrailer& trailer);
store::Result<void> DeleteTransporterTrailer(mysql::Pool& db, std::string_view id, std::string_view client_id);

store::Result<domain::ForestryMachinery> CreateForestryMachinery(mysql::Pool& db, std::string_view client_id,
                                                                 std::string_view license_plate, std::string_view model,
                                                                 std::string_view type, const UserList& user_ids);
store::Result<std::vector<domain::ForestryMachinery>> GetClientForestryMachinery(mysql::Pool& db,
                                                                                 std::string_view client_id,
                                                                                 std::string_view type);
// Takes a user's id where GetClientForestryMachinery takes a client's. Both are plain string
// views, so the compiler does not notice a mix-up.
store::Result<std::vector<domain::ForestryMachinery>> GetMachineryByUserID(mysql::Pool& db, std::string_view user_id,
                                                                           std::string_view type);
// There are two levels to check: an error means the call failed, while a success may still hold no
// type. Test the Result first, then the optional, and only then read the string.
store::Result<std::optional<std::string>> GetForestryMachineryType(mysql::Pool& db, std::string_view id,
                                                                   std::string_view client_id);
// The argument is const, so any value set during the update reaches the caller only in the
// returned record.
store::Result<domain::ForestryMachinery> UpdateClientForestryMachinery(mysql::Pool& db,
                                                                       const domain::ForestryMachinery& m);
store::Result<void> DeleteClientForestryMachinery(mysql::Pool& db, std::string_view id, std::string_view client_id);

}  // namespace vd::sqlstore::fleet
