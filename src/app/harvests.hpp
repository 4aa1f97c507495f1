#pragma once

// Harvests of sources, felling forecasts, and what a logyard holds: its
// assortment and its balance. Harvest writes for a shared source also write
// their own mirror rows (SourceStamp's errors). Store failures are logged and
// answered 400 "Bad request" unless said otherwise.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/harvests.hpp"
#include "domain/user.hpp"

namespace vd::store {
class FederationStore;
class LockStore;
class ProductStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Sources;

class Harvests {
 public:
  Harvests(store::SourceStore& sources_store, store::ProductStore& products, store::FederationStore& federation,
           store::LockStore& locks, Sources& sources);
  Harvests(const Harvests&) = delete;
  Harvests& operator=(const Harvests&) = delete;

  // Stores the entry, created by `user`, under the shared flag of `source_id`;
  // answers it named after the source specification's attribute (unmarked). The entry
  // stays when only that read fails.
  std::expected<domain::SourceHarvests, AppError> AddSourceHarvest(const domain::User& user, std::string_view source_id,
                                                                   std::string_view specification_id, double amount);
  // The source's live own entries merged by id over this server's mirror rows
  // of the source (deleted ones included), an own entry replacing the copy of
  // its id. Without a live federation access token: the own entries alone.
  // Error: 400 with the store's text when the mirror rows cannot be read.
  std::expected<std::vector<domain::SourceHarvests>, AppError> GetSourceHarvestsWithCopies(std::string_view source_id);
  // The source's live own entries, newest first.
  std::expected<std::vector<domain::SourceHarvests>, AppError> GetSourceHarvests(std::string_view source_id);
  // Changes the source specification and amount of the entry named by the body's id
  // and source id (and of this server's copy for a shared source); answers the
  // body named after the source specification's attribute, updated now.
  std::expected<domain::SourceHarvests, AppError> UpdateSourceHarvest(const domain::SourceHarvests& harvest);
  // Error: 400 with the store's text.
  std::expected<void, AppError> DeleteSourceHarvest(std::string_view source_id, std::string_view harvest_id);

  // The source's live forecasts; none when there are none.
  std::expected<std::optional<std::vector<domain::SourceFellingForecast>>, AppError> GetSourceFellingForecasts(
      std::string_view source_id);
  // Writes the forecasts in order under `source_id` and answers them as
  // written (none for an empty list). A list whose first element is new and
  // names a species the source already has is refused 409 and nothing is
  // written. Error: 400 with the store's text at the first failed write; the
  // forecasts before it stay written.
  std::expected<std::optional<std::vector<domain::SourceFellingForecast>>, AppError> UpsertSourceFellingForecasts(
      std::string_view source_id, std::vector<domain::SourceFellingForecast> forecasts);
  // Error: 400 with the store's text.
  std::expected<void, AppError> DeleteSourceFellingForecast(std::string_view source_id, std::string_view forecast_id);

  // The assortment of an own logyard: per live specification of the source,
  // the source's harvests beside the logyard's forwards. A specification whose
  // attribute cannot be read fails the whole assortment.
  std::expected<domain::LogyardAssortment, AppError> getAssortment(std::string_view source_id,
                                                                   std::string_view logyard_id);
  // The same for a partner's logyard from the mirror tables, by the partner's ids.
  std::expected<domain::LogyardAssortment, AppError> getSharedAssortment(std::string_view source_id,
                                                                         std::string_view logyard_id);
  // The balance of an own logyard, or with `partners` of a partner's logyard.
  std::expected<std::vector<domain::SourceBalance>, AppError> GetLogyardBalance(std::string_view logyard_id,
                                                                                bool partners);

 private:
  store::SourceStore& sources_store_;
  store::ProductStore& products_;
  store::FederationStore& federation_;
  store::LockStore& locks_;
  Sources& sources_;
};

}  // namespace vd::app
