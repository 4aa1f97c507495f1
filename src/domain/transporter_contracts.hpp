#pragma once

// A carrier's contracts for periods of time, and the contract lines naming
// the rate versions agreed with the carrier. Contracts of one carrier never
// overlap, so at any moment a carrier has at most one current contract.

#include <cstdint>
#include <string>
#include <tuple>

#include "domain/rates.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

struct TransporterContract {
  std::string ID;
  std::string ClientID;
  std::string ContractNr;
  std::int64_t DateFrom = 0;  // first second of the contract
  std::int64_t DateTo = 0;    // last second of the contract
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = TransporterContract;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("client_id", &R::ClientID),
        json::field("contract_nr", &R::ContractNr),
        json::field("date_from", &R::DateFrom),
        json::field("date_to", &R::DateTo),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

struct TransporterContractDetails {
  std::string ID;
  std::string ContractID;
  std::string RateID;
  Rate RateRecord;  // filled from RateID for answers; never stored
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = TransporterContractDetails;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("contract_id", &R::ContractID),
        json::field("rate_id", &R::RateID),
        json::field("rate", &R::RateRecord),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

}  // namespace vd::domain
