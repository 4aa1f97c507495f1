#pragma once

#include <string_view>
#include <vector>

#include "domain/rates.hpp"
#include "store/result.hpp"

namespace vd::store {

class RouteStore {
 public:
  virtual ~RouteStore() = default;

  // ---- Fuel prices (sqlstore/routes.cpp)

  // Every entry, newest first.
  virtual Result<std::vector<domain::FuelPrice>> GetFuelPriceList() = 0;
  // The entry created last; "no fuel price found" when there is none.
  virtual Result<domain::FuelPrice> GetCurrentFuelPrice() = 0;
  // Stores a new entry created now.
  virtual Result<domain::FuelPrice> AddFuelPrice(double price) = 0;
  // Removes the entry; an unknown id is no error.
  virtual Result<void> DeleteFuelPrice(std::string_view id) = 0;
};

}  // namespace vd::store
