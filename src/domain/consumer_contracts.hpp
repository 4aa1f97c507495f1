#pragma once

// Consumer contracts of buying clients and their lines: which timber
// specification may go to which destination, at what amount and price.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "domain/destinations.hpp"
#include "domain/products.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

struct ConsumerContract {
  std::string ID;
  std::string ClientID;
  std::string ContractNr;
  std::int64_t DateFrom = 0;
  std::int64_t DateTo = 0;
  std::string FederationID;    // set on mirror rows only
  std::string FederationName;  // likewise
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using C = ConsumerContract;
    return vd::json::FieldList{
        json::field("id", &C::ID),
        json::field("client_id", &C::ClientID),
        json::field("contract_nr", &C::ContractNr),
        json::field("date_from", &C::DateFrom),
        json::field("date_to", &C::DateTo),
        json::field("federation_id", &C::FederationID, json::omitEmpty),
        json::field("federation_name", &C::FederationName, json::omitEmpty),
        json::field("created_at", &C::CreatedAt),
        json::field("updated_at", &C::UpdatedAt),
        json::field("deleted_at", &C::DeletedAt),
    };
  }
};

// One line of a consumer contract. `Specification` and `Destination` are
// filled from their ids for answers and never stored.
struct ConsumerContractDetails {
  std::string ID;
  std::string ContractID;
  std::string SpecificationID;  // a product attribute
  ProductAttribute Specification;
  std::string DestinationID;
  domain::Destination Destination;
  double Amount = 0;
  double Price = 0;
  std::string FederationID;    // set on mirror rows only
  std::string FederationName;  // likewise
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using L = ConsumerContractDetails;
    return vd::json::FieldList{
        json::field("id", &L::ID),
        json::field("contract_id", &L::ContractID),
        json::field("specification_id", &L::SpecificationID),
        json::field("specification", &L::Specification),
        json::field("destination_id", &L::DestinationID),
        json::field("destination", &L::Destination),
        json::field("amount", &L::Amount),
        json::field("price", &L::Price),
        json::field("federation_id", &L::FederationID, json::omitEmpty),
        json::field("federation_name", &L::FederationName, json::omitEmpty),
        json::field("created_at", &L::CreatedAt),
        json::field("updated_at", &L::UpdatedAt),
        json::field("deleted_at", &L::DeletedAt),
    };
  }
};

// The destination id that stands for every live destination of the
// contract's client; a new line naming it becomes one line per destination.
inline constexpr std::string_view kAllClientDestinations = "BUG-Q1V5T5T8X4";

}  // namespace vd::domain
