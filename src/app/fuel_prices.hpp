#pragma once

// Fuel prices: the price history and the current entry.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/rates.hpp"

namespace vd::store {
class RouteStore;
}

namespace vd::app {

class FuelPrices {
 public:
  explicit FuelPrices(store::RouteStore& routes);
  FuelPrices(const FuelPrices&) = delete;
  FuelPrices& operator=(const FuelPrices&) = delete;

  // Every entry, newest first. Error: 400 "Bad request".
  std::expected<std::vector<domain::FuelPrice>, AppError> GetFuelPriceList();
  // The current entry. Error: 400 "Bad request", also when there is none.
  std::expected<domain::FuelPrice, AppError> GetCurrentFuelPrice();
  // Adds an entry. Error: 400 "Bad request".
  std::expected<domain::FuelPrice, AppError> AddFuelPrice(double price);
  // Removes an entry. Error: 400 with the store's text.
  std::expected<void, AppError> DeleteFuelPrice(std::string_view id);

 private:
  store::RouteStore& routes_;
};

}  // namespace vd::app
