// Rate handlers: dated versions of named tariffs.

#include <algorithm>
#include <string>
#include <tuple>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "domain/rates.hpp"

namespace vd::api {

namespace detail_rates_api {

constexpr SourcePermission kRateListTable[] = {
    {"route-feedback", &domain::PermissionViewRouteCargoFeedback},
    {"route-calculator", &domain::PermissionViewRouteCalculator},
    {"transporters-contracts-details", &domain::PermissionViewClientRates},
    {"rates", &domain::PermissionViewRates},
};

// The kind of a creation body read on its own, so that it is judged even
// when another member of the body does not decode.
struct RateKind {
  std::string RateType;
  static constexpr auto fields() { return vd::json::FieldList{json::field("rate_type", &RateKind::RateType)}; }
};

}  // namespace detail_rates_api

void API::createRate(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_rates_api;
  domain::Rate rate;
  auto decoded = json::decode(r.body(), rate);
  d::RateKind kind;
  (void)json::decode(r.body(), kind);
  if (kind.RateType.empty()) kind.RateType = domain::kRateTypeDefault;
  if (std::ranges::find(domain::kRateTypes, kind.RateType) == domain::kRateTypes.end()) {
    return writeError(w, "invalid rate_type", 400);
  }
  if (!decoded) {
    vdlog::plain::Println(decoded.error());
    return writeError(w, kBadRequest, 400);
  }
  rate.RateType = kind.RateType;
  if (!permitted(app.access, w, r, domain::PermissionCreateRates)) return;
  auto created = app.CreateRate(rate);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getRates(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_rates_api;
  if (!permittedBySource(app.access, w, r, "getRates", d::kRateListTable, domain::PermissionViewRates)) return;
  auto rates = app.GetRates();
  if (!rates) return writeError(w, rates.error());
  writeJSON(w, *rates);
}

void API::getRateByID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewRoutes)) return;
  auto rate = app.GetRateByID(r.pathValue("id"));
  if (!rate) return writeError(w, rate.error());
  writeJSON(w, *rate);
}

void API::deleteRate(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteRates)) return;
  if (auto done = app.DeleteRate(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void API::updateRate(http::ResponseWriter& w, http::Request& r) {
  auto rate = decodeBody<domain::Rate>(w, r);
  if (!rate) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateRates)) return;
  auto updated = app.UpdateRate(*rate);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void addRatesBindings(BindingMap& m) {
  m["createRate"] = &API::createRate;
  m["getRates"] = &API::getRates;
  m["getRateByID"] = &API::getRateByID;
  m["deleteRate"] = &API::deleteRate;
  m["updateRate"] = &API::updateRate;
}

}  // namespace vd::api
