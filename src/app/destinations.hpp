#pragma once

// Destinations, their clients and the clients' certificates, and the short
// names of federation servers (app/destinations.cpp, app/short_names.cpp).

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/certificates.hpp"
#include "domain/clients.hpp"
#include "domain/consumer_contracts.hpp"
#include "domain/destinations.hpp"
#include "domain/user.hpp"

namespace vd::store {
class AdministrationStore;
class ClientStore;
class ContractsStore;
class DepartmentStore;
class DestinationStore;
class FederationStore;
}  // namespace vd::store

namespace vd::app {

class Clients;
class FederationPull;
class Settings;
class Sources;

class Destinations {
 public:
  Destinations(store::DestinationStore& destinations, store::DepartmentStore& departments,
               store::ContractsStore& contracts, store::FederationStore& federation, store::ClientStore& clients_store,
               store::AdministrationStore& administration, Settings& settings, Sources& sources, Clients& clients,
               FederationPull& peers);
  Destinations(const Destinations&) = delete;
  Destinations& operator=(const Destinations&) = delete;

  // Stores a new destination; a shared one also as this server's copy under
  // the home federation. Errors: 400 "Bad request" (company details, no or
  // unreadable federation identity for a shared place, the store's failure).
  std::expected<domain::Destination, AppError> CreateDestination(const domain::Destination& d);
  // Rewrites the own destination named by `d.ID` and, in the same
  // transaction, publishes or withdraws its clients when the shared flag
  // changes. Errors: as CreateDestination, 500 "Error fetching destination
  // details" (no live own place: nothing is written), 500 "Error deleting
  // shared destination clients" (the publication; nothing is written).
  std::expected<domain::Destination, AppError> UpdateDestination(const domain::Destination& d);
  // Error: 400 with the store's text (the refusal while anything names it).
  std::expected<void, AppError> DeleteDestination(std::string_view id);
  std::expected<std::vector<domain::Destination>, AppError> GetDestinations();
  // An own destination when `source` is "local", else a row of the mirror,
  // with its federation short name (a failure of that is only logged).
  // Error: 400 with the store's text.
  std::expected<domain::Destination, AppError> GetDestination(std::string_view id, std::string_view source);
  std::expected<std::vector<domain::Destination>, AppError> GetDestinationsOfClient(std::string_view client_id);

  // Attaches the client and answers it (the company's entry for the company's
  // id). Errors: 400 "Bad request" (no own destination, no identity for a
  // shared one, the pair attached already, the client unreadable: the row
  // then stays).
  std::expected<domain::Client, AppError> AddDestinationClient(std::string_view destination_id,
                                                               std::string_view client_id);
  // Error: 400 with the store's text.
  std::expected<void, AppError> DeleteDestinationClient(std::string_view destination_id, std::string_view client_id);
  // Error: 400 "Bad request".
  std::expected<void, AppError> UpdateWarehouse(const domain::DestinationClient& c);
  // Error: 400 "Bad Request".
  std::expected<void, AppError> UpdateDestinationCertificates(const std::vector<domain::Certificate>& certificates,
                                                              std::string_view destination_client_id);
  // One destination client with its certificates, from the mirror when `type`
  // is "federation". Own warehouse rows are shown only to a system_admin, a
  // user without departments or one of the row's department. Errors: 400 "Bad
  // request", 500 "Failed to get user departments", 403 (the department).
  std::expected<domain::DestinationClient, AppError> GetDestinationClient(const domain::User& user,
                                                                          std::string_view destination_id,
                                                                          std::string_view client_id,
                                                                          std::string_view type);
  // Error: 400 "Bad request".
  std::expected<std::vector<domain::ConsumerContract>, AppError> GetDestinationClientContracts(
      std::string_view destination_id, std::string_view client_id);

  // This server's clients of the destination, the company's entry (with its
  // e-invoice flag and global id) for each attachment of the company. Error:
  // 400 "Bad request".
  std::expected<std::vector<domain::Client>, AppError> GetOwnDestinationClients(std::string_view destination_id);
  // `own` followed by the partners' clients of the destination (from the
  // mirrors) whose id is not listed yet; none at all is no list (JSON null).
  // Error: 400 "Bad request".
  std::expected<std::optional<std::vector<domain::Client>>, AppError> WithPartnerDestinationClients(
      std::string_view destination_id, std::vector<domain::Client> own);
  // Stores one peer's answer for the clients of a destination as one
  // transaction: each of the four upserts logs its failure and is left out,
  // the others go on. Error: the first failure's text (the peer's cursor then
  // stays).
  std::expected<void, std::string> StoreDestinationClientsAnswer(domain::DestinationClientsAnswer& answer);
  // Pulls every peer's rows for the clients of the destination into the
  // mirrors (the destination id percent-encoded in the endpoint). Errors: 400
  // "Bad request" (the peers cannot be read), 500 "Failed to parse response
  // data" (an answer that does not decode; what other answers stored stays).
  std::expected<void, AppError> pullDestinationClients(std::string_view destination_id);
  // GetOwnDestinationClients, then pullDestinationClients, then
  // WithPartnerDestinationClients over the own clients; the first failure
  // ends it with its error.
  std::expected<std::optional<std::vector<domain::Client>>, AppError> GetDestinationClientsWithPeers(
      std::string_view destination_id);

  // The warehouse rows of an own destination (true in `own`), else of a
  // mirrored one; no row is no list (JSON null). Errors: 400 "Bad request" (no
  // such destination anywhere, a failed read).
  std::expected<std::optional<std::vector<domain::DestinationClient>>, AppError> GetWarehouseClientList(
      std::string_view destination_id, bool& own);
  // Reads only the mirror (after the caller's pull).
  std::expected<std::optional<std::vector<domain::DestinationClient>>, AppError> GetSharedWarehouseClientList(
      std::string_view destination_id);
  // GetWarehouseClientList; for a destination that is not this server's own,
  // pullDestinationClients and then GetSharedWarehouseClientList. The first
  // failure ends it with its error.
  std::expected<std::optional<std::vector<domain::DestinationClient>>, AppError> GetWarehouseClientListWithPeers(
      std::string_view destination_id);
  // Error: 500 "failed to get warehouse destination ids".
  std::expected<std::vector<std::string>, AppError> GetWarehouseDestinationIDs();

  // Peer federation id -> short name (the stored one, else one made from the
  // peer's name). Error: the failed read.
  std::expected<std::map<std::string, std::string, std::less<>>, AppError> FederationShortNames();
  // The short name of a record of that federation: none without an id, else
  // the map's, else one made from the record's federation name.
  static std::string federationShortName(const std::map<std::string, std::string, std::less<>>& names,
                                         std::string_view federation_id, std::string_view federation_name);
  // Fills the destination's short name; nullptr is nothing to do.
  std::expected<void, AppError> EnrichDestinationWithFederationShortName(domain::Destination* destination);

 private:
  store::DestinationStore& destinations_;
  store::DepartmentStore& departments_;
  store::ContractsStore& contracts_;
  store::FederationStore& federation_;
  store::ClientStore& clients_store_;
  store::AdministrationStore& administration_;
  Settings& settings_;
  Sources& sources_;
  Clients& clients_;
  FederationPull& peers_;
};

}  // namespace vd::app
