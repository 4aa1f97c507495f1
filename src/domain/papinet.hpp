#pragma once

// The parties of one cargo's papiNet documents, as the party resolution
// leaves them.

#include <string>

#include "domain/clients.hpp"
#include "domain/company.hpp"
#include "domain/destinations.hpp"
#include "domain/routes.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

struct PapinetParties {
  Company company;
  std::string own_federation_id;  // this server's federation identity
  Client own_org;                 // KPDC organisation of the own company: ID, Global_ID
  bool local = false;             // the destination is one of this server's own
  Destination destination;
  Client peer_org;      // only for a peer's destination; RegistartionNr is the peer's VAT number
  Client customer;      // Global_ID replaced by its KPDC organisation's
  Client customer_org;  // ID, Global_ID
  bool self_shipment = false;
  std::string supplier_party;  // global id of the owner of the cargo's origin
  std::string sender_org_id;   // supplier side of the matrix look-up
};

// The one key read of a peer's `federation_info`.
struct FederationInfoVat {
  std::string VatNr;

  static constexpr auto fields() { return vd::json::FieldList{json::field("vat_nr", &FederationInfoVat::VatNr)}; }
};

}  // namespace vd::domain
