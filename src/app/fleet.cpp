// Transporter cars and trailers, forestry machinery.

#include <string>
#include <utility>
#include <vector>

#include "app/fleet.hpp"
#include "app/kpdc.hpp"
#include "app/results.hpp"
#include "app/settings.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/client_data_store.hpp"

namespace vd::app {

namespace detail_fleet_ops {

// The KPDC unit id of the plate for the organisation, or the value that a
// failed look-up stands for.
std::int64_t unitOfPlate(Kpdc& kpdc, std::string_view plate, std::string_view organization) {
  auto unit = kpdc.getKpdcVehicleIDByRegNo(plate, "", organization);
  if (unit) return *unit;
  vdlog::plain::Println("Failed to get KpdcID for", plate, ":", unit.error().message);
  // The error's result takes the place of an id, so a failed look-up never reaches the caller as
  // an error. Both car methods go on and hand this number to the store, and only the log line
  // tells why.
  return unit.error().result;
}

}  // namespace detail_fleet_ops

// The store, settings and KPDC objects are kept by reference, so they must outlive this object.
Fleet::Fleet(store::ClientDataStore& client_data, Settings& settings, Kpdc& kpdc)
    : client_data_(client_data), settings_(settings), kpdc_(kpdc) {}

// ---- Cars ------------------------------------------------------------------------------

std::expected<domain::TransporterCar, AppError> Fleet::CreateTransporterCar(
    std::string_view client_id, const domain::CreateTransporterCarBody& body) {
  namespace d = detail_fleet_ops;
  // The look-ups build on each other: the company gives the VAT number, that number gives the
  // organisation, and the organisation's ID narrows the search for the plate. None of them can
  // move ahead of the one before it.
  auto company = settings_.GetCompanyDetails();
  // The settings error goes to the caller unchanged, while KPDC and store failures are turned into
  // a logged 400.
  if (!company) return std::unexpected(company.error());
  auto organization = kpdc_.GetKpdcGlobalIDByRegNo(company->Vat);
  // Returning here comes before the insert, so no car is stored without a known organisation.
  // UpdateTransporterCar treats the same failure as harmless and carries on.
  if (!organization) return std::unexpected(Logged400(organization.error()));
  const std::int64_t kpdc_id = d::unitOfPlate(kpdc_, body.LicensePlate, organization->ID);
  return orLogged400(
      client_data_.CreateTransporterCar(client_id, body.LicensePlate, body.Weight, kpdc_id, body.Crane, body.UserID));
}

std::expected<std::vector<domain::TransporterCar>, AppError> Fleet::GetTransporterCars(std::string_view client_id) {
  return orLogged400(client_data_.GetClientTransporterCars(client_id));
}

std::expected<domain::TransporterCar, AppError> Fleet::UpdateTransporterCar(const domain::TransporterCar& car) {
  namespace d = detail_fleet_ops;
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  // The argument is const, so the new KpdcID goes into a copy. Both branches below set it, which
  // keeps an id sent by the caller from reaching the store.
  domain::TransporterCar changed = car;
  if (auto organization = kpdc_.GetKpdcGlobalIDByRegNo(company->Vat); !organization) {
    vdlog::plain::Println("Failed to get federation ID, skipping KpdcID lookup:", organization.error());
    // An organisation that cannot be found does not block the edit. A record that arrives with
    // KpdcID 512 is then saved with kKpdcUnitNotFound, not 512, and a later update looks the id up
    // again.
    changed.KpdcID = domain::kKpdcUnitNotFound;
  } else {
    changed.KpdcID = d::unitOfPlate(kpdc_, car.LicensePlate, organization->ID);
  }
  return orLogged400(client_data_.UpdateTransporterCar(changed));
}

std::expected<void, AppError> Fleet::DeleteTransporterCar(std::string_view id, std::string_view client_id) {
  // Deletes go through orOwn400, which answers with the store's own text, where the other calls
  // use orLogged400 and its general message.
  return orOwn400(client_data_.DeleteTransporterCar(id, client_id));
}

// ---- Trailers ------------------------------------------------------------------------------

std::expected<domain::TransporterTrailer, AppError> Fleet::CreateTransporterTrailer(std::string_view client_id,
                                                                                    std::string_view license_plate) {
  // Trailers need no company or KPDC look-up, so the store is the only thing that can fail here.
  return orLogged400(client_data_.CreateTransporterTrailer(client_id, license_plate));
}

std::expected<std::vector<domain::TransporterTrailer>, AppError> Fleet::GetTransporterTrailers(
    std::string_view client_id) {
  return orLogged400(client_data_.GetTransporterTrailers(client_id));
}

std::expected<domain::TransporterTrailer, AppError> Fleet::UpdateTransporterTrailer(
    const domain::TransporterTrailer& t) {
  return orLogged400(client_data_.UpdateTransporterTrailer(t));
}

std::expected<void, AppError> Fleet::DeleteTransporterTrailer(std::string_view id, std::string_view client_id) {
  return orOwn400(client_data_.DeleteTransporterTrailer(id, client_id));
}

// ---- Forestry machinery ------------------------------------------------------------------------

std::expected<domain::ForestryMachinery, AppError> Fleet::CreateForestryMachinery(
    std::string_view client_id, const domain::CreateForestryMachineryBody& body) {
  return orLogged400(
      client_data_.CreateForestryMachinery(client_id, body.LicensePlate, body.Model, body.Type, body.UserID));
}

std::expected<std::vector<domain::ForestryMachinery>, AppError> Fleet::GetForestryMachinery(std::string_view client_id,
                                                                                            std::string_view type) {
  return orLogged400(client_data_.GetClientForestryMachinery(client_id, type));
}

std::expected<std::string, AppError> Fleet::ForestryMachineryType(std::string_view id, std::string_view client_id,
                                                                  std::string_view named) {
  auto stored = client_data_.GetForestryMachineryType(id, client_id);
  // Only a failed read ends here. A machine that does not exist is a successful read with an empty
  // optional, handled on the next line.
  if (!stored) return std::unexpected(Logged400(stored.error().message));
  // A stored type wins over the caller's: with "harvester" stored and "forwarder" named, the
  // result is "harvester".
  return stored->value_or(std::string(named));
}

std::expected<domain::ForestryMachinery, AppError> Fleet::UpdateForestryMachinery(const domain::ForestryMachinery& m) {
  // The record goes to the store as given; its type is not compared here with what
  // ForestryMachineryType finds.
  return orLogged400(client_data_.UpdateClientForestryMachinery(m));
}

std::expected<void, AppError> Fleet::DeleteForestryMachinery(std::string_view id, std::string_view client_id) {
  return orOwn400(client_data_.DeleteClientForestryMachinery(id, client_id));
}

}  // namespace vd::app
