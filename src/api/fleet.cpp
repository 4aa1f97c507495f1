// Transporter cars and trailers, forestry machinery.

#include <string>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/fleet.hpp"
#include "domain/permissions.hpp"
#include "platform/json/record.hpp"

namespace vd::api {

namespace detail_fleet_api {

// The harvester right for a harvester, the forwarder right for any other type.
const domain::SystemPermission& byType(std::string_view type, const domain::SystemPermission& harvester,
                                       const domain::SystemPermission& forwarder) {
  return type == domain::kMachineHarvester ? harvester : forwarder;
}

}  // namespace detail_fleet_api

// ---- Cars ------------------------------------------------------------------------------

void API::createTransporterCar(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<domain::CreateTransporterCarBody>(w, r);
  if (!body) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateClientTransporterCars)) return;
  auto created = app.CreateTransporterCar(r.pathValue("id"), *body);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getTransporterCars(http::ResponseWriter& w, http::Request& r) {
  if (!permittedBySource(app.access, w, r, "getTransporterCars", kRoutePages,
                         domain::PermissionViewClientTransporterCars)) {
    return;
  }
  auto cars = app.GetTransporterCars(r.pathValue("id"));
  if (!cars) return writeError(w, cars.error());
  writeJSON(w, *cars);
}

void API::updateTransporterCar(http::ResponseWriter& w, http::Request& r) {
  auto car = decodeBody<domain::TransporterCar>(w, r);
  if (!car) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateClientTransporterCars)) return;
  auto updated = app.UpdateTransporterCar(*car);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteTransporterCar(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteClientTransporterCars)) return;
  if (auto done = app.DeleteTransporterCar(r.pathValue("car_id"), r.pathValue("id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// ---- Trailers ----------------------------------------------------------------------------

void API::createTransporterTrailer(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<domain::CreateTransporterTrailerBody>(w, r);
  if (!body) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateClientTransporterTrailers)) return;
  auto created = app.CreateTransporterTrailer(r.pathValue("id"), body->LicensePlate);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getTransporterTrailers(http::ResponseWriter& w, http::Request& r) {
  if (!permittedBySource(app.access, w, r, "getTransporterTrailers", kRoutePages,
                         domain::PermissionViewClientTransporterTrailers)) {
    return;
  }
  auto trailers = app.GetTransporterTrailers(r.pathValue("id"));
  if (!trailers) return writeError(w, trailers.error());
  writeJSON(w, *trailers);
}

void API::updateTransporterTrailer(http::ResponseWriter& w, http::Request& r) {
  auto trailer = decodeBody<domain::TransporterTrailer>(w, r);
  if (!trailer) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateClientTransporterTrailers)) return;
  auto updated = app.UpdateTransporterTrailer(*trailer);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteTransporterTrailer(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteClientTransporterTrailers)) return;
  if (auto done = app.DeleteTransporterTrailer(r.pathValue("trailer_id"), r.pathValue("id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// ---- Forestry machinery ----------------------------------------------------------------------

void API::createForestryMachinery(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_fleet_api;
  auto body = decodeBody<domain::CreateForestryMachineryBody>(w, r);
  if (!body) return;
  if (!permitted(app.access, w, r,
                 d::byType(body->Type, domain::PermissionCreateClientHarvesters,
                           domain::PermissionCreateClientForwarders))) {
    return;
  }
  auto created = app.CreateForestryMachinery(r.pathValue("id"), *body);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getForestryMachinery(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_fleet_api;
  const std::string_view type = r.query("type");
  if (type.empty()) return writeError(w, kBadRequest, 400);
  if (!permitted(app.access, w, r,
                 d::byType(type, domain::PermissionViewClientHarvesters, domain::PermissionViewClientForwarders))) {
    return;
  }
  auto machines = app.GetForestryMachinery(r.pathValue("id"), type);
  if (!machines) return writeError(w, machines.error());
  writeJSON(w, *machines);
}

void API::updateForestryMachinery(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_fleet_api;
  auto machine = decodeBody<domain::ForestryMachinery>(w, r);
  if (!machine) return;
  vdlog::plain::Println("s", json::encode(*machine).value_or(""));
  auto type = app.ForestryMachineryType(machine->ID, machine->ClientID, machine->Type);
  if (!type) return writeError(w, type.error());
  if (!permitted(app.access, w, r,
                 d::byType(*type, domain::PermissionUpdateClientHarvesters,
                           domain::PermissionUpdateClientForwarders))) {
    return;
  }
  auto updated = app.UpdateForestryMachinery(*machine);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteForestryMachinery(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_fleet_api;
  const std::string_view id = r.pathValue("mid"), client_id = r.pathValue("id");
  auto type = app.ForestryMachineryType(id, client_id, r.query("type"));
  if (!type) return writeError(w, type.error());
  if (!permitted(app.access, w, r,
                 d::byType(*type, domain::PermissionDeleteClientHarvesters,
                           domain::PermissionDeleteClientForwarders))) {
    return;
  }
  if (auto done = app.DeleteForestryMachinery(id, client_id); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void addFleetBindings(BindingMap& m) {
  m["createTransporterCar"] = &API::createTransporterCar;
  m["getTransporterCars"] = &API::getTransporterCars;
  m["updateTransporterCar"] = &API::updateTransporterCar;
  m["deleteTransporterCar"] = &API::deleteTransporterCar;
  m["createTransporterTrailer"] = &API::createTransporterTrailer;
  m["getTransporterTrailers"] = &API::getTransporterTrailers;
  m["updateTransporterTrailer"] = &API::updateTransporterTrailer;
  m["deleteTransporterTrailer"] = &API::deleteTransporterTrailer;
  m["createForestryMachinery"] = &API::createForestryMachinery;
  m["getForestryMachinery"] = &API::getForestryMachinery;
  m["updateForestryMachinery"] = &API::updateForestryMachinery;
  m["deleteForestryMachinery"] = &API::deleteForestryMachinery;
}

}  // namespace vd::api
