// Transporter cars and trailers, forestry machinery.

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/results.hpp"

namespace vd::app {

namespace detail_fleet_ops {

// The KPDC unit id of the plate for the organisation, or the value that a
// failed look-up stands for.
std::int64_t unitOfPlate(App& a, std::string_view plate, std::string_view organization) {
  auto unit = a.getKpdcVehicleIDByRegNo(plate, "", organization);
  if (unit) return *unit;
  vdlog::plain::Println("Failed to get KpdcID for", plate, ":", unit.error().message);
  return unit.error().result;
}

}  // namespace detail_fleet_ops

// ---- Cars ------------------------------------------------------------------------------

std::expected<domain::TransporterCar, AppError> App::CreateTransporterCar(
    std::string_view client_id, const domain::CreateTransporterCarBody& body) {
  namespace d = detail_fleet_ops;
  auto company = settings.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  auto organization = GetKpdcGlobalIDByRegNo(company->Vat);
  if (!organization) return std::unexpected(Logged400(organization.error()));
  const std::int64_t kpdc_id = d::unitOfPlate(*this, body.LicensePlate, organization->ID);
  return orLogged400(Store.ClientData->CreateTransporterCar(client_id, body.LicensePlate, body.Weight, kpdc_id,
                                                               body.Crane, body.UserID));
}

std::expected<std::vector<domain::TransporterCar>, AppError> App::GetTransporterCars(std::string_view client_id) {
  return orLogged400(Store.ClientData->GetClientTransporterCars(client_id));
}

std::expected<domain::TransporterCar, AppError> App::UpdateTransporterCar(const domain::TransporterCar& car) {
  namespace d = detail_fleet_ops;
  auto company = settings.GetCompanyDetails();
  if (!company) return std::unexpected(company.error());
  domain::TransporterCar changed = car;
  if (auto organization = GetKpdcGlobalIDByRegNo(company->Vat); !organization) {
    vdlog::plain::Println("Failed to get federation ID, skipping KpdcID lookup:", organization.error());
    changed.KpdcID = domain::kKpdcUnitNotFound;
  } else {
    changed.KpdcID = d::unitOfPlate(*this, car.LicensePlate, organization->ID);
  }
  return orLogged400(Store.ClientData->UpdateTransporterCar(changed));
}

std::expected<void, AppError> App::DeleteTransporterCar(std::string_view id, std::string_view client_id) {
  return orOwn400(Store.ClientData->DeleteTransporterCar(id, client_id));
}

// ---- Trailers ------------------------------------------------------------------------------

std::expected<domain::TransporterTrailer, AppError> App::CreateTransporterTrailer(std::string_view client_id,
                                                                                  std::string_view license_plate) {
  return orLogged400(Store.ClientData->CreateTransporterTrailer(client_id, license_plate));
}

std::expected<std::vector<domain::TransporterTrailer>, AppError> App::GetTransporterTrailers(
    std::string_view client_id) {
  return orLogged400(Store.ClientData->GetTransporterTrailers(client_id));
}

std::expected<domain::TransporterTrailer, AppError> App::UpdateTransporterTrailer(const domain::TransporterTrailer& t) {
  return orLogged400(Store.ClientData->UpdateTransporterTrailer(t));
}

std::expected<void, AppError> App::DeleteTransporterTrailer(std::string_view id, std::string_view client_id) {
  return orOwn400(Store.ClientData->DeleteTransporterTrailer(id, client_id));
}

// ---- Forestry machinery ------------------------------------------------------------------------

std::expected<domain::ForestryMachinery, AppError> App::CreateForestryMachinery(
    std::string_view client_id, const domain::CreateForestryMachineryBody& body) {
  return orLogged400(
      Store.ClientData->CreateForestryMachinery(client_id, body.LicensePlate, body.Model, body.Type, body.UserID));
}

std::expected<std::vector<domain::ForestryMachinery>, AppError> App::GetForestryMachinery(std::string_view client_id,
                                                                                         std::string_view type) {
  return orLogged400(Store.ClientData->GetClientForestryMachinery(client_id, type));
}

std::expected<std::string, AppError> App::ForestryMachineryType(std::string_view id, std::string_view client_id,
                                                                std::string_view named) {
  auto stored = Store.ClientData->GetForestryMachineryType(id, client_id);
  if (!stored) return std::unexpected(Logged400(stored.error().message));
  return stored->value_or(std::string(named));
}

std::expected<domain::ForestryMachinery, AppError> App::UpdateForestryMachinery(const domain::ForestryMachinery& m) {
  return orLogged400(Store.ClientData->UpdateClientForestryMachinery(m));
}

std::expected<void, AppError> App::DeleteForestryMachinery(std::string_view id, std::string_view client_id) {
  return orOwn400(Store.ClientData->DeleteClientForestryMachinery(id, client_id));
}

}  // namespace vd::app
