#pragma once

// Source EUDR codes with their links and the source EUDR balance; warehouse
// EUDR codes and the warehouse EUDR balance.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/eudr.hpp"

namespace vd::store {
class DestinationStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Eudr {
 public:
  Eudr(store::SourceStore& sources, store::DestinationStore& destinations);
  Eudr(const Eudr&) = delete;
  Eudr& operator=(const Eudr&) = delete;

  // The source's live codes, each number once, with their links (`[]` for
  // none). Errors: 400 "Bad request" (codes), 500 "Could not fetch relations".
  std::expected<std::vector<domain::Eudr>, AppError> GetSourceEudrCodes(std::string_view source_id);
  // Stores the code under the source with the body's number and amount, then
  // its links; answers it with the links written (null for none). The code
  // stays when the links fail. Error: 400 "Bad request".
  std::expected<domain::Eudr, AppError> CreateSourceEudrCode(std::string_view source_id, const domain::Eudr& body);
  // Rewrites the code `body.ID` and its links. Error: 400 "Bad request".
  std::expected<domain::Eudr, AppError> UpdateSourceEudrCode(const domain::Eudr& body);
  // Error: 400 "Bad request".
  std::expected<void, AppError> DeleteSourceEudrCode(std::string_view id);
  // Error: 400 "Bad request".
  std::expected<double, AppError> GetSourceEudrBalance(std::string_view source_id, std::string_view logyard_id,
                                                       std::string_view client_type);

  // Switches the invoice's code on or off and answers the switch with the
  // flag read back. Error: 400 "Bad request" (the refusal only logged).
  std::expected<domain::WarehouseEudrSwitch, AppError> UpdateWarehouseInvoiceEudr(
      const domain::WarehouseEudrSwitch& change);
  // Error: 400 "Bad request".
  std::expected<double, AppError> GetWarehouseEudrBalance(std::string_view warehouse_id, std::string_view client_id,
                                                          bool shared);

 private:
  store::SourceStore& sources_;
  store::DestinationStore& destinations_;
};

}  // namespace vd::app
