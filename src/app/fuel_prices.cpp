// The fuel price history.

#include <utility>
#include <vector>

#include "app/fuel_prices.hpp"
#include "store/route_store.hpp"

namespace vd::app {

// Passes each fuel price request to the route store and turns a store failure into a 400 through
// Logged400. Results are moved out to the caller and nothing is cached, so each call asks the
// store again.
FuelPrices::FuelPrices(store::RouteStore& routes) : routes_(routes) {}

std::expected<std::vector<domain::FuelPrice>, AppError> FuelPrices::GetFuelPriceList() {
  auto list = routes_.GetFuelPriceList();
  if (!list) return std::unexpected(Logged400(list.error().message));
  return std::move(*list);
}

std::expected<domain::FuelPrice, AppError> FuelPrices::GetCurrentFuelPrice() {
  auto current = routes_.GetCurrentFuelPrice();
  if (!current) return std::unexpected(Logged400(current.error().message));
  return std::move(*current);
}

std::expected<domain::FuelPrice, AppError> FuelPrices::AddFuelPrice(double price) {
  auto added = routes_.AddFuelPrice(price);
  if (!added) return std::unexpected(Logged400(added.error().message));
  return std::move(*added);
}

std::expected<void, AppError> FuelPrices::DeleteFuelPrice(std::string_view id) {
  if (auto done = routes_.DeleteFuelPrice(id); !done) {
    // The second argument makes the store's text the answer; the calls above with one argument
    // answer with the general message.
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

}  // namespace vd::app
