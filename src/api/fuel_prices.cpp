// Fuel price handlers.

#include "api/fuel_prices.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/fuel_prices.hpp"
#include "domain/permissions.hpp"
#include "domain/rates.hpp"

namespace vd::api {

void FuelPrices::getFuelPriceList(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewFuelPrices)) return;
  auto list = fuel_prices_.GetFuelPriceList();
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void FuelPrices::addFuelPrice(http::ResponseWriter& w, http::Request& r) {
  // The body is decoded before the permission check, so an unreadable body or an out-of-bounds
  // number gets its 400 even when the caller lacks the permission. The decoder has already
  // answered by then, hence the bare return.
  auto entry = decodeBoundedBody<domain::FuelPrice>(w, r);
  if (!entry) return;
  if (!permitted(access_, w, r, domain::PermissionCreateFuelPrices)) return;
  // Only Price is passed on; whatever else the body set in the record is dropped here, and the
  // answer is what the service returns.
  auto added = fuel_prices_.AddFuelPrice(entry->Price);
  if (!added) return writeError(w, added.error());
  writeJSON(w, *added);
}

void FuelPrices::deleteFuelPrice(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteFuelPrices)) return;
  if (auto done = fuel_prices_.DeleteFuelPrice(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// Any signed-in user may read the current price.
void FuelPrices::getCurrentFuelPrice(http::ResponseWriter& w, http::Request&) {
  auto current = fuel_prices_.GetCurrentFuelPrice();
  if (!current) return writeError(w, current.error());
  writeJSON(w, *current);
}

void FuelPrices::bind(Bindings& b) {
  // The compiler checks the method pointer but not the string, so a misspelt name still builds. A
  // new handler needs its own line here.
  b.add("getFuelPriceList", *this, &FuelPrices::getFuelPriceList);
  b.add("addFuelPrice", *this, &FuelPrices::addFuelPrice);
  b.add("deleteFuelPrice", *this, &FuelPrices::deleteFuelPrice);
  b.add("getCurrentFuelPrice", *this, &FuelPrices::getCurrentFuelPrice);
}

}  // namespace vd::api
