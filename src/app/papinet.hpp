#pragma once

// papiNet documents of a cargo: the parties and the contract matrix
// (app/papinet_parties.cpp), the owner of the cargo's origin and the
// ShipmentStatus with its sending (app/shipment_status.cpp). A step that
// fails gives its error with the answer it has of its own, if any; the
// caller hands both up.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/clients.hpp"
#include "domain/papinet.hpp"
#include "domain/routes.hpp"

namespace vd::store {
class AdministrationStore;
class ClientStore;
class DestinationStore;
class FederationStore;
class ProductStore;
class RouteStore;
class SettingsStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class FederationPull;
class Kpdc;

// A papiNet document step that failed: why (handed up, and logged by the
// caller), and the answer of the step that failed when it has one of its own.
struct DocumentError {
  std::string cause;
  std::optional<AppError> answer;
};

// The answers of a failed document endpoint, in order: the first sets the
// status, and each adds its text as one more line of the body.
using DocumentAnswers = std::vector<AppError>;

// The refusal of a cargo whose customer has no KPDC global id.
inline constexpr std::string_view kNoGlobalID = "klientam nav pievienots global id";

// Answers 400 "Bad request" and gives `cause` as the step's error.
std::unexpected<DocumentError> papinetBadRequest(std::string cause);
// The same, with `cause` logged first (after `label`, when one is given).
std::unexpected<DocumentError> papinetBadRequest(std::string_view label, std::string cause);
// Answers 400 with `text` itself and gives it as the step's error.
std::unexpected<DocumentError> papinetRefused(std::string text);

class Papinet {
 public:
  Papinet(store::SettingsStore& settings, store::FederationStore& federation,
          store::AdministrationStore& administration, store::DestinationStore& destinations,
          store::ClientStore& clients, store::SourceStore& sources, store::ProductStore& products,
          store::RouteStore& routes, Kpdc& kpdc, FederationPull& peers);
  Papinet(const Papinet&) = delete;
  Papinet& operator=(const Papinet&) = delete;

  // The own company, this server's federation id and the own KPDC
  // organisation. Answers 400 "Bad request"; error "failed to get company
  // details: %v" for an unreadable company.
  std::expected<void, DocumentError> resolveOwnParties(domain::PapinetParties& p);
  // The destination, own or a peer's copy (`local`), and for a peer's the
  // peer's KPDC organisation by the VAT number of its `federation_info`.
  std::expected<void, DocumentError> resolveDestination(const domain::RouteCargo& cargo, domain::PapinetParties& p);
  // The KPDC organisation of the peer with this federation id, its VAT number
  // as `RegistartionNr`. Answers 400 with the look-up's text, 500 "Invalid
  // federation info format", 400 "Bad request"; with `plain_reply` every
  // failure answers 400 "Bad request".
  std::expected<domain::Client, DocumentError> peerOrganisation(std::string_view federation_id,
                                                                bool plain_reply = false);
  // The customer by the cargo's consumer, its KPDC organisation and the
  // self-shipment flag; `test_global_id` refuses a client without a stored
  // global id (400 "klientam nav pievienots global id").
  std::expected<void, DocumentError> resolveCustomer(const domain::RouteCargo& cargo, domain::PapinetParties& p,
                                                     bool test_global_id);
  // One papiNet code group per cargo line: the product's code, then its
  // alternative codes. Answers 400 "Bad request".
  std::expected<std::vector<std::vector<std::string>>, DocumentError> assortmentCodeGroups(
      const domain::RouteCargo& cargo, bool local);
  // The contract matrix, at the KPDC service for an own destination, else
  // from the peer that owns the destination. Every failure is an error; no
  // fitting matrix answers 400 "no matching matrix found for the given
  // criteria" with the error "matrica nav atrasta".
  std::expected<std::string, DocumentError> contractMatrix(const domain::PapinetParties& p,
                                                           const std::vector<std::vector<std::string>>& groups);

  // Builds the cargo's ShipmentStatus with `status` as its event status,
  // sends it and keeps ("Original") or clears ("Cancelled") the returned id as
  // the feedback's `pf_id`. Runs under the cargo's document lock. An
  // "Original" for a cargo whose feedback holds a `pf_id` is refused before
  // anything is sent.
  std::expected<void, DocumentError> generateShipmentStatus(std::string_view status, std::string_view req_destination,
                                                            std::string_view route_cargo_id);
  // The ShipmentStatus endpoint: generateShipmentStatus, whose failure is
  // logged and answered by the failed step's answer (if any) followed by
  // 400 "Bad request".
  std::expected<void, DocumentAnswers> SendShipmentStatus(std::string_view status, std::string_view req_destination,
                                                          std::string_view route_cargo_id);

  // The owner of the cargo's origin (logyard's source or warehouse) as a
  // global id; empty for a cargo with neither. An origin of another federation
  // at an own destination takes its owner's KPDC organisation by the
  // `federation_info` of that federation (400 "Bad request" when it fails).
  std::expected<std::string, DocumentError> originParty(const domain::RouteCargo& cargo,
                                                        const domain::PapinetParties& p);
  // The KPDC global id of the owner of an origin whose source or warehouse
  // belongs to the given federation.
  std::expected<std::string, DocumentError> originOwner(const domain::PapinetParties& p,
                                                        std::string_view federation_id);

 private:
  store::SettingsStore& settings_;
  store::FederationStore& federation_;
  store::AdministrationStore& administration_;
  store::DestinationStore& destinations_;
  store::ClientStore& clients_;
  store::SourceStore& sources_;
  store::ProductStore& products_;
  store::RouteStore& routes_;
  Kpdc& kpdc_;
  FederationPull& peers_;
};

}  // namespace vd::app
