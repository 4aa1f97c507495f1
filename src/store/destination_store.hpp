#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/destinations.hpp"
#include "store/result.hpp"

namespace vd::store {

class DestinationStore {
 public:
  virtual ~DestinationStore() = default;

  // ---- Reads of own destinations (`destinations`)

  // The live destination of that id with its JSON columns decoded. No live
  // row is the no-rows error; a column that does not decode is the
  // decoder's error. Failures are also logged.
  virtual Result<domain::Destination> GetDestinationByID(std::string_view id) = 0;
  // The distinct ids of the live destinations linked to the client by a
  // `destination_clients` row (live or not).
  virtual Result<std::vector<std::string>> GetDestinationsIDsByClientID(std::string_view client_id) = 0;
};

}  // namespace vd::store
