// The nightly car sync: the own organisation is looked up by the company's
// VAT number, every live car is matched against the whole units list of the
// KPDC service, and the changed `kpdc_id` values are written in one
// transaction.

#include "app/kpdc_car_sync.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "app/kpdc.hpp"
#include "app/settings.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_data_store.hpp"

namespace vd::app {

namespace detail_kpdc_car_sync {

using vdlog::plain::Printf;

// Share of `count` in `total` in percent (total above 0).
double percent(std::size_t count, std::size_t total) {
  // The 100.0 keeps the division in floating point: 1 of 8 gives 12.5, where whole numbers would
  // give 0.
  return static_cast<double>(count) * 100.0 / static_cast<double>(total);
}

// How many units of a plate are kept in the map's debug sample.
constexpr std::size_t kSamplePlates = 3;
// The heading in logKPDCResponseStats spells out this 5 as text, so the two have to change
// together.
constexpr std::size_t kSampleUnits = 5;
constexpr std::size_t kProgressEvery = 100;
// Counted in bytes. The log line that uses it names 500 literally and has to follow any change
// here.
constexpr std::size_t kErrorBodyPreview = 500;

}  // namespace detail_kpdc_car_sync

// Both sides of the match pass through here, the units when the map is built and the cars when it
// is searched, so a change of the rules moves both alike. Text without a usable character gives an
// empty string, which both callers treat as no plate.
std::string normalizeLicensePlate(std::string_view plate) {
  // Only characters whose upper case is A-Z or 0-9 survive. Outside ASCII
  // just two code points upper-case into that range: U+0131 (dotless i,
  // UTF-8 C4 B1) to "I" and U+017F (long s, C5 BF) to "S".
  std::string out;
  // The result is never longer than the input, since the two-byte sequences shrink to one letter,
  // so one allocation is enough.
  out.reserve(plate.size());
  for (std::size_t i = 0; i < plate.size(); ++i) {
    const auto c = static_cast<unsigned char>(plate[i]);
    if (c >= 'a' && c <= 'z') {
      // Plain ASCII arithmetic keeps the process locale out of the result: 'b' is 98 - 97 + 65 =
      // 66, which is 'B'.
      out += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (plate.substr(i, 2) == "\xC4\xB1") {
      // A lead byte alone at the end of the text does not get here: substr then yields one byte,
      // which differs from the two-byte pattern, and the byte is dropped.
      out += 'I';
      ++i;
    } else if (plate.substr(i, 2) == "\xC5\xBF") {
      out += 'S';
      ++i;
    }
  }
  return out;
}

// The counts go by the raw plate text, so a plate such as "--" counts as present here although it
// gets no place in the look-up map.
void logKPDCResponseStats(const std::vector<domain::KPDCUnit>& units) {
  namespace d = detail_kpdc_car_sync;
  using d::Printf;
  // Returning here also keeps a total of 0 away from the divisions in percent.
  if (units.empty()) {
    Printf("[WARN] KPDC API returned empty units list");
    return;
  }
  std::set<std::int64_t> organisations;
  std::size_t with_plate = 0, with_trailer = 0, with_sharing = 0;
  for (const domain::KPDCUnit& u : units) {
    organisations.insert(u.OrganisationID);
    // The comparison adds 1 for a filled plate and 0 for an empty one.
    with_plate += !u.Vehicle.RegNo.empty();
    with_trailer += !u.Trailer.RegNo.empty();
    with_sharing += !u.TransportUnitSharing.empty();
  }
  const std::size_t total = units.size();
  Printf("[INFO] KPDC Response Statistics:");
  Printf("[INFO]   Total units: %d", total);
  Printf("[INFO]   Unique organizations: %d", organisations.size());
  Printf("[INFO]   Vehicles with registration number: %d (%.1f%%)", with_plate, d::percent(with_plate, total));
  Printf("[INFO]   Vehicles with trailer: %d (%.1f%%)", with_trailer, d::percent(with_trailer, total));
  Printf("[INFO]   Vehicles with sharing: %d (%.1f%%)", with_sharing, d::percent(with_sharing, total));
  Printf("[DEBUG] First 5 KPDC vehicles:");
  for (std::size_t i = 0; i < std::min(units.size(), d::kSampleUnits); ++i) {
    const domain::KPDCUnit& u = units[i];
    Printf("[DEBUG]   [%d] ID=%d, Org=%d, Vehicle=%s, Trailer=%s, Sharing=%d", i + 1, u.ID, u.OrganisationID,
           u.Vehicle.RegNo, u.Trailer.RegNo, u.TransportUnitSharing.size());
  }
}

// Each unit is copied, so the map does not depend on the input vector afterwards. Units of one
// plate keep their input order, and findAccessibleUnitID, which takes the first that fits, depends
// on it. "AB-123" and "ab 123" end up in one entry of two units.
KPDCLookupMap CreateKPDCLookupMap(const std::vector<domain::KPDCUnit>& units) {
  namespace d = detail_kpdc_car_sync;
  using d::Printf;
  Printf("[INFO] Creating KPDC lookup map from %d units", units.size());
  KPDCLookupMap map;
  std::size_t valid = 0;
  for (const domain::KPDCUnit& u : units) {
    if (u.Vehicle.RegNo.empty()) continue;
    std::string key = normalizeLicensePlate(u.Vehicle.RegNo);
    // Without this check, units whose plates hold no usable character would all gather under the
    // empty key.
    if (key.empty()) continue;
    // The first unit of a plate creates its empty list through operator[]; the key is moved from
    // and not read again.
    map[std::move(key)].push_back(u);
    ++valid;
  }
  // Counts plates that are shared, not surplus units: plates with 1, 3 and 2 units give 2
  // duplicates and a largest of 3. With no shared plate both stay 0.
  std::size_t duplicates = 0, largest = 0;
  for (const auto& [plate, list] : map) {
    if (list.size() > 1) {
      ++duplicates;
      largest = std::max(largest, list.size());
    }
  }
  Printf("[INFO] KPDC lookup map: %d unique plates, %d total units, %d duplicates (max %d per plate)", map.size(),
         valid, duplicates, largest);
  std::size_t shown = 0;
  // The map is sorted by plate, so the sample shows the lowest plates and not the first ones
  // received.
  for (auto it = map.begin(); it != map.end() && shown < d::kSamplePlates; ++it, ++shown) {
    Printf("[DEBUG] Plate %s: %d units", it->first, it->second.size());
  }
  return map;
}

// The order of the units decides, not the kind of right: for company "7", a unit 5 shared to it
// now and standing before a unit 9 that it owns gives 5. An empty list gives the same result as a
// list without a usable unit.
std::int64_t findAccessibleUnitID(const std::vector<domain::KPDCUnit>& units, std::string_view companyID,
                                  std::chrono::system_clock::time_point now) {
  for (const domain::KPDCUnit& u : units) {
    // Ids are compared as decimal text, so `companyID` has to be in plain form: "07" does not
    // match 7. An owner needs no time window.
    if (std::to_string(u.OrganisationID) == companyID) return u.ID;
    for (const domain::KpdcUnitSharing& share : u.TransportUnitSharing) {
      if (std::to_string(share.ShareToOrganizationID) != companyID) continue;
      const auto from = domain::ParseKpdcTime(share.ShareFrom);
      const auto until = domain::ParseKpdcTime(share.ShareUntil);
      if (!from || !until) {
        detail_kpdc_car_sync::Printf("[DEBUG] Invalid dates for unit %d: %s - %s", u.ID, share.ShareFrom,
                                     share.ShareUntil);
        // Drops this share only; a later share of the same unit can still grant access.
        continue;
      }
      // Both ends are excluded: at exactly ShareFrom or ShareUntil the share does not count.
      if (now > *from && now < *until) return u.ID;
    }
  }
  return domain::kKpdcUnitNotInService;
}

// An error and an update do not exclude each other. A car with 42 stored whose plate is missing
// from the map gives an error and an update to 0; the same car with 0 stored gives the error alone
// and counts as already correct.
std::pair<std::vector<domain::CarUpdate>, std::vector<domain::CarError>> ProcessAllCars(
    const std::vector<domain::TransporterCar>& cars, std::string_view companyID, const KPDCLookupMap& map) {
  namespace d = detail_kpdc_car_sync;
  using d::Printf;
  Printf("[INFO] Processing %d cars against KPDC map for company %s", cars.size(), companyID);
  // Read once, so that a share which ends during the loop is judged alike for all cars.
  const auto now = std::chrono::system_clock::now();
  std::vector<domain::CarUpdate> updates;
  std::vector<domain::CarError> errors;
  std::size_t processed = 0, found = 0, correct = 0, not_found = 0, not_accessible = 0;
  for (const domain::TransporterCar& car : cars) {
    ++processed;
    if (car.LicensePlate.empty()) {
      errors.push_back({car.ID, "", "empty license plate"});
      // Cars without a usable plate are included in this figure, while countNotFoundErrors passes
      // over their texts, so it can differ from SyncResult::NotFound.
      ++not_found;
      // Leaving before the comparison with KpdcID is what keeps the stored value: no update is
      // made for this car.
      continue;
    }
    const std::string plate = normalizeLicensePlate(car.LicensePlate);
    if (plate.empty()) {
      errors.push_back({car.ID, car.LicensePlate, "invalid license plate format"});
      ++not_found;
      continue;
    }
    // This value stands when the plate has no entry in the map; the branch for that case only
    // records the error.
    std::int64_t value = domain::kKpdcUnitNotFound;
    if (auto it = map.find(plate); it != map.end()) {
      value = findAccessibleUnitID(it->second, companyID, now);
      if (value == domain::kKpdcUnitNotInService) {
        errors.push_back({car.ID, car.LicensePlate,
                          text::format("vehicle '%s' not accessible for company %s", car.LicensePlate, companyID)});
        ++not_accessible;
      } else {
        ++found;
      }
    } else {
      errors.push_back({car.ID, car.LicensePlate, text::format("vehicle '%s' not found in KPDC", car.LicensePlate)});
      ++not_found;
    }
    // Only differences are passed on, so a car whose stored id still holds causes no write.
    if (value == car.KpdcID) {
      ++correct;
    } else {
      updates.push_back({car.ID, value});
    }
    if (processed % d::kProgressEvery == 0) Printf("[DEBUG] Processed %d/%d cars", processed, cars.size());
  }
  Printf("[INFO] ProcessAllCars completed:");
  Printf("[INFO]   Total processed: %d", processed);
  Printf("[INFO]   Found in KPDC: %d", found);
  Printf("[INFO]   Updates needed: %d", updates.size());
  Printf("[INFO]   Already correct: %d", correct);
  Printf("[INFO]   Not found: %d", not_found);
  Printf("[INFO]   Not accessible: %d", not_accessible);
  Printf("[INFO]   Errors: %d", errors.size());
  // The moves are needed because a braced pair would otherwise copy both vectors; the log lines
  // above read the sizes first.
  return {std::move(updates), std::move(errors)};
}

// Sorts by message text, so the wording used in ProcessAllCars is part of the rule: "vehicle 'X'
// not found in KPDC" counts, "empty license plate" does not. Rewording a message there changes the
// NotFound figure.
std::int64_t countNotFoundErrors(const std::vector<domain::CarError>& errors) {
  std::int64_t n = 0;
  for (const domain::CarError& e : errors) {
    std::string lower = e.Error;
    // The parameter is unsigned because tolower is undefined for negative values, which bytes
    // outside ASCII would be where char is signed.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("not found") != std::string::npos || lower.find("not accessible") != std::string::npos) ++n;
  }
  return n;
}

void logSyncSummary(const domain::SyncResult& result, std::string_view companyName) {
  using detail_kpdc_car_sync::Printf;
  Printf("[INFO] ===== SYNC SUMMARY =====");
  Printf("[INFO] Company: %s", companyName);
  Printf("[INFO] Successfully updated: %d cars", result.Updated);
  Printf("[INFO] Not found in KPDC: %d cars", result.NotFound);
  Printf("[INFO] Total errors: %d", result.Errors.size());
  if (!result.Errors.empty()) {
    Printf("[INFO] Detailed errors:");
    for (const domain::CarError& e : result.Errors) {
      // The entry for a failed bulk write carries a marker in place of a car id, so only its text
      // is printed.
      if (e.CarID == domain::kBulkUpdateCarID) {
        Printf("[ERROR]   %s", e.Error);
      } else {
        Printf("[ERROR]   Car ID %s (%s): %s", e.CarID, e.LicensePlate, e.Error);
      }
    }
  }
  if (result.NotFound > 0) Printf("[WARN] %d cars were not found in KPDC system", result.NotFound);
  Printf("[INFO] ========================");
}

// Only references are kept, so the four objects have to outlive this one.
KpdcCarSync::KpdcCarSync(store::AdministrationStore& administration, store::ClientDataStore& client_data, Kpdc& kpdc,
                         Settings& settings)
    : administration_(administration), client_data_(client_data), kpdc_(kpdc), settings_(settings) {}

std::expected<std::vector<domain::KPDCUnit>, std::string> KpdcCarSync::GetAllKPDCVehicles() {
  namespace d = detail_kpdc_car_sync;
  using d::Printf;
  const KpdcClient client = kpdc_.Client();
  Printf("[INFO] Fetching ALL vehicles from KPDC API: %s", client.address(KpdcCall::TransportUnitsSync));
  auto stored = administration_.GetKpdcToken();
  if (!stored) return std::unexpected(text::format("failed to get KPDC token: %v", stored.error().message));
  const auto started = std::chrono::steady_clock::now();
  auto answer = client.send({.call = KpdcCall::TransportUnitsSync, .token = stored->Token});
  if (!answer) {
    const httpclient::Error& e = answer.error();
    // Sorts the failure in the same order as KpdcExchangeError, but with texts of its own for the
    // response body and the HTTP request.
    if (e.kind == httpclient::Error::Kind::InvalidRequest) {
      return std::unexpected(text::format("failed to create request: %v", e.message));
    }
    if (e.status != 0) return std::unexpected(text::format("failed to read response body: %v", e.message));
    return std::unexpected(text::format("HTTP request failed: %v", e.message));
  }
  if (answer->status != 200) {
    // The body comes from outside and might repeat the token, so it is masked before logging; the
    // returned error carries the status alone.
    Printf("[ERROR] KPDC API returned status %d: %s", answer->status, MaskedSecret(answer->body, stored->Token));
    return std::unexpected(text::format("KPDC API returned error status: %d", answer->status));
  }
  domain::KpdcUnitsAnswer units;
  if (auto decoded = json::decode(answer->body, units); !decoded) {
    Printf("[ERROR] Failed to parse KPDC JSON response. Error: %v", decoded.error());
    if (answer->body.size() > d::kErrorBodyPreview) {
      Printf("[ERROR] First 500 chars of response: %s", std::string_view(answer->body).substr(0, d::kErrorBodyPreview));
    }
    return std::unexpected(text::format("failed to parse KPDC JSON response: %v", decoded.error()));
  }
  Printf("[INFO] Successfully fetched %d vehicles from KPDC API in %v", units.Units.size(),
         std::chrono::steady_clock::now() - started);
  // Has to run before the return, which empties the list by moving it out.
  logKPDCResponseStats(units.Units);
  // The list is a member of a local object, so without the move the return would copy it.
  return std::move(units.Units);
}

std::expected<domain::SyncResult, std::string> KpdcCarSync::SyncAllCarsWithKPDCBulk() {
  using detail_kpdc_car_sync::Printf;
  Printf("[INFO] ===== STARTING BULK KPDC CAR SYNCHRONIZATION =====");
  auto company = settings_.GetCompanyDetails();
  if (!company) {
    return std::unexpected(
        text::format("failed to get company details: %s (status %d)", company.error().message, company.error().status));
  }
  auto organisation = kpdc_.GetKpdcGlobalIDByRegNo(company->Vat);
  if (!organisation) return std::unexpected(text::format("failed to get KPDC company ID: %v", organisation.error()));
  // Refers into `organisation`, which has to stay alive until the cars are processed.
  const std::string& companyID = organisation->ID;
  auto cars = client_data_.GetAllTransporterCars(false);
  if (!cars) return std::unexpected(text::format("failed to get all transporter cars: %v", cars.error().message));
  Printf("[INFO] Found %d active cars in database", cars->size());
  auto units = GetAllKPDCVehicles();
  if (!units) return std::unexpected(text::format("failed to get KPDC vehicles: %v", units.error()));
  const KPDCLookupMap map = CreateKPDCLookupMap(*units);
  Printf("[INFO] KPDC lookup map created with %d unique license plates", map.size());
  auto [updates, errors] = ProcessAllCars(*cars, companyID, map);
  Printf("[INFO] Processing completed: %d updates needed, %d errors", updates.size(), errors.size());

  domain::SyncResult result;
  if (!updates.empty()) {
    auto written = client_data_.BulkUpdateKPDCID(updates);
    if (!written) {
      // The run still returns a result: UpdatedIDs stays empty, so Updated becomes 0 and this
      // entry tells why.
      errors.push_back({std::string(domain::kBulkUpdateCarID), std::string(domain::kBulkUpdatePlate),
                        text::format("Bulk update failed: %v", written.error().message)});
      Printf("[ERROR] Bulk update failed: %v", written.error().message);
    } else {
      // The size has to be read before the next statement moves the ids away.
      Printf("[INFO] Bulk update successful: %d cars updated", written->size());
      result.UpdatedIDs = std::move(*written);
    }
  } else {
    Printf("[INFO] No updates to perform");
  }
  // Taken from the ids that the store reports back, not from the number of updates asked for.
  result.Updated = static_cast<std::int64_t>(result.UpdatedIDs.size());
  // Must come before the errors are moved into the result, or it would count a moved-from vector.
  result.NotFound = countNotFoundErrors(errors);
  result.Errors = std::move(errors);
  logSyncSummary(result, company->Name);
  Printf("[INFO] ===== BULK KPDC SYNCHRONIZATION COMPLETED =====");
  return result;
}

}  // namespace vd::app
