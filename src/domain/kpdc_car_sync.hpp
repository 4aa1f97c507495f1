#pragma once

// The nightly match of transporter cars with the KPDC service's transport
// units: one pending change, one car that was not matched, and the outcome
// of a run.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// A car whose `kpdc_id` is to be written.
struct CarUpdate {
  std::string CarID;
  std::int64_t KpdcID = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("car_id", &CarUpdate::CarID), json::field("kpdc_id", &CarUpdate::KpdcID)};
  }
};

// The car id of a failed bulk write and its plate text.
inline constexpr std::string_view kBulkUpdateCarID = "0";
inline constexpr std::string_view kBulkUpdatePlate = "BULK_UPDATE";

// A car that was not matched, or the failed bulk write (car id "0").
struct CarError {
  std::string CarID;
  std::string LicensePlate;  // the car's plate as stored
  std::string Error;

  static constexpr auto fields() {
    using R = CarError;
    return vd::json::FieldList{
        json::field("car_id", &R::CarID),
        json::field("license_plate", &R::LicensePlate),
        json::field("error", &R::Error),
    };
  }
};

// The outcome of one run. Car ids are 32 hexadecimal digits, so the cars
// written are kept as the texts they are.
struct SyncResult {
  std::int64_t Updated = 0;  // the number of UpdatedIDs
  std::int64_t NotFound = 0;
  std::vector<CarError> Errors;
  std::vector<std::string> UpdatedIDs;

  static constexpr auto fields() {
    using R = SyncResult;
    return vd::json::FieldList{
        json::field("updated", &R::Updated),
        json::field("not_found", &R::NotFound),
        json::field("errors", &R::Errors),
        json::field("updated_ids", &R::UpdatedIDs),
    };
  }
};

}  // namespace vd::domain
