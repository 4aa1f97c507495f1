// Harvests of sources, felling forecasts, and what a logyard holds: its
// assortment and its balance.

#include "api/harvests.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/harvests.hpp"
#include "domain/harvests.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_harvests_api {

// The body of a new harvest: the source specification and the volume.
struct HarvestRequest {
  // An omitted Specification starts out as an empty string and Amount as 0, since the decoder
  // begins with a value-initialised record.
  std::string Specification;
  double Amount = 0;
  // Ties each JSON name to its member for the decoder. A member added to the struct but not listed
  // here would not be filled from the body.
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Specification", &HarvestRequest::Specification),
                               json::field("Amount", &HarvestRequest::Amount)};
  }
};

// decodeBoundedBody calls NumbersInBounds unqualified and finds this overload through the
// argument's namespace. It must therefore stay in the same namespace as HarvestRequest, or the
// call in addSourceHarvests stops compiling.
bool NumbersInBounds(const HarvestRequest& h) { return domain::Within(h.Amount, domain::kMaxVolume); }

// The harvest lists' permission by the page named in `source`.
constexpr SourcePermission kHarvestPages[] = {
    {"map", &domain::PermissionViewMap},
    {"routes-data", &domain::PermissionViewRoutes},
    {"logyard-data", &domain::PermissionViewSourceForwards},
};

// Checks the harvest lists' permission; a refusal is answered and gives false.
bool harvestListPermitted(app::Access& access, http::ResponseWriter& w, const http::Request& r) {
  // For example, source=map asks for PermissionViewMap, while a missing or unlisted source asks
  // for PermissionViewSourceHarvests. The value picks which permission is checked; it does not
  // skip the check. Unlike permittedBySource, this path writes no diagnostic line.
  return permitted(access, w, r,
                   permissionBySource(r.query("source"), kHarvestPages, domain::PermissionViewSourceHarvests));
}

// The map's balance needs `view_map` except on the route data page.
constexpr SourcePermission kBalancePages[] = {{"routes-data", &domain::PermissionViewRoutes}};

}  // namespace detail_harvests_api

namespace dhs = detail_harvests_api;

// ---- Harvests ------------------------------------------------------------------------------

void Harvests::addSourceHarvests(http::ResponseWriter& w, http::Request& r) {
  // Three gates run in turn: permission, signed-in user, then the body. Each returns early, so the
  // service is called only with a known user and an amount within bounds.
  if (!permitted(access_, w, r, domain::PermissionCreateSourceHarvests)) return;
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  auto body = decodeBoundedBody<dhs::HarvestRequest>(w, r);
  if (!body) return;
  // The user is passed along with the harvest, which is why this handler needs auth_ while the
  // others do not.
  auto added = harvests_.AddSourceHarvest(*user, r.pathValue("id"), body->Specification, body->Amount);
  if (!added) return writeError(w, added.error());
  writeJSON(w, *added);
}

void Harvests::getSourceHarvests(http::ResponseWriter& w, http::Request& r) {
  if (!dhs::harvestListPermitted(access_, w, r)) return;
  // This list and getSourceHarvestsMap share one permission check and differ only in the service
  // call: here the variant with copies, there the one without.
  auto harvests = harvests_.GetSourceHarvestsWithCopies(r.pathValue("id"));
  if (!harvests) return writeError(w, harvests.error());
  writeJSON(w, *harvests);
}

void Harvests::getSourceHarvestsMap(http::ResponseWriter& w, http::Request& r) {
  if (!dhs::harvestListPermitted(access_, w, r)) return;
  auto harvests = harvests_.GetSourceHarvests(r.pathValue("id"));
  if (!harvests) return writeError(w, harvests.error());
  writeJSON(w, *harvests);
}

