// Transporter cars and trailers, forestry machinery.

#include <string>

#include "api/fleet.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/fleet.hpp"
#include "domain/fleet.hpp"
#include "domain/permissions.hpp"
#include "platform/json/record.hpp"

namespace vd::api {

namespace detail_fleet_api {

// The harvester right for a harvester, the forwarder right for any other type.
const domain::SystemPermission& byType(std::string_view type, const domain::SystemPermission& harvester,
                                       const domain::SystemPermission& forwarder) {
  // Any value other than kMachineHarvester, even an empty or unknown one, selects the forwarder
  // right, so callers that need a real type must check it themselves. The result refers to one of
  // the arguments and is valid only as long as that permission object.
  return type == domain::kMachineHarvester ? harvester : forwarder;
}

}  // namespace detail_fleet_api

// ---- Cars ------------------------------------------------------------------------------

void Fleet::createTransporterCar(http::ResponseWriter& w, http::Request& r) {
  // The body is decoded before the permission is asked, so an unreadable body is answered first;
  // nothing is stored until both have passed.
  auto body = decodeBody<domain::CreateTransporterCarBody>(w, r);
  if (!body) return;
  if (!permitted(access_, w, r, domain::PermissionCreateClientTransporterCars)) return;
  // The transporter comes from the path and the car's details from the body.
  auto created = fleet_.CreateTransporterCar(r.pathValue("id"), *body);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Fleet::getTransporterCars(http::ResponseWriter& w, http::Request& r) {
  // The source page decides the permission: pages listed in kRoutePages bring their own, so route
  // screens can offer cars to users without the right to view a transporter's cars. Other sources
  // need that right.
  if (!permittedBySource(access_, w, r, "getTransporterCars", kRoutePages,
                         domain::PermissionViewClientTransporterCars)) {
    return;
  }
  auto cars = fleet_.GetTransporterCars(r.pathValue("id"));
  if (!cars) return writeError(w, cars.error());
  writeJSON(w, *cars);
}

void Fleet::updateTransporterCar(http::ResponseWriter& w, http::Request& r) {
  auto car = decodeBody<domain::TransporterCar>(w, r);
  if (!car) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateClientTransporterCars)) return;
  // The car to change is identified by the decoded record alone; unlike the create and delete
  // handlers, this one reads no path value.
  auto updated = fleet_.UpdateTransporterCar(*car);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Fleet::deleteTransporterCar(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteClientTransporterCars)) return;
  // The car id goes first and the transporter id second. Both are plain text, so the compiler
  // would not notice a swap.
  if (auto done = fleet_.DeleteTransporterCar(r.pathValue("car_id"), r.pathValue("id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// ---- Trailers ----------------------------------------------------------------------------

void Fleet::createTransporterTrailer(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<domain::CreateTransporterTrailerBody>(w, r);
  if (!body) return;
  if (!permitted(access_, w, r, domain::PermissionCreateClientTransporterTrailers)) return;
  // Only the licence plate is taken from the body, whereas a car is created from its whole body.
  auto created = fleet_.CreateTransporterTrailer(r.pathValue("id"), body->LicensePlate);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Fleet::getTransporterTrailers(http::ResponseWriter& w, http::Request& r) {
  // Works as for cars: a page in kRoutePages brings its own permission, and any other source needs
  // the right to view trailers.
  if (!permittedBySource(access_, w, r, "getTransporterTrailers", kRoutePages,
                         domain::PermissionViewClientTransporterTrailers)) {
    return;
  }
  auto trailers = fleet_.GetTransporterTrailers(r.pathValue("id"));
  if (!trailers) return writeError(w, trailers.error());
  writeJSON(w, *trailers);
}

void Fleet::updateTransporterTrailer(http::ResponseWriter& w, http::Request& r) {
  auto trailer = decodeBody<domain::TransporterTrailer>(w, r);
  if (!trailer) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateClientTransporterTrailers)) return;
  // As with cars, the record in the body says which trailer is changed, and the service's version
  // of it is sent back.
  auto updated = fleet_.UpdateTransporterTrailer(*trailer);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Fleet::deleteTransporterTrailer(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteClientTransporterTrailers)) return;
  // Trailer id first, transporter id second, the same order as in deleteTransporterCar.
  if (auto done = fleet_.DeleteTransporterTrailer(r.pathValue("trailer_id"), r.pathValue("id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// ---- Forestry machinery ----------------------------------------------------------------------

void Fleet::createForestryMachinery(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_fleet_api;
  // Here the order is forced: the permission depends on the type in the body, so the body has to
  // be read first. A body with type kMachineHarvester needs the right to create harvesters; any
  // other type needs the one for forwarders.
  auto body = decodeBody<domain::CreateForestryMachineryBody>(w, r);
  if (!body) return;
  if (!permitted(
          access_, w, r,
          d::byType(body->Type, domain::PermissionCreateClientHarvesters, domain::PermissionCreateClientForwarders))) {
    return;
  }
  auto created = fleet_.CreateForestryMachinery(r.pathValue("id"), *body);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Fleet::getForestryMachinery(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_fleet_api;
  const std::string_view type = r.query("type");
  // Without this check byType would treat a missing type as a forwarder, and the list would be
  // asked for with an empty type.
  if (type.empty()) return writeError(w, kBadRequest, 400);
  if (!permitted(access_, w, r,
                 d::byType(type, domain::PermissionViewClientHarvesters, domain::PermissionViewClientForwarders))) {
    return;
  }
  // The type that chose the permission is also the one listed, so a caller with only the forwarder
  // right cannot get harvesters by asking for another type.
  auto machines = fleet_.GetForestryMachinery(r.pathValue("id"), type);
  if (!machines) return writeError(w, machines.error());
  writeJSON(w, *machines);
}

void Fleet::updateForestryMachinery(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_fleet_api;
  auto machine = decodeBody<domain::ForestryMachinery>(w, r);
  if (!machine) return;
  vdlog::plain::Println("s", json::encode(*machine).value_or(""));
  // The right to update follows the type this lookup returns, not the one claimed in the body,
  // which is only an input to it. The lookup must stay ahead of the permission check, and its
  // error ends the request before any right is asked.
  auto type = fleet_.ForestryMachineryType(machine->ID, machine->ClientID, machine->Type);
  if (!type) return writeError(w, type.error());
  if (!permitted(
          access_, w, r,
          d::byType(*type, domain::PermissionUpdateClientHarvesters, domain::PermissionUpdateClientForwarders))) {
    return;
  }
  // Runs only once the right for the resolved type is confirmed; moving it up would change the
  // machine before the caller is judged.
  auto updated = fleet_.UpdateForestryMachinery(*machine);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Fleet::deleteForestryMachinery(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_fleet_api;
  // In this route `mid` is the machine and `id` the client that owns it. The views hold no copy of
  // the text, so they must not be kept beyond this request.
  const std::string_view id = r.pathValue("mid"), client_id = r.pathValue("id");
  // A delete has no body, so the claimed type comes from the query. It may be empty: unlike
  // getForestryMachinery, this handler leaves that case to the lookup.
  auto type = fleet_.ForestryMachineryType(id, client_id, r.query("type"));
  if (!type) return writeError(w, type.error());
  if (!permitted(
          access_, w, r,
          d::byType(*type, domain::PermissionDeleteClientHarvesters, domain::PermissionDeleteClientForwarders))) {
    return;
  }
  // Uses the same two ids as the type lookup, so the machine deleted is the one whose type decided
  // the permission.
  if (auto done = fleet_.DeleteForestryMachinery(id, client_id); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// Handlers are registered under text names, so a misspelt name still compiles; a new handler needs
// its line here as well as its declaration in the header.
void Fleet::bind(Bindings& b) {
  b.add("createTransporterCar", *this, &Fleet::createTransporterCar);
  b.add("getTransporterCars", *this, &Fleet::getTransporterCars);
  b.add("updateTransporterCar", *this, &Fleet::updateTransporterCar);
  b.add("deleteTransporterCar", *this, &Fleet::deleteTransporterCar);
  b.add("createTransporterTrailer", *this, &Fleet::createTransporterTrailer);
  b.add("getTransporterTrailers", *this, &Fleet::getTransporterTrailers);
  b.add("updateTransporterTrailer", *this, &Fleet::updateTransporterTrailer);
  b.add("deleteTransporterTrailer", *this, &Fleet::deleteTransporterTrailer);
  b.add("createForestryMachinery", *this, &Fleet::createForestryMachinery);
  b.add("getForestryMachinery", *this, &Fleet::getForestryMachinery);
  b.add("updateForestryMachinery", *this, &Fleet::updateForestryMachinery);
  b.add("deleteForestryMachinery", *this, &Fleet::deleteForestryMachinery);
}

}  // namespace vd::api
