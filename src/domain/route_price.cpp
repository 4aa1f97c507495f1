/*
 * Prices a route in two separate steps. CalculateBasePrice picks a formula by rate type, feeding
 * it the route's summed volume and distances where needed; CalculateRoutePrice later adds time
 * charges to the base price already held in the route, so that field must be filled first.
 */
#include "domain/route_price.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace vd::domain {

namespace detail_route_price {

// The polynomial of the 70 to 211 km stretch, lowest power first.
constexpr std::array<double, 11> kCurve = {
    4.58249599894477,     -0.217411151309311,    0.00673628643894651,  -0.000128165814771124,
    1.56414471680615e-06, -1.250948891896e-08,   6.611130122e-11,      -2.2858882e-13,
    4.97164689910375e-16, -6.17080689752038e-19, 3.33348235994718e-22,
};

}  // namespace detail_route_price

// An accepted volume of 0 counts as set: loaded 4 and accepted 0 give 0, while accepted -1 gives
// 4.
double EffectiveVolume(const RouteCargoAssortment& line) {
  if (line.AmountLoaded == -1 && line.AmountAccepted == -1) return line.Amount;
  if (line.AmountLoaded < 0) return line.AmountAccepted;
  return line.AmountAccepted != -1 ? line.AmountAccepted : line.AmountLoaded;
}

double RouteVolume(const Route& route) {
  double sum = 0;
  if (!route.Cargo) return sum;
  for (const RouteCargo& cargo : *route.Cargo) {
    if (!cargo.RouteCargoAssortments) continue;
    for (const RouteCargoAssortment& line : *cargo.RouteCargoAssortments) sum += EffectiveVolume(line);
  }
  return sum;
}

double calculateValue(double km) {
  if (km < 1.5) return 6.3732;
  if (km >= 1.5 && km < 9) return km * (-0.4249614) + 6.9320586;
  // The base price multiplies this by the distance again, so 10 km gives 2.9 here and a factor of
  // 29 on the per-km rate there.
  if (km >= 9 && km < 19) return 17 / km + 1.2;
  if (km >= 19 && km < 70) return 26 / km + 0.72;
  if (km >= 70 && km < 211) {
    double sum = 0;
    for (std::size_t i = 0; i < detail_route_price::kCurve.size(); ++i) {
      sum += detail_route_price::kCurve[i] * std::pow(km, static_cast<double>(i));
    }
    return sum;
  }
  return 0.921796;
}

// Steps are taken as stored, not sorted, so they must ascend by `KmTo`: with steps to 50 and 100,
// 50 km takes the first, 51 and 150 the second.
double LadderCoefficient(const std::vector<RateStep>& steps, double distance_loaded) {
  for (const RateStep& step : steps) {
    if (step.KmTo >= distance_loaded) return step.Coefficient;
  }
  return steps.empty() ? 0 : steps.back().Coefficient;
}

double UnloadingRate(const Rate& rate, double short_m3, double long_m3) {
  return short_m3 > long_m3 ? rate.BaseUnloadingUnder : rate.BaseUnloadingOver;
}

double CalculateRoutePrice(const Route& route, double hourly_rate) {
  const double per_minute = hourly_rate / 60;
  const double idle_per_minute = (0.5 * hourly_rate) / 60;
  // Raising each term separately keeps one negative minute count from eating into the others. At
  // 60 an hour, 30 working and 20 idle minutes cost 30 + 10.
  const double work = std::max(route.SortingMinutes, 0.0) + std::max(route.TransferMinutes, 0.0) +
                      std::max(route.LoadingMinutes, 0.0) + std::max(route.FotowebMinutes, 0.0);
  // The manual change is not raised to 0, so a negative one lowers the total.
  return (work * per_minute + idle_per_minute * std::max(route.IdlingMinutes, 0.0)) +
         (route.BasePrice + route.PriceChange);
}

std::expected<double, std::string> CalculateBasePrice(const Route& route, const Rate& rate,
                                                      const UnloadingRateOf& unloading_rate) {
  if (rate.RateType == kRateTypeFixed) return rate.FixedPrice;
  if (rate.RateType == kRateTypeLadder) {
    return RouteVolume(route) * LadderCoefficient(rate.Steps, route.DistanceLoaded);
  }
  auto u = unloading_rate();
  if (!u) return std::unexpected("failed to calculate unloading rate: " + u.error());
  // Negative when fuel is cheaper than the rate's base, which lowers the rates for a positive
  // change factor. With d = 0.2 and a km factor of 0.5, a per-km rate of 1.00 becomes 1.10.
  const double d = route.FuelPrice - rate.BasePriceFuel;
  const double km_adj = d * rate.PriceChangeKm;
  const double empty_per_km = rate.BasePricePerKmEmpty + rate.BasePricePerKmEmpty * km_adj;
  const double loaded_per_km = rate.BasePricePerKmLoaded + km_adj * rate.BasePricePerKmLoaded;
  const double unload_per_m3 = (d * rate.PriceChangeM3) * *u + *u;
  const double volume = RouteVolume(route);
  // Each distance picks its own curve value; a distance of 0 still gets 6.3732 but is multiplied
  // by 0, so it costs nothing.
  return volume * unload_per_m3 + (route.DistanceEmpty * (empty_per_km * calculateValue(route.DistanceEmpty)) +
                                   (loaded_per_km * calculateValue(route.DistanceLoaded)) * route.DistanceLoaded);
}

}  // namespace vd::domain
