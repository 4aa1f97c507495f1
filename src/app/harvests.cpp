// Harvests of sources, felling forecasts, and what a logyard holds: its
// assortment (harvested beside forwarded) and its balance.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/harvests.hpp"

#include "app/results.hpp"
#include "app/sources.hpp"
#include "domain/bounds.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/federation_store.hpp"
#include "store/lock_store.hpp"
#include "store/product_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_harvests_app {

// Records and lists what was harvested at a source, keeps its felling forecasts and works out what
// a logyard holds. Harvest writes run as callbacks inside Sources, which supplies the federation
// details the store needs for the copies of shared sources. Reads go straight to the stores, and
// one of them merges own entries with mirror rows. The two assortment methods feed a single
// template that joins specifications, forwards and harvests in memory. Forecast upserts use
// locks_, because they test before they write.
constexpr std::string_view kSpeciesExists = "Šī suga jau ir pievienota šai cirsmai.";

// The assortment from the source's specifications, the logyard's forwards
// and the source's harvests; `attribute_of` reads a specification's product
// attribute. Entries of specifications that are not listed count nowhere,
// and neither does a forward or harvest whose volume no sum can carry
// (stored before writes were bounded, or a peer's as it came): its
// specification's row stays, as in the logyard balance.
template <class AttributeOf>
std::expected<domain::LogyardAssortment, AppError> assortment(
    store::Result<std::vector<domain::SourceSpecification>>&& specifications,
    store::Result<std::vector<domain::SourceForwards>>&& forwards,
    store::Result<std::vector<domain::SourceHarvests>>&& harvests, AttributeOf attribute_of) {
  // All three reads have already been made by the caller, so these tests only choose which failure
  // is reported: specifications first, then forwards, then harvests.
  if (!specifications) return std::unexpected(Logged400(specifications.error().message));
  if (!forwards) return std::unexpected(Logged400(forwards.error().message));
  if (!harvests) return std::unexpected(Logged400(harvests.error().message));

  domain::LogyardAssortment out;
  // Without specifications Data stays unset. Past this point it is engaged and gets one row per
  // specification, even for one with no harvests or forwards.
  if (specifications->empty()) return out;
  out.Data.emplace();
  for (const domain::SourceSpecification& spec : *specifications) {
    // This is one store read per specification, so the cost of an assortment grows with the list.
    auto attribute = attribute_of(spec.ID);
    if (!attribute) return std::unexpected(Logged400(attribute.error().message));
    domain::LogyardAssortmentData row;
    row.Name = spec.Name;
    row.SpecificationID = spec.ID;
    row.Length = attribute->Length;
    // A harvest's AttributeID holds a specification id, so it is compared with spec.ID and not
    // with the product attribute read above.
    for (const domain::SourceHarvests& h : *harvests)
      if (h.AttributeID == spec.ID && domain::VolumesWithin({h.Amount})) row.Harvested += h.Amount;
    for (const domain::SourceForwards& f : *forwards) {
      // With forwards of 3 and 2 for one specification and 4 for another, the rows get 5 and 4
      // forwarded and the total is 9. The total is added up here, inside the match, so it covers
      // the same entries as the rows.
      if (f.SpecificationID != spec.ID || !domain::VolumesWithin({f.Amount})) continue;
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

Harvests::Harvests(store::SourceStore& sources_store, store::ProductStore& products, store::FederationStore& federation,
                   store::LockStore& locks, Sources& sources)
    : sources_store_(sources_store), products_(products), federation_(federation), locks_(locks), sources_(sources) {}

// ---- Harvests ------------------------------------------------------------------------------

std::expected<domain::SourceHarvests, AppError> Harvests::AddSourceHarvest(const domain::User& user,
                                                                           std::string_view source_id,
                                                                           std::string_view specification_id,
                                                                           double amount) {
  auto added = sources_.WritingNewCopies(source_id, [&](const std::optional<domain::Federation>& home) {
    return sources_store_.AddSourceHarvests(source_id, specification_id, user.ID, amount, home);
  });
  // The result is nested: the outer failure comes from Sources and is already an AppError, the
  // inner one is the store's and still has to be logged and mapped. The entry may be read only
  // after both tests.
  if (!added) return std::unexpected(added.error());
  if (!*added) return std::unexpected(Logged400(added->error().message));
  auto attribute = products_.GetProductAttributeBySourceSpecificationID(specification_id);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  (*added)->FullName = attribute->FullName;
  return std::move(**added);
}

std::expected<std::vector<domain::SourceHarvests>, AppError> Harvests::GetSourceHarvestsWithCopies(
    std::string_view source_id) {
  auto own = sources_store_.GetSourceHarvests(source_id);
  if (!own) return std::unexpected(Logged400(own.error().message));
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  // An absent token is a normal state and not a failure, so it is tested apart from the read
  // itself and just skips the merge.
  if (!*token) return std::move(*own);
  auto merged = sources_store_.GetSharedSourceHarvests(source_id, (*token)->ID);
  if (!merged) return std::unexpected(Logged400(merged.error().message, merged.error().message));

  // Maps each id to its position in merged. Positions are kept, not pointers, because push_back
  // below can reallocate the vector.
  std::map<std::string, std::size_t, std::less<>> at;
  for (std::size_t i = 0; i < merged->size(); ++i) at.try_emplace((*merged)[i].ID, i);
  // Mirror rows a, b and own entries b, c give a, own b, c: a match replaces the copy in its place
  // and the rest go to the end, so the merged list is not in the order of the own entries.
  for (domain::SourceHarvests& h : *own) {
    if (auto found = at.find(h.ID); found != at.end()) {
      (*merged)[found->second] = std::move(h);
    } else {
      merged->push_back(std::move(h));
    }
  }
  return std::move(*merged);
}

std::expected<std::vector<domain::SourceHarvests>, AppError> Harvests::GetSourceHarvests(std::string_view source_id) {
  return orLogged400(sources_store_.GetSourceHarvests(source_id));
}

std::expected<domain::SourceHarvests, AppError> Harvests::UpdateSourceHarvest(const domain::SourceHarvests& harvest) {
  // The callback gets an optional string here, not the Federation that a new entry gets. The
  // result is nested as in AddSourceHarvest and needs the same two tests.
  auto updated = sources_.WritingOwnCopies(harvest.SourceID, [&](const std::optional<std::string>& own) {
    return sources_store_.UpdateSourceHarvests(harvest, own);
  });
  if (!updated) return std::unexpected(updated.error());
  if (!*updated) return std::unexpected(Logged400(updated->error().message));
  // The body's AttributeID is the source specification's id, which is what this lookup takes.
  auto attribute = products_.GetProductAttributeBySourceSpecificationID(harvest.AttributeID);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  (*updated)->FullName = attribute->FullName;
  return std::move(**updated);
}

std::expected<void, AppError> Harvests::DeleteSourceHarvest(std::string_view source_id, std::string_view harvest_id) {
  auto deleted = sources_.WritingOwnCopies(source_id, [&](const std::optional<std::string>& own) {
    // The harvest id goes before the source id, unlike in this method's own parameters; both are
    // string_view, so a swap would compile.
    return sources_store_.DeleteSourceHarvests(harvest_id, source_id, own);
  });
  if (!deleted) return std::unexpected(deleted.error());
  return orOwn400(std::move(*deleted));
}

// ---- Felling forecasts ---------------------------------------------------------------------

std::expected<std::optional<std::vector<domain::SourceFellingForecast>>, AppError> Harvests::GetSourceFellingForecasts(
    std::string_view source_id) {
  return orLogged400(sources_store_.GetSourceFellingForecasts(source_id));
}

std::expected<std::optional<std::vector<domain::SourceFellingForecast>>, AppError>
Harvests::UpsertSourceFellingForecasts(std::string_view source_id,
                                       std::vector<domain::SourceFellingForecast> forecasts) {
  // The test and the writes of one source's forecasts run under the
  // source's lock, so two upserts of one new species never both pass it.
  auto held = locks_.Hold("felling_forecasts." + std::string(source_id),
                          "felling forecasts of the source are locked by another writer", 30);
  // The variable held has to live until the method returns, since the writes below depend on the
  // lock as much as the species test does. The key contains the source id, so upserts for
  // different sources do not wait for each other.
  if (!held) return std::unexpected(Logged400(held.error().message, held.error().message));
  // Only the first element is tested, and only when it is new; a failed
  // read skips the test.
  if (!forecasts.empty() && forecasts.front().ID.empty()) {
    auto live = sources_store_.GetSourceFellingForecasts(source_id);
    if (!live) {
      vdlog::plain::Println(live.error().message);
    } else {
      // An absent list counts as empty, so the first forecast of a source passes the test.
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
    // Overwrites the source id the body carried, so each forecast is written under the source that
    // was locked and tested.
    f.SourceID = source_id;
    auto stored = sources_store_.UpsertSourceFellingForecast(f);
    if (!stored) return std::unexpected(Logged400(stored.error().message, stored.error().message));
    written.push_back(std::move(*stored));
  }
  return written;
}

std::expected<void, AppError> Harvests::DeleteSourceFellingForecast(std::string_view source_id,
                                                                    std::string_view forecast_id) {
  return orOwn400(sources_store_.DeleteSourceFellingForecast(forecast_id, source_id));
}

// ---- Logyard assortment and balance --------------------------------------------------------

std::expected<domain::LogyardAssortment, AppError> Harvests::getAssortment(std::string_view source_id,
                                                                           std::string_view logyard_id) {
  // Harvests are read by source but forwards by logyard. Two logyards of one source therefore show
  // the same harvested amounts, while the forwarded amounts are each logyard's own.
  return dhp::assortment(
      sources_store_.GetSourceSpecifications(source_id), sources_store_.GetSourceForwards(logyard_id),
      sources_store_.GetSourceHarvests(source_id),
      [this](std::string_view id) { return products_.GetProductAttributeBySourceSpecificationID(id); });
}

std::expected<domain::LogyardAssortment, AppError> Harvests::getSharedAssortment(std::string_view source_id,
                                                                                 std::string_view logyard_id) {
  // The attribute lookup has to be the federation one too, because the specification ids it is
  // given come from the partner's rows.
  return dhp::assortment(
      sources_store_.GetFederationSourceSpecifications(source_id),
      sources_store_.GetFederationSourceForwards(logyard_id), sources_store_.GetFederationSourceHarvests(source_id),
      [this](std::string_view id) { return products_.GetFederationProductAttributeBySourceSpecificationID(id); });
}

std::expected<std::vector<domain::SourceBalance>, AppError> Harvests::GetLogyardBalance(std::string_view logyard_id,
                                                                                        bool partners) {
  return orLogged400(partners ? sources_store_.GetFederationLogyardBalance(logyard_id)
                              : sources_store_.GetLogyardBalance(logyard_id));
}

}  // namespace vd::app
