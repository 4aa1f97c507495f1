/*
 * Judges whether the numbers of a record stay within the limits for their kind. The overloads for
 * single records all come down to Within, typed texts reaching it through TypedWithin, while
 * waybill counters are checked as digit strings by IsCounterText. Routes are split in two, because
 * their base price and price may also pass by equalling the stored ones, which can be judged only
 * once the stored route is known.
 */
#include "domain/bounds.hpp"

#include <algorithm>
#include <initializer_list>

#include "domain/consumer_contracts.hpp"
#include "domain/driver_views.hpp"
#include "domain/feedback.hpp"
#include "domain/harvests.hpp"
#include "domain/rates.hpp"
#include "domain/routes.hpp"
#include "domain/source_mirrors.hpp"
#include "domain/warehouses.hpp"
#include "domain/waybill_numbers.hpp"

namespace vd::domain {

namespace detail_bounds {

// One value out of bounds or NaN fails the whole list; an empty list passes.
bool allWithin(std::initializer_list<double> values, double bound) {
  return std::ranges::all_of(values, [bound](double v) { return Within(v, bound); });
}

}  // namespace detail_bounds

bool VolumesWithin(std::initializer_list<double> volumes) { return detail_bounds::allWithin(volumes, kMaxVolume); }

bool IsCounterText(std::string_view text) {
  // The largest text allowed, eighteen nines, is just under 10^18, and the number after it still
  // fits a signed 64-bit integer (about 9.22 * 10^18).
  return !text.empty() && text.size() <= 18 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool TypedWithin(std::string_view typed, double bound) {
  auto value = toFloat64(typed);
  // The test of `value` comes first, so a text that does not read is refused and never
  // dereferenced.
  return value && Within(*value, bound);
}

bool NumbersInBounds(const Attribute& line) {
  // Amount and price are texts on this record, so they have to be parsed before they can be
  // compared.
  return TypedWithin(line.Amount, kMaxVolume) && TypedWithin(line.Price, kMaxMoney);
}

bool NumbersInBounds(const ConsumerContractDetails& line) {
  return Within(line.Amount, kMaxVolume) && Within(line.Price, kMaxMoney);
}

bool RoutePricesInBounds(double base_price, double price, const Route* stored) {
  // The comparison with the kept price is exact: with 2e9 stored, 2e9 is taken and 2.1e9 is
  // refused. NaN equals nothing, itself included, so it is refused even when stored.
  const auto taken = [](double sent, const double* kept) {
    return Within(sent, kMaxMoney) || (kept != nullptr && sent == *kept);
  };
  // Each price is compared only with its own stored counterpart; a base price equal to the stored
  // price gains nothing from that.
  return taken(base_price, stored != nullptr ? &stored->BasePrice : nullptr) &&
         taken(price, stored != nullptr ? &stored->Price : nullptr);
}

bool NumbersInBoundsBesidesPrices(const DriverRouteUpdate& u) {
  return detail_bounds::allWithin(
             {u.SortingMinutes, u.IdlingMinutes, u.TransferMinutes, u.LoadingMinutes, u.FotowebMinutes}, kMaxMinutes) &&
         Within(u.PriceChange, kMaxMoney);
}

bool NumbersInBounds(const AmountLoadedUpdate& update) { return Within(update.Amount, kMaxVolume); }

bool NumbersInBounds(const Eudr& code) { return Within(code.EudrAmount, kMaxVolume); }

bool NumbersInBounds(const FeedbackRoute& feedback) {
  // An absent list has no numbers to refuse, and it must be ruled out before the dereference
  // below.
  if (!feedback.RouteCargoAssortments) return true;
  return std::ranges::all_of(*feedback.RouteCargoAssortments, [](const FeedbackAssortment& a) {
    return detail_bounds::allWithin({a.Amount, a.AmountLoaded, a.AmountAccepted}, kMaxVolume) &&
           Within(a.Price, kMaxMoney);
  });
}

bool NumbersInBounds(const FuelPrice& entry) { return Within(entry.Price, kMaxMoney); }

bool NumbersInBounds(const InvoiceNumbering& series) {
  // An empty text is no counter, so a series with one of the three left blank is refused.
  return IsCounterText(series.NumberStart) && IsCounterText(series.NumberEnd) && IsCounterText(series.CurrentNumber);
}

bool NumbersInBounds(const Rate& rate) {
  return detail_bounds::allWithin(
             {rate.BaseUnloadingUnder, rate.BaseUnloadingOver, rate.BasePricePerKmEmpty, rate.BasePricePerKmLoaded,
              rate.BasePriceFuel, rate.PriceChangeKm, rate.PriceChangeM3, rate.HourlyRate, rate.FixedPrice},
             kMaxMoney) &&
         Within(rate.FixedKm, kMaxDistance) && std::ranges::all_of(rate.Steps, [](const RateStep& s) {
           // A step's coefficient shares the money limit, while its upper distance takes the
           // kilometre one. A rate without steps passes this part.
           return Within(s.KmTo, kMaxDistance) && Within(s.Coefficient, kMaxMoney);
         });
}

bool NumbersInBounds(const Route& route) {
  // With no stored route to match, both prices have to lie within kMaxMoney themselves.
  return NumbersInBoundsBesidesPrices(route) && RoutePricesInBounds(route.BasePrice, route.Price, nullptr);
}

bool NumbersInBoundsBesidesPrices(const Route& route) {
  const bool own =
      detail_bounds::allWithin({route.PricePerKm, route.PricePerKmLoaded, route.PriceChange, route.FuelPrice},
                               kMaxMoney) &&
      detail_bounds::allWithin({route.SortingMinutes, route.IdlingMinutes, route.TransferMinutes, route.LoadingMinutes,
                                route.FotowebMinutes},
                               kMaxMinutes) &&
      detail_bounds::allWithin({route.DistanceTotal, route.DistanceEmpty, route.DistanceLoaded}, kMaxDistance);
  // Answers false at once when the route's own numbers fail, and true when they pass and there is
  // no cargo to look into.
  if (!own || !route.Cargo) return own;
  return std::ranges::all_of(*route.Cargo, [](const RouteCargo& cargo) {
    // A cargo without assortments passes, but one bad line in any cargo refuses the whole route.
    if (!cargo.RouteCargoAssortments) return true;
    return std::ranges::all_of(*cargo.RouteCargoAssortments, [](const RouteCargoAssortment& a) {
      return detail_bounds::allWithin({a.Amount, a.AmountLoaded, a.AmountAccepted}, kMaxVolume) &&
             Within(a.Price, kMaxMoney);
    });
  });
}

bool NumbersInBounds(const SourceFellingForecast& forecast) { return Within(forecast.M3, kMaxVolume); }

bool NumbersInBounds(const SourceHarvests& harvest) { return Within(harvest.Amount, kMaxVolume); }

bool NumbersInBounds(const TpAnswer& answer) { return Within(answer.Amount, kMaxVolume); }

bool NumbersInBounds(const WarehouseInvoiceRequest& invoice) {
  // The lambda picks the overload for Attribute; the bare name NumbersInBounds is overloaded and
  // cannot be passed to all_of.
  return Within(invoice.EudrAmount, kMaxVolume) &&
         std::ranges::all_of(invoice.Attributes, [](const Attribute& line) { return NumbersInBounds(line); });
}

}  // namespace vd::domain
