#pragma once

// The nightly car sync with KPDC transport units (app/kpdc_car_sync.cpp),
// and its matching apart from the service and the database: plates
// normalised for the look-up, the look-up map from plate to units, the choice
// of the unit the own organisation may use now, and the new `kpdc_id` of
// every car. Each step writes its [INFO]/[DEBUG]/[WARN] lines on the plain
// diagnostic channel.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/fleet.hpp"
#include "domain/kpdc.hpp"
#include "domain/kpdc_car_sync.hpp"

namespace vd::store {
class AdministrationStore;
class ClientDataStore;
}  // namespace vd::store

namespace vd::app {

class Kpdc;
class Settings;

class KpdcCarSync {
 public:
  KpdcCarSync(store::AdministrationStore& administration, store::ClientDataStore& client_data, Kpdc& kpdc,
              Settings& settings);
  KpdcCarSync(const KpdcCarSync&) = delete;
  KpdcCarSync& operator=(const KpdcCarSync&) = delete;

  // Every transport unit the stored token may see, in one request of at most
  // 60 s. Errors: "failed to get KPDC token: %v", "failed to create request:
  // %v", "HTTP request failed: %v", "KPDC API returned error status: %d" (the
  // body logged), "failed to read response body: %v", "failed to parse KPDC
  // JSON response: %v".
  std::expected<std::vector<domain::KPDCUnit>, std::string> GetAllKPDCVehicles();

  // The whole run: the own organisation by the company's VAT number, every live
  // car matched against the units, the changed `kpdc_id` values written in one
  // transaction. A failure before the write ends the run with its error and
  // nothing written; a failed write is only recorded in the result.
  std::expected<domain::SyncResult, std::string> SyncAllCarsWithKPDCBulk();

 private:
  store::AdministrationStore& administration_;
  store::ClientDataStore& client_data_;
  Kpdc& kpdc_;
  Settings& settings_;
};

// Normalised truck plate -> the units with that plate, in the answer's order.
using KPDCLookupMap = std::map<std::string, std::vector<domain::KPDCUnit>>;

// Blanks removed, upper case by Unicode mapping, then only A-Z and 0-9 kept
// ("ab-123" and "AB 123" both give "AB123").
std::string normalizeLicensePlate(std::string_view plate);

// The statistics lines of a units answer ("[WARN] KPDC API returned empty
// units list" alone for none).
void logKPDCResponseStats(const std::vector<domain::KPDCUnit>& units);

// Every unit with a truck plate that normalises to something, under that
// plate; trailer plates play no part.
KPDCLookupMap CreateKPDCLookupMap(const std::vector<domain::KPDCUnit>& units);

// The id of the first unit that `companyID` (decimal) owns, or that is shared
// to it with `now` strictly inside the window (read as UTC; an entry with a
// date that does not read is skipped); -1 when there is none.
std::int64_t findAccessibleUnitID(const std::vector<domain::KPDCUnit>& units, std::string_view companyID,
                                  std::chrono::system_clock::time_point now);

// The new `kpdc_id` of each car whose value changes (a unit id, 0 for a plate
// no unit has, -1 for units the company may not use now) and an error per car
// not matched; a car without a usable plate keeps its value. Both in car order.
std::pair<std::vector<domain::CarUpdate>, std::vector<domain::CarError>> ProcessAllCars(
    const std::vector<domain::TransporterCar>& cars, std::string_view companyID, const KPDCLookupMap& map);

// The errors whose lower-case text holds "not found" or "not accessible".
std::int64_t countNotFoundErrors(const std::vector<domain::CarError>& errors);

// The summary lines of a run.
void logSyncSummary(const domain::SyncResult& result, std::string_view companyName);

}  // namespace vd::app
