#pragma once

// The matching of the nightly car sync, apart from the service and the
// database: plates normalised for the look-up, the look-up map from plate to
// units, the choice of the unit the own organisation may use now, and the
// new `kpdc_id` of every car. Each step writes its [INFO]/[DEBUG]/[WARN]
// lines on the plain diagnostic channel.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/fleet.hpp"
#include "domain/kpdc.hpp"
#include "domain/kpdc_car_sync.hpp"

namespace vd::app {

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
