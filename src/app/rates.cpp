// Rates: dated versions of named tariffs.

#include <utility>
#include <vector>

#include "app/rates.hpp"
#include "store/administration_store.hpp"

namespace vd::app {

// The store is held by reference and must outlive this object.
Rates::Rates(store::AdministrationStore& administration) : administration_(administration) {}

std::expected<domain::Rate, AppError> Rates::CreateRate(const domain::Rate& rate) {
  auto created = administration_.CreateRate(rate);
  // Passing the message twice makes the store's text the answer as well as the log line.
  // UpdateRate and DeleteRate do the same, while the two reads pass it once and answer "Bad
  // request".
  if (!created) return std::unexpected(Logged400(created.error().message, created.error().message));
  return std::move(*created);
}

std::expected<std::vector<domain::Rate>, AppError> Rates::GetRates() {
  auto rates = administration_.GetRates();
  if (!rates) return std::unexpected(Logged400(rates.error().message));
  return std::move(*rates);
}

std::expected<domain::Rate, AppError> Rates::GetRateByID(std::string_view id) {
  auto rate = administration_.GetRateByID(id);
  // The caller cannot tell an unknown id from a failed read, since both come back as the same
  // answer; the store's message is what separates them.
  if (!rate) return std::unexpected(Logged400(rate.error().message));
  return std::move(*rate);
}

std::expected<domain::Rate, AppError> Rates::UpdateRate(const domain::Rate& rate) {
  auto updated = administration_.UpdateRate(rate);
  if (!updated) return std::unexpected(Logged400(updated.error().message, updated.error().message));
  return std::move(*updated);
}

std::expected<void, AppError> Rates::DeleteRate(std::string_view id) {
  if (auto done = administration_.DeleteRate(id); !done) {
    // The store's refusal reaches the caller word for word; success carries no value.
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

}  // namespace vd::app
