#pragma once

// Transporter cars and trailers, forestry machinery.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/fleet.hpp"

namespace vd::store {
class ClientDataStore;
}

namespace vd::app {

class Kpdc;
class Settings;

// Store failures are logged and answered 400 "Bad request" unless said
// otherwise.
class Fleet {
 public:
  Fleet(store::ClientDataStore& client_data, Settings& settings, Kpdc& kpdc);
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Stores the client's car with the KPDC unit id of its plate: the company's
  // KPDC organisation is found by the company's VAT number (a failure is
  // logged and answered 400 "Bad request", and nothing is stored), then the
  // plate among the units of that organisation (a failure is logged with
  // "Failed to get KpdcID for" and gives -1 or 0).
  std::expected<domain::TransporterCar, AppError> CreateTransporterCar(std::string_view client_id,
                                                                       const domain::CreateTransporterCarBody& body);
  // The client's live cars with their drivers.
  std::expected<std::vector<domain::TransporterCar>, AppError> GetTransporterCars(std::string_view client_id);
  // Rewrites the car named by the record's id and client with the KPDC unit id
  // looked up afresh (a failed organisation look-up is logged and gives 0), never
  // the record's own kpdc_id, and makes its drivers the record's list.
  std::expected<domain::TransporterCar, AppError> UpdateTransporterCar(const domain::TransporterCar& car);
  // Ends the car and its driver links. Error: 400 with the store's text.
  std::expected<void, AppError> DeleteTransporterCar(std::string_view id, std::string_view client_id);

  std::expected<domain::TransporterTrailer, AppError> CreateTransporterTrailer(std::string_view client_id,
                                                                               std::string_view license_plate);
  std::expected<std::vector<domain::TransporterTrailer>, AppError> GetTransporterTrailers(std::string_view client_id);
  std::expected<domain::TransporterTrailer, AppError> UpdateTransporterTrailer(const domain::TransporterTrailer& t);
  // Error: 400 with the store's text ("nepareiza pieprasījuma forma").
  std::expected<void, AppError> DeleteTransporterTrailer(std::string_view id, std::string_view client_id);

  std::expected<domain::ForestryMachinery, AppError> CreateForestryMachinery(
      std::string_view client_id, const domain::CreateForestryMachineryBody& body);
  // The client's live machines of the type with their operators.
  std::expected<std::vector<domain::ForestryMachinery>, AppError> GetForestryMachinery(std::string_view client_id,
                                                                                       std::string_view type);
  // The stored type of the machine with that id and client, or `named` when
  // there is no such machine.
  std::expected<std::string, AppError> ForestryMachineryType(std::string_view id, std::string_view client_id,
                                                             std::string_view named);
  std::expected<domain::ForestryMachinery, AppError> UpdateForestryMachinery(const domain::ForestryMachinery& m);
  // Error: 400 with the store's text.
  std::expected<void, AppError> DeleteForestryMachinery(std::string_view id, std::string_view client_id);

 private:
  store::ClientDataStore& client_data_;
  Settings& settings_;
  Kpdc& kpdc_;
};

}  // namespace vd::app
