#pragma once

// The waybill PDF and the supply addresses of a destination's clients
// (app/waybill_pdf.cpp), and the delivery check (app/delivery_check.cpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "platform/json/value.hpp"

namespace vd::store {
class AdministrationStore;
class DestinationStore;
class RouteStore;
}  // namespace vd::store

namespace vd::app {

class Kpdc;
class Settings;

class WaybillPdf {
 public:
  WaybillPdf(store::AdministrationStore& administration, store::DestinationStore& destinations,
             store::RouteStore& routes, Settings& settings, Kpdc& kpdc);
  WaybillPdf(const WaybillPdf&) = delete;
  WaybillPdf& operator=(const WaybillPdf&) = delete;

  // The PDF of the cargo's first DeliveryMessage (its feedback's first KVA id),
  // fetched with `accessToken`. The feedback read is the cargo's live row,
  // else its most recently deleted one. Errors: "cargoID cannot be empty", "no
  // feedback found for cargoID: %s", "failed to fetch route_cargo_feedback:
  // %v", "failed to unmarshal kva_ids: %v", "kva_ids is empty for cargoID: %s",
  // "failed to create request: %v", "request failed: %v", "failed to read
  // response: %v", "unexpected content type: %s" (anything but exactly
  // "application/pdf"), "API returned error status: %d, response: %s".
  std::expected<std::string, std::string> GetWaybillByRouteCargoID(std::string_view accessToken,
                                                                   std::string_view cargoID);
  // The waybill with the stored token; failures are logged and answered 500
  // "Failed to retrieve token" or "Failed to fetch waybill".
  std::expected<std::string, AppError> FetchWaybillPdf(std::string_view cargoID);
  // Where a fetched waybill waits for its reader (Settings::FilesFolder),
  // and the disk such answers hold there at most (Settings::SpoolDisk).
  std::string SpoolFolder() const;
  std::uint64_t SpoolDisk() const;

  // The supply addresses of the destination's clients that have a global id
  // and a registration number of exactly eleven digits, organisation by
  // organisation in client order; none gathered: nullopt. A client the service
  // does not know is passed over; any other failure ends the whole request:
  // 400 "Bad request" (company, clients, token), the service's status with
  // "Bad request", 500 "Internal Server Error" (request, transport, answer).
  std::expected<std::optional<std::vector<json::Value>>, AppError> GetAllKpdcSupplyAddresses(
      std::string_view destinationID);

  // Fails with "sortiments %s nav ielādēts (amount_loaded = -1)" for the first
  // line of the cargo whose loaded amount is exactly -1; a failed read is
  // returned unchanged. A cargo without lines passes.
  std::expected<void, std::string> ValidateCargoAssortmentsForDelivery(std::string_view cargoID);

 private:
  store::AdministrationStore& administration_;
  store::DestinationStore& destinations_;
  store::RouteStore& routes_;
  Settings& settings_;
  Kpdc& kpdc_;
};

}  // namespace vd::app
