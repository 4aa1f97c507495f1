/*
 * Declares the fuel price handlers, which work through a referenced price service and access
 * checker and are registered by bind.
 */
#pragma once

// Fuel prices.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class FuelPrices;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class FuelPrices {
 public:
  FuelPrices(app::FuelPrices& fuel_prices, app::Access& access) : fuel_prices_(fuel_prices), access_(access) {}
  void bind(Bindings& b);

  void getFuelPriceList(http::ResponseWriter& w, http::Request& r);
  void addFuelPrice(http::ResponseWriter& w, http::Request& r);
  void deleteFuelPrice(http::ResponseWriter& w, http::Request& r);
  void getCurrentFuelPrice(http::ResponseWriter& w, http::Request& r);

 private:
  // Not owned: both referenced objects must live longer than this one.
  app::FuelPrices& fuel_prices_;
  app::Access& access_;
};

}  // namespace vd::api
