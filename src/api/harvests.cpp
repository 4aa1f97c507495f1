// Harvests of sources, felling forecasts, and what a logyard holds: its
// assortment and its balance.

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/harvests.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_harvests_api {

// The body of a new harvest: the source specification and the volume.
struct HarvestRequest {
  std::string Specification;
  double Amount = 0;
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Specification", &HarvestRequest::Specification),
                      json::field("Amount", &HarvestRequest::Amount)};
  }
};

// The harvest lists' permission by the page named in `source`.
constexpr SourcePermission kHarvestPages[] = {
    {"map", &domain::PermissionViewMap},
    {"routes-data", &domain::PermissionViewRoutes},
    {"logyard-data", &domain::PermissionViewSourceForwards},
};

// Checks the harvest lists' permission; a refusal is answered and gives false.
bool harvestListPermitted(app::App& a, http::ResponseWriter& w, const http::Request& r) {
  return permitted(a.access, w, r,
                   permissionBySource(r.query("source"), kHarvestPages, domain::PermissionViewSourceHarvests));
}

// The map's balance needs `view_map` except on the route data page.
constexpr SourcePermission kBalancePages[] = {{"routes-data", &domain::PermissionViewRoutes}};

}  // namespace detail_harvests_api

namespace dhs = detail_harvests_api;

// ---- Harvests ------------------------------------------------------------------------------

void API::addSourceHarvests(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionCreateSourceHarvests)) return;
  auto user = currentUser(app.auth, w, r);
  if (!user) return;
  auto body = decodeBody<dhs::HarvestRequest>(w, r);
  if (!body) return;
  auto added = app.AddSourceHarvest(*user, r.pathValue("id"), body->Specification, body->Amount);
  if (!added) return writeError(w, added.error());
  writeJSON(w, *added);
}

void API::getSourceHarvests(http::ResponseWriter& w, http::Request& r) {
  if (!dhs::harvestListPermitted(app, w, r)) return;
  auto harvests = app.GetSourceHarvestsWithCopies(r.pathValue("id"));
  if (!harvests) return writeError(w, harvests.error());
  writeJSON(w, *harvests);
}

void API::getSourceHarvestsMap(http::ResponseWriter& w, http::Request& r) {
  if (!dhs::harvestListPermitted(app, w, r)) return;
  auto harvests = app.GetSourceHarvests(r.pathValue("id"));
  if (!harvests) return writeError(w, harvests.error());
  writeJSON(w, *harvests);
}

void API::deleteSourceHarvests(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteSourceHarvests)) return;
  if (auto done = app.DeleteSourceHarvest(r.pathValue("id"), r.pathValue("harvests_id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void API::updateSourceHarvests(http::ResponseWriter& w, http::Request& r) {
  auto harvest = decodeBody<domain::SourceHarvests>(w, r);
  if (!harvest) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateSourceHarvests)) return;
  auto updated = app.UpdateSourceHarvest(*harvest);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// ---- Felling forecasts ---------------------------------------------------------------------

void API::getSourceFellingForecasts(http::ResponseWriter& w, http::Request& r) {
  auto forecasts = app.GetSourceFellingForecasts(r.pathValue("id"));
  if (!forecasts) return writeError(w, forecasts.error());
  writeJSON(w, *forecasts);
}

void API::upsertSourceFellingForecast(http::ResponseWriter& w, http::Request& r) {
  auto forecasts = decodeBody<std::vector<domain::SourceFellingForecast>>(w, r);
  if (!forecasts) return;
  auto written = app.UpsertSourceFellingForecasts(r.pathValue("id"), std::move(*forecasts));
  if (!written) return writeError(w, written.error());
  writeJSON(w, *written);
}

void API::deleteSourceFellingForecast(http::ResponseWriter& w, http::Request& r) {
  if (auto done = app.DeleteSourceFellingForecast(r.pathValue("id"), r.pathValue("forecast_id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// ---- Logyard assortment and balance --------------------------------------------------------

void API::getSourceBalance(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewSourceBalance)) return;
  auto rows = app.GetLogyardBalance(r.pathValue("logyard_id"), false);
  if (!rows) return writeError(w, rows.error());
  writeJSON(w, *rows);
}

void API::getLogyardAssortment(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewSourceLogyards)) return;
  auto assortment = app.getAssortment(r.pathValue("id"), r.pathValue("logyard_id"));
  if (!assortment) return writeError(w, assortment.error());
  writeJSON(w, *assortment);
}

void API::getLogyardBalance(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, permissionBySource(r.query("source"), dhs::kBalancePages, domain::PermissionViewMap))) {
    vdlog::plain::Println("getLogyardBalance ERRRRORR");
    return;
  }
  // Only the exact lower-case "true" names a partner's logyard.
  auto rows = app.GetLogyardBalance(r.pathValue("logyard_id"), r.pathValue("federation") == "true");
  if (!rows) return writeError(w, rows.error());
  writeJSON(w, *rows);
}

void addHarvestsBindings(BindingMap& m) {
  m["addSourceHarvests"] = &API::addSourceHarvests;
  m["getSourceHarvests"] = &API::getSourceHarvests;
  m["getSourceHarvestsMap"] = &API::getSourceHarvestsMap;
  m["deleteSourceHarvests"] = &API::deleteSourceHarvests;
  m["updateSourceHarvests"] = &API::updateSourceHarvests;
  m["getSourceFellingForecasts"] = &API::getSourceFellingForecasts;
  m["upsertSourceFellingForecast"] = &API::upsertSourceFellingForecast;
  m["deleteSourceFellingForecast"] = &API::deleteSourceFellingForecast;
  m["getSourceBalance"] = &API::getSourceBalance;
  m["getLogyardAssortment"] = &API::getLogyardAssortment;
  m["getLogyardBalance"] = &API::getLogyardBalance;
}

}  // namespace vd::api
