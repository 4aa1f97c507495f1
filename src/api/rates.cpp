// Rate handlers: dated versions of named tariffs.

#include <algorithm>
#include <string>
#include <tuple>

#include "api/rates.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/rates.hpp"
#include "domain/permissions.hpp"
#include "domain/rates.hpp"

namespace vd::api {

namespace detail_rates_api {

// The "rates" row names the same permission that getRates passes separately as its last argument;
// the other rows let a screen read the list under a permission of its own.
constexpr SourcePermission kRateListTable[] = {
    {"route-feedback", &domain::PermissionViewRouteCargoFeedback},
    {"route-calculator", &domain::PermissionViewRouteCalculator},
    {"transporters-contracts-details", &domain::PermissionViewClientRates},
    {"rates", &domain::PermissionViewRates},
};

// The kind of a creation body read on its own, so that it is judged even
// when another member of the body does not decode.
struct RateKind {
  // Stays empty when the body has no rate_type, which createRate then treats as a request for the
  // default.
  std::string RateType;
  static constexpr auto fields() { return vd::json::FieldList{json::field("rate_type", &RateKind::RateType)}; }
};

}  // namespace detail_rates_api

void Rates::createRate(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_rates_api;
  domain::Rate rate;
  // The result is kept and judged only after the kind. A body with an unlisted rate_type and a
  // malformed number is therefore answered "invalid rate_type", not "Bad request".
  auto decoded = json::decode(r.body(), rate);
  d::RateKind kind;
  (void)json::decode(r.body(), kind);
  // A missing and an empty rate_type both become the default. So does a body that is not JSON at
  // all, which passes the kind check and is then refused by the test of decoded.
  if (kind.RateType.empty()) kind.RateType = domain::kRateTypeDefault;
  if (std::ranges::find(domain::kRateTypes, kind.RateType) == domain::kRateTypes.end()) {
    return writeError(w, "invalid rate_type", 400);
  }
  // The decoding error goes to the log only; the client sees the fixed text.
  if (!decoded) {
    vdlog::plain::Println(decoded.error());
    return writeError(w, kBadRequest, 400);
  }
  // Bounds are checked only once decoding has succeeded, because a failed decode may leave rate
  // partly filled.
  if (!domain::NumbersInBounds(rate)) return refuseUnbounded(w);
  // Carries the default over into the rate, whose own field is still empty when the body named no
  // kind.
  rate.RateType = kind.RateType;
  if (!permitted(access_, w, r, domain::PermissionCreateRates)) return;
  auto created = rates_.CreateRate(rate);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Rates::getRates(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_rates_api;
  if (!permittedBySource(access_, w, r, "getRates", d::kRateListTable, domain::PermissionViewRates)) return;
  auto rates = rates_.GetRates();
  if (!rates) return writeError(w, rates.error());
  writeJSON(w, *rates);
}

void Rates::getRateByID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  auto rate = rates_.GetRateByID(r.pathValue("id"));
  if (!rate) return writeError(w, rate.error());
  writeJSON(w, *rate);
}

void Rates::deleteRate(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteRates)) return;
  if (auto done = rates_.DeleteRate(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void Rates::updateRate(http::ResponseWriter& w, http::Request& r) {
  // One helper replaces the separate decode and bounds steps of createRate; an empty result means
  // the request ends here with nothing more to write.
  auto rate = decodeBoundedBody<domain::Rate>(w, r);
  if (!rate) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateRates)) return;
  auto updated = rates_.UpdateRate(*rate);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Rates::bind(Bindings& b) {
  b.add("createRate", *this, &Rates::createRate);
  b.add("getRates", *this, &Rates::getRates);
  b.add("getRateByID", *this, &Rates::getRateByID);
  b.add("deleteRate", *this, &Rates::deleteRate);
  b.add("updateRate", *this, &Rates::updateRate);
}

}  // namespace vd::api
