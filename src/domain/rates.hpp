#pragma once

// Rates: named transport tariffs kept as chains of dated versions, each
// version a row of its own; and the fuel price history that the rates'
// fuel adjustment refers to.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// The kinds of a rate version. A stored empty kind counts as the default one.
inline constexpr std::string_view kRateTypeDefault = "default";
inline constexpr std::string_view kRateTypeFixed = "fixed";
inline constexpr std::string_view kRateTypeLadder = "ladder";
inline constexpr std::array<std::string_view, 3> kRateTypes{kRateTypeDefault, kRateTypeFixed, kRateTypeLadder};

// One step of a ladder version: the price per cubic metre up to `km_to`
// loaded kilometres.
struct RateStep {
  double KmTo = 0;
  double Coefficient = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("km_to", &RateStep::KmTo),
        json::field("coefficient", &RateStep::Coefficient),
    };
  }
};

// One version of a tariff; all versions of one tariff share `name`.
struct Rate {
  std::string ID;
  std::string RateType;
  std::string Name;
  std::int64_t GrossWeight = 0;
  double BaseUnloadingUnder = 0;
  double BaseUnloadingOver = 0;
  double BasePricePerKmEmpty = 0;
  double BasePricePerKmLoaded = 0;
  double BasePriceFuel = 0;
  double PriceChangeKm = 0;
  double PriceChangeM3 = 0;
  double HourlyRate = 0;
  std::vector<RateStep> Steps;    // ladder versions only
  std::string FromDestinationID;  // fixed versions only, as the next three
  std::string ToDestinationID;
  double FixedKm = 0;
  double FixedPrice = 0;
  std::int64_t DateFrom = 0;  // both ends belong to the period
  std::int64_t DateTo = 0;
  bool Crane = false;
  std::string FederationID;  // set on peers' copies only
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = Rate;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("rate_type", &R::RateType),
        json::field("name", &R::Name),
        json::field("gross_weight", &R::GrossWeight),
        json::field("base_unloading_under", &R::BaseUnloadingUnder),
        json::field("base_unloading_over", &R::BaseUnloadingOver),
        json::field("base_price_per_km_empty", &R::BasePricePerKmEmpty),
        json::field("base_price_per_km_loaded", &R::BasePricePerKmLoaded),
        json::field("base_price_fuel", &R::BasePriceFuel),
        json::field("price_change_km", &R::PriceChangeKm),
        json::field("price_change_m3", &R::PriceChangeM3),
        json::field("hourly_rate", &R::HourlyRate),
        json::field("steps", &R::Steps, json::omitEmpty),
        json::field("from_destination_id", &R::FromDestinationID, json::omitEmpty),
        json::field("to_destination_id", &R::ToDestinationID, json::omitEmpty),
        json::field("fixed_km", &R::FixedKm, json::omitEmpty),
        json::field("fixed_price", &R::FixedPrice, json::omitEmpty),
        json::field("date_from", &R::DateFrom),
        json::field("date_to", &R::DateTo),
        json::field("crane", &R::Crane),
        json::field("federation_id", &R::FederationID, json::omitEmpty),
        json::field("federation_name", &R::FederationName, json::omitEmpty),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

// One entry of the fuel price history; the entry created last is current.
struct FuelPrice {
  std::string ID;
  double Price = 0;
  std::int64_t CreatedAt = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &FuelPrice::ID),
        json::field("price", &FuelPrice::Price),
        json::field("created_at", &FuelPrice::CreatedAt),
    };
  }
};

}  // namespace vd::domain
