// Fuel price handlers.

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "domain/rates.hpp"

namespace vd::api {

void API::getFuelPriceList(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewFuelPrices)) return;
  auto list = app.GetFuelPriceList();
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void API::addFuelPrice(http::ResponseWriter& w, http::Request& r) {
  auto entry = decodeBody<domain::FuelPrice>(w, r);
  if (!entry) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateFuelPrices)) return;
  auto added = app.AddFuelPrice(entry->Price);
  if (!added) return writeError(w, added.error());
  writeJSON(w, *added);
}

void API::deleteFuelPrice(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteFuelPrices)) return;
  if (auto done = app.DeleteFuelPrice(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// Any signed-in user may read the current price.
void API::getCurrentFuelPrice(http::ResponseWriter& w, http::Request&) {
  auto current = app.GetCurrentFuelPrice();
  if (!current) return writeError(w, current.error());
  writeJSON(w, *current);
}

void addFuelPricesBindings(BindingMap& m) {
  m["getFuelPriceList"] = &API::getFuelPriceList;
  m["addFuelPrice"] = &API::addFuelPrice;
  m["deleteFuelPrice"] = &API::deleteFuelPrice;
  m["getCurrentFuelPrice"] = &API::getCurrentFuelPrice;
}

}  // namespace vd::api
