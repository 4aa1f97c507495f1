#pragma once

// What peers pull about a logyard's and a warehouse's clients, and the
// licence and permit sync from peers. Builder failures are logged and
// answered 400 "Bad request", as is a missing federation identity.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/peer_client_exports.hpp"
#include "domain/sources.hpp"
#include "domain/warehouses.hpp"

namespace vd::store {
class AdministrationStore;
class ClientStore;
class ContractsStore;
class DepartmentStore;
class DestinationStore;
class FederationStore;
class SettingsStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class FederationPull;

class PeerClientExports {
 public:
  PeerClientExports(store::FederationStore& federation, store::SettingsStore& settings, store::SourceStore& sources,
                    store::ContractsStore& contracts, store::DepartmentStore& departments,
                    store::AdministrationStore& administration, store::DestinationStore& destinations,
                    store::ClientStore& clients, FederationPull& peers);
  PeerClientExports(const PeerClientExports&) = delete;
  PeerClientExports& operator=(const PeerClientExports&) = delete;

  // Unix seconds in place of the database's time, read once by the
  // assortments build for the answer's cursor and the contract test.
  using SecondsClock = std::function<std::int64_t()>;

  // The data behind a logyard's deliverable assortments for `since` (<= 0:
  // the full sets): the source's specifications (every source's for an empty
  // source id), harvests (none for an empty source id), permits, licences,
  // certificate links and EUDR codes (empty for an empty source id), the
  // logyard's forwards (every logyard's for an empty id), all published
  // contracts of the client with the lines of those in force now, the
  // departments with the company's row, and the master data. The cursor
  // handed out is the build's first clock reading less one second, held
  // below the oldest write still in flight (as in the map data).
  std::expected<domain::FederationAssortmentData, AppError> BuildFederationAssortmentData(
      std::string_view logyard_source_id, std::string_view logyard_id, std::string_view client_id, std::int64_t since,
      const SecondsClock& clock = {});
  // The published client links of a shared destination (deleted ones too),
  // the published clients they name (but the company's retracted row while
  // the map data hands the company out live), and the certificates of both
  // for `since`; nullopt for a destination that is not shared (the peer's
  // cursor then stays). An unknown destination fails the build.
  std::expected<std::optional<domain::FederationDestinationClientsData>, AppError>
  BuildFederationDestinationClientsData(std::string_view destination_id, std::int64_t since);
  // The live incoming invoices of the warehouse client and their EUDR codes.
  std::expected<domain::WarehouseInvoicesAnswer, AppError> BuildFederationWarehouseInvoicesData(
      std::string_view warehouse_id, std::string_view client_id);
  // The live lines of a warehouse invoice, each stamped with the company's id
  // and name. Failures: logged ("Error getting assortment:" for the lines),
  // 400 "Bad request".
  std::expected<domain::WarehouseAssortmentAnswer, AppError> GetFederationWarehouseAssortment(
      std::string_view invoice_id);

  // The partner's logyard whose permits and licences a sync refreshes, or
  // nullopt for a logyard that is not a partner's. Errors: 400 "Bad request"
  // (the federation identity cannot be read or there is none), 404 "Logyard
  // not found" (the partner test or the mirror row fails).
  std::expected<std::optional<domain::SourceLogyard>, AppError> PartnerLogyardToSync(std::string_view logyard_id);
  // Stores a peer's permits, then its licences, under its federation id and
  // name, as one transaction; the first failure ends it and nothing is stored.
  std::expected<void, std::string> SyncFederationLicensesAndPermits(const std::vector<domain::SourcePermit>& permits,
                                                                    const std::vector<domain::SourceLicense>& licenses,
                                                                    std::string_view federation_id,
                                                                    std::string_view federation_name);

  // Pulls `endpoint` (an assortments text) from every peer and stores each
  // answer's permits and licences under the answer's federation id and name.
  // The cursors are kept apart from those of the assortment screens, which
  // pull the same text and store every list. After a failed answer no later
  // one is stored. Errors: the peers cannot be listed, an answer does not
  // decode ("failed to parse response data: ..."), or its rows cannot be
  // stored.
  std::expected<void, std::string> syncLicensesAndPermitsFromFederation(std::string_view endpoint);

  // Refreshes the permits and licences of a partner's logyard from the peers
  // (the assortments text of the logyard and `client_id`); an own or unknown
  // logyard asks no peer. Errors: PartnerLogyardToSync's, 500 "Failed to sync
  // licenses/permits" (the sync's error logged).
  std::expected<void, AppError> SyncLogyardLicensesAndPermits(std::string_view logyard_id, std::string_view client_id);
  // The same for a warehouse client: the assortments text naming no source
  // and no logyard. Error: 500 "Failed to sync licenses/permits" (logged).
  std::expected<void, AppError> SyncWarehouseLicensesAndPermits(std::string_view client_id);

 private:
  store::FederationStore& federation_;
  store::SettingsStore& settings_;
  store::SourceStore& sources_;
  store::ContractsStore& contracts_;
  store::DepartmentStore& departments_;
  store::AdministrationStore& administration_;
  store::DestinationStore& destinations_;
  store::ClientStore& clients_;
  FederationPull& peers_;
};

}  // namespace vd::app
