#pragma once

// Rates: dated versions of named tariffs.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/rates.hpp"

namespace vd::store {
class AdministrationStore;
}

namespace vd::app {

class Rates {
 public:
  explicit Rates(store::AdministrationStore& administration);
  Rates(const Rates&) = delete;
  Rates& operator=(const Rates&) = delete;

  // Creates a version of a tariff (see AdministrationStore::CreateRate).
  // Error: 400 with the store's text.
  std::expected<domain::Rate, AppError> CreateRate(const domain::Rate& rate);
  // The live versions. Error: 400 "Bad request".
  std::expected<std::vector<domain::Rate>, AppError> GetRates();
  // A version, live or deleted, with its steps or fixed part. Error: 400 "Bad request".
  std::expected<domain::Rate, AppError> GetRateByID(std::string_view id);
  // Rewrites the version named by `rate.ID`. Error: 400 with the store's text.
  std::expected<domain::Rate, AppError> UpdateRate(const domain::Rate& rate);
  // Soft-deletes an unused version. Error: 400 with the store's text.
  std::expected<void, AppError> DeleteRate(std::string_view id);

 private:
  store::AdministrationStore& administration_;
};

}  // namespace vd::app
