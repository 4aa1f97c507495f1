#pragma once

// The peer server list: refresh from the peers' federation details, one row
// by federation id, and the administrators' short names.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/federation.hpp"

namespace vd::store {
class AdministrationStore;
class FederationStore;
}  // namespace vd::store

namespace vd::app {

class FederationPull;
struct FederationResponse;

class FederationServers {
 public:
  FederationServers(store::AdministrationStore& administration, store::FederationStore& federation,
                    FederationPull& peers);
  FederationServers(const FederationServers&) = delete;
  FederationServers& operator=(const FederationServers&) = delete;

  // Refreshes `federations` from every live peer's federation details (the
  // online flag of each peer row, then the records) and answers all rows.
  // Each failure is logged. Errors: 400 "Bad request" (the peers or this
  // server's token cannot be read), 400 "Neizdevās nomainīt statusu" (a
  // status), 400 with the store's text (the records, the rows).
  std::expected<std::vector<domain::FederationServerInfo>, AppError> RefreshFederationServers();

  // The row of a peer federation id. Error: 400 with the store's text (logged).
  std::expected<domain::FederationServerInfo, AppError> GetFederationServerByID(std::string_view federation_id);

  // Stores StoredFederationShortName(short_name) on the rows of the peer's
  // federation id. Error: 400 with the store's text (logged).
  std::expected<void, AppError> UpdateFederationShortName(std::string_view federation_id, std::string_view short_name);

  // The records a refresh stores from the peers' federation-details answers:
  // one per answer that is a JSON object, under the answering peer's own row;
  // an answer claiming `own_federation_id` is logged and left out.
  static std::vector<domain::FederationServerInfo> federationServerRecords(
      const std::vector<FederationResponse>& results, std::string_view own_federation_id);

 private:
  store::AdministrationStore& administration_;
  store::FederationStore& federation_;
  FederationPull& peers_;
};

}  // namespace vd::app
