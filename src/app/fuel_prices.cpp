// The fuel price history.

#include <utility>
#include <vector>

#include "app/app.hpp"

namespace vd::app {

std::expected<std::vector<domain::FuelPrice>, AppError> App::GetFuelPriceList() {
  auto list = Store.Routes->GetFuelPriceList();
  if (!list) return std::unexpected(Logged400(list.error().message));
  return std::move(*list);
}

std::expected<domain::FuelPrice, AppError> App::GetCurrentFuelPrice() {
  auto current = Store.Routes->GetCurrentFuelPrice();
  if (!current) return std::unexpected(Logged400(current.error().message));
  return std::move(*current);
}

std::expected<domain::FuelPrice, AppError> App::AddFuelPrice(double price) {
  auto added = Store.Routes->AddFuelPrice(price);
  if (!added) return std::unexpected(Logged400(added.error().message));
  return std::move(*added);
}

std::expected<void, AppError> App::DeleteFuelPrice(std::string_view id) {
  if (auto done = Store.Routes->DeleteFuelPrice(id); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

}  // namespace vd::app