void Harvests::deleteSourceHarvests(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteSourceHarvests)) return;
  if (auto done = harvests_.DeleteSourceHarvest(r.pathValue("id"), r.pathValue("harvests_id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void Harvests::updateSourceHarvests(http::ResponseWriter& w, http::Request& r) {
  // Decoding comes before the permission, so a malformed or out-of-bounds body is answered 400
  // before access is looked at.
  auto harvest = decodeBoundedBody<domain::SourceHarvests>(w, r);
  if (!harvest) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateSourceHarvests)) return;
  auto updated = harvests_.UpdateSourceHarvest(*harvest);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// ---- Felling forecasts ---------------------------------------------------------------------

void Harvests::getSourceFellingForecasts(http::ResponseWriter& w, http::Request& r) {
  auto forecasts = harvests_.GetSourceFellingForecasts(r.pathValue("id"));
  if (!forecasts) return writeError(w, forecasts.error());
  writeJSON(w, *forecasts);
}

void Harvests::upsertSourceFellingForecast(http::ResponseWriter& w, http::Request& r) {
  // The body is a JSON array. The plain decoder is used because the bounds check is made per
  // element below, not on the vector as a whole.
  auto forecasts = decodeBody<std::vector<domain::SourceFellingForecast>>(w, r);
  if (!forecasts) return;
  // One forecast out of bounds refuses the whole list before anything is written: with three rows
  // and a bad second one, none reaches the service. An empty list passes, since all_of is true for
  // no elements.
  if (!std::ranges::all_of(*forecasts, [](const auto& f) { return domain::NumbersInBounds(f); })) {
    return refuseUnbounded(w);
  }
  // The vector is moved into the call, so forecasts must not be read after this line.
  auto written = harvests_.UpsertSourceFellingForecasts(r.pathValue("id"), std::move(*forecasts));
  if (!written) return writeError(w, written.error());
  writeJSON(w, *written);
}

void Harvests::deleteSourceFellingForecast(http::ResponseWriter& w, http::Request& r) {
  if (auto done = harvests_.DeleteSourceFellingForecast(r.pathValue("id"), r.pathValue("forecast_id")); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// ---- Logyard assortment and balance --------------------------------------------------------

void Harvests::getSourceBalance(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewSourceBalance)) return;
  // The flag is fixed to false, so this route does not ask for a partner's logyard;
  // getLogyardBalance calls the same service method with the flag taken from the path.
  auto rows = harvests_.GetLogyardBalance(r.pathValue("logyard_id"), false);
  if (!rows) return writeError(w, rows.error());
  writeJSON(w, *rows);
}

void Harvests::getLogyardAssortment(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewSourceLogyards)) return;
  // Both the source id and the logyard id are passed, whereas the balance calls use the logyard id
  // alone.
  auto assortment = harvests_.getAssortment(r.pathValue("id"), r.pathValue("logyard_id"));
  if (!assortment) return writeError(w, assortment.error());
  writeJSON(w, *assortment);
}

void Harvests::getLogyardBalance(http::ResponseWriter& w, http::Request& r) {
  // With source=routes-data the caller needs PermissionViewRoutes; with source=map, or none, the
  // table has no match and PermissionViewMap applies. The refusal is already answered when the
  // branch is entered, so it only logs and returns.
  if (!permitted(access_, w, r, permissionBySource(r.query("source"), dhs::kBalancePages, domain::PermissionViewMap))) {
    vdlog::plain::Println("getLogyardBalance ERRRRORR");
    return;
  }
  // Only the exact lower-case "true" names a partner's logyard.
  auto rows = harvests_.GetLogyardBalance(r.pathValue("logyard_id"), r.pathValue("federation") == "true");
  if (!rows) return writeError(w, rows.error());
  writeJSON(w, *rows);
}

void Harvests::bind(Bindings& b) {
  // Registration is by string, so a handler left out here compiles but is not bound by this
  // method.
  b.add("addSourceHarvests", *this, &Harvests::addSourceHarvests);
  b.add("getSourceHarvests", *this, &Harvests::getSourceHarvests);
  b.add("getSourceHarvestsMap", *this, &Harvests::getSourceHarvestsMap);
  b.add("deleteSourceHarvests", *this, &Harvests::deleteSourceHarvests);
  b.add("updateSourceHarvests", *this, &Harvests::updateSourceHarvests);
  b.add("getSourceFellingForecasts", *this, &Harvests::getSourceFellingForecasts);
  b.add("upsertSourceFellingForecast", *this, &Harvests::upsertSourceFellingForecast);
  b.add("deleteSourceFellingForecast", *this, &Harvests::deleteSourceFellingForecast);
  b.add("getSourceBalance", *this, &Harvests::getSourceBalance);
  b.add("getLogyardAssortment", *this, &Harvests::getLogyardAssortment);
  b.add("getLogyardBalance", *this, &Harvests::getLogyardBalance);
}

}  // namespace vd::api
