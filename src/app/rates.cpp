// Rates: dated versions of named tariffs.

#include <utility>
#include <vector>

#include "app/app.hpp"

namespace vd::app {

std::expected<domain::Rate, AppError> App::CreateRate(const domain::Rate& rate) {
  auto created = Store.Administration->CreateRate(rate);
  if (!created) return std::unexpected(Logged400(created.error().message, created.error().message));
  return std::move(*created);
}

std::expected<std::vector<domain::Rate>, AppError> App::GetRates() {
  auto rates = Store.Administration->GetRates();
  if (!rates) return std::unexpected(Logged400(rates.error().message));
  return std::move(*rates);
}

std::expected<domain::Rate, AppError> App::GetRateByID(std::string_view id) {
  auto rate = Store.Administration->GetRateByID(id);
  if (!rate) return std::unexpected(Logged400(rate.error().message));
  return std::move(*rate);
}

std::expected<domain::Rate, AppError> App::UpdateRate(const domain::Rate& rate) {
  auto updated = Store.Administration->UpdateRate(rate);
  if (!updated) return std::unexpected(Logged400(updated.error().message, updated.error().message));
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteRate(std::string_view id) {
  if (auto done = Store.Administration->DeleteRate(id); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

}  // namespace vd::app
