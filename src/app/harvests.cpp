// Harvests of sources, felling forecasts, and what a logyard holds: its
// assortment (harvested beside forwarded) and its balance.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/results.hpp"

namespace vd::app {

namespace detail_harvests_app {

constexpr std::string_view kSpeciesExists = "Šī suga jau ir pievienota šai cirsmai.";

// The federation id of the mirror rows a write of the source may change:
// this server's for a shared source (empty without a live token), none
// otherwise.
std::expected<std::string, AppError> copiesOwner(App& a, bool shared) {
  if (!shared) return std::string();
  return a.OwnFederationID({});
}

// The assortment from the source's specifications, the logyard's forwards
// and the source's harvests; `attribute_of` reads a specification's product
// attribute. Entries of specifications that are not listed count nowhere.
template <class AttributeOf>
std::expected<domain::LogyardAssortment, AppError> assortment(
    store::Result<std::vector<domain::SourceSpecification>>&& specifications,
    store::Result<std::vector<domain::SourceForwards>>&& forwards,
    store::Result<std::vector<domain::SourceHarvests>>&& harvests, AttributeOf attribute_of) {
  if (!specifications) return std::unexpected(Logged400(specifications.error().message));
  if (!forwards) return std::unexpected(Logged400(forwards.error().message));
  if (!harvests) return std::unexpected(Logged400(harvests.error().message));

  domain::LogyardAssortment out;
  if (specifications->empty()) return out;
  out.Data.emplace();
  for (const domain::SourceSpecification& spec : *specifications) {
    auto attribute = attribute_of(spec.ID);
    if (!attribute) return std::unexpected(Logged400(attribute.error().message));
    domain::LogyardAssortmentData row;
    row.Name = spec.Name;
    row.SpecificationID = spec.ID;
    row.Length = attribute->Length;
    for (const domain::SourceHarvests& h : *harvests)
      if (h.AttributeID == spec.ID) row.Harvested += h.Amount;
    for (const domain::SourceForwards& f : *forwards) {
      if (f.SpecificationID != spec.ID) continue;
      row.Forwarded += f.Amount;
      row.Available += f.Amount;
      out.Forwarded += f.Amount;
    }
    out.Data->push_back(std::move(row));
  }
  return out;
}

}  // namespace detail_harvests_app

namespace dhp = detail_harvests_app;

// ---- Harvests ------------------------------------------------------------------------------

std::expected<domain::SourceHarvests, AppError> App::AddSourceHarvest(const domain::User& user,
                                                                      std::string_view source_id,
                                                                      std::string_view specification_id,
                                                                      double amount) {
  auto shared = Store.Sources->SourceShared(source_id);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  auto stamp = SourceStamp(*shared);
  if (!stamp) return std::unexpected(stamp.error());
  auto added = Store.Sources->AddSourceHarvests(source_id, specification_id, user.ID, amount, *stamp, *shared);
  if (!added) return std::unexpected(Logged400(added.error().message));
  auto attribute = Store.Products->GetProductAttributeBySourceSpecificationID(specification_id);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  added->FullName = attribute->FullName;
  return std::move(*added);
}

std::expected<std::vector<domain::SourceHarvests>, AppError> App::GetSourceHarvestsWithCopies(
    std::string_view source_id) {
  auto own = Store.Sources->GetSourceHarvests(source_id);
  if (!own) return std::unexpected(Logged400(own.error().message));
  auto token = Store.Federation->GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::move(*own);
  auto merged = Store.Sources->GetSharedSourceHarvests(source_id, (*token)->ID);
  if (!merged) return std::unexpected(Logged400(merged.error().message, merged.error().message));

  std::map<std::string, std::size_t, std::less<>> at;
  for (std::size_t i = 0; i < merged->size(); ++i) at.try_emplace((*merged)[i].ID, i);
  for (domain::SourceHarvests& h : *own) {
    if (auto found = at.find(h.ID); found != at.end()) {
      (*merged)[found->second] = std::move(h);
    } else {
      merged->push_back(std::move(h));
    }
  }
  return std::move(*merged);
}

std::expected<std::vector<domain::SourceHarvests>, AppError> App::GetSourceHarvests(std::string_view source_id) {
  return orLogged400(Store.Sources->GetSourceHarvests(source_id));
}

std::expected<domain::SourceHarvests, AppError> App::UpdateSourceHarvest(const domain::SourceHarvests& harvest) {
  auto shared = Store.Sources->SourceShared(harvest.SourceID);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  auto owner = dhp::copiesOwner(*this, *shared);
  if (!owner) return std::unexpected(owner.error());
  auto updated = Store.Sources->UpdateSourceHarvests(harvest, *shared, *owner);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  auto attribute = Store.Products->GetProductAttributeBySourceSpecificationID(harvest.AttributeID);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  updated->FullName = attribute->FullName;
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteSourceHarvest(std::string_view source_id, std::string_view harvest_id) {
  auto shared = Store.Sources->SourceShared(source_id);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  auto owner = dhp::copiesOwner(*this, *shared);
  if (!owner) return std::unexpected(owner.error());
  return orOwn400(Store.Sources->DeleteSourceHarvests(harvest_id, source_id, *shared, *owner));
}

// ---- Felling forecasts ---------------------------------------------------------------------

std::expected<std::optional<std::vector<domain::SourceFellingForecast>>, AppError> App::GetSourceFellingForecasts(
    std::string_view source_id) {
  return orLogged400(Store.Sources->GetSourceFellingForecasts(source_id));
}

std::expected<std::optional<std::vector<domain::SourceFellingForecast>>, AppError>
App::UpsertSourceFellingForecasts(std::string_view source_id, std::vector<domain::SourceFellingForecast> forecasts) {
  // The test and the writes of one source's forecasts run under the
  // source's lock, so two upserts of one new species never both pass it.
  auto held = Store.Locks->Hold("felling_forecasts." + std::string(source_id),
                                "felling forecasts of the source are locked by another writer", 30);
  if (!held) return std::unexpected(Logged400(held.error().message, held.error().message));
  // Only the first element is tested, and only when it is new; a failed
  // read skips the test.
  if (!forecasts.empty() && forecasts.front().ID.empty()) {
    auto live = Store.Sources->GetSourceFellingForecasts(source_id);
    if (!live) {
      vdlog::plain::Println(live.error().message);
    } else {
      for (const domain::SourceFellingForecast& f : live->value_or(std::vector<domain::SourceFellingForecast>{})) {
        if (f.Species == forecasts.front().Species) {
          vdlog::plain::Println(dhp::kSpeciesExists);
          return std::unexpected(AppError{std::string(dhp::kSpeciesExists), 409});
        }
      }
    }
  }
  if (forecasts.empty()) return std::nullopt;
  std::vector<domain::SourceFellingForecast> written;
  written.reserve(forecasts.size());
  for (domain::SourceFellingForecast& f : forecasts) {
    f.SourceID = source_id;
    auto stored = Store.Sources->UpsertSourceFellingForecast(f);
    if (!stored) return std::unexpected(Logged400(stored.error().message, stored.error().message));
    written.push_back(std::move(*stored));
  }
  return written;
}

std::expected<void, AppError> App::DeleteSourceFellingForecast(std::string_view source_id,
                                                               std::string_view forecast_id) {
  return orOwn400(Store.Sources->DeleteSourceFellingForecast(forecast_id, source_id));
}

// ---- Logyard assortment and balance --------------------------------------------------------

std::expected<domain::LogyardAssortment, AppError> App::getAssortment(std::string_view source_id,
                                                                      std::string_view logyard_id) {
  return dhp::assortment(Store.Sources->GetSourceSpecifications(source_id),
                         Store.Sources->GetSourceForwards(logyard_id), Store.Sources->GetSourceHarvests(source_id),
                         [this](std::string_view id) {
                           return Store.Products->GetProductAttributeBySourceSpecificationID(id);
                         });
}

std::expected<domain::LogyardAssortment, AppError> App::getSharedAssortment(std::string_view source_id,
                                                                            std::string_view logyard_id) {
  return dhp::assortment(Store.Sources->GetFederationSourceSpecifications(source_id),
                         Store.Sources->GetFederationSourceForwards(logyard_id),
                         Store.Sources->GetFederationSourceHarvests(source_id), [this](std::string_view id) {
                           return Store.Products->GetFederationProductAttributeBySourceSpecificationID(id);
                         });
}

std::expected<std::vector<domain::SourceBalance>, AppError> App::GetLogyardBalance(std::string_view logyard_id,
                                                                                  bool partners) {
  return orLogged400(partners ? Store.Sources->GetFederationLogyardBalance(logyard_id)
                              : Store.Sources->GetLogyardBalance(logyard_id));
}

}  // namespace vd::app
