#pragma once

// The money of a route: the total price from the base price and the time
// charges, the base price from a rate (fixed, ladder or standard), the
// distance curve of the standard formula, and the effective volume of a line.
// Nothing is rounded; operands are combined in one fixed order so that the
// same inputs always give the same bits.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/rates.hpp"
#include "domain/routes.hpp"

namespace vd::domain {

// The volume a line is priced with: accepted when set, else loaded when set,
// else planned (-1 means not set; compared exactly).
double EffectiveVolume(const RouteCargoAssortment& line);

// The effective volumes of every line of every cargo, warehouse cargo included.
double RouteVolume(const Route& route);

// The distance coefficient by which the per-km rates are multiplied. The
// bounds are tested in order; a value that is not a number takes the last case.
double calculateValue(double km);

// The ladder coefficient for the loaded distance: the first step whose
// `km_to` reaches it, else the last step's, else 0 without steps.
double LadderCoefficient(const std::vector<RateStep>& steps, double distance_loaded);

// Whether a timber length (cm) counts as short for the unloading rate.
constexpr bool IsShortLength(std::int64_t length_cm) { return length_cm >= 1 && length_cm <= 299; }

// The unloading rate from the short and long volume sums: the rate under 3 m
// when short wins, else the rate over (also on a tie).
double UnloadingRate(const Rate& rate, double short_m3, double long_m3);

// The total: minutes (each raised to at least 0) at the hourly rate, idle
// minutes at half of it, plus the base price and the manual change.
double CalculateRoutePrice(const Route& route, double hourly_rate);

// Supplies the unloading rate of the route; asked only by the standard formula.
using UnloadingRateOf = std::function<std::expected<double, std::string>()>;

// The base price by `rate_type` (compared exactly): "fixed", "ladder", else
// the standard formula. Error: "failed to calculate unloading rate: <cause>".
std::expected<double, std::string> CalculateBasePrice(const Route& route, const Rate& rate,
                                                      const UnloadingRateOf& unloading_rate);

// The name of the rate that public estimates are made with.
inline constexpr std::string_view kPublicCalculatorRateName = "Meža (fisk.)";

// What the public price calculator is given: the current fuel price and the
// public rate.
struct PublicCalculatorData {
  FuelPrice CurrentFuelPrice;
  domain::Rate PublicRate;

  static constexpr auto fields() {
    using P = PublicCalculatorData;
    return vd::json::FieldList{
        json::field("fuel_price", &P::CurrentFuelPrice),
        json::field("rate", &P::PublicRate),
    };
  }
};

}  // namespace vd::domain
