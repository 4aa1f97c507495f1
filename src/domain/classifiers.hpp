#pragma once

// Small classifiers that other records name by id: the legal forms of
// companies, banks, and the payment methods of felling sites. Forms and
// banks of peer servers are kept beside the own ones as copies stamped with
// the peer's federation id and name.

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/json/fields.hpp"

namespace vd::domain {

struct CompanyForm {
  std::string ID;
  std::string Name;
  std::string FederationID;  // peer copies only
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = CompanyForm;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("name", &R::Name),
        json::field("federation_id", &R::FederationID, json::omitEmpty),
        json::field("federation_name", &R::FederationName, json::omitEmpty),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

struct Bank {
  std::string ID;
  std::string Name;
  std::string Code;
  bool Shared = false;       // never stored; false in every answer
  std::string FederationID;  // peer copies only
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = Bank;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("name", &R::Name),
        json::field("code", &R::Code),
        json::field("shared", &R::Shared),
        json::field("federation_id", &R::FederationID, json::omitEmpty),
        json::field("federation_name", &R::FederationName, json::omitEmpty),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

// A payment method of felling sites.
struct SourcePayment {
  std::string ID;
  std::string Name;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using R = SourcePayment;
    return vd::json::FieldList{
        json::field("id", &R::ID),
        json::field("name", &R::Name),
        json::field("created_at", &R::CreatedAt),
        json::field("updated_at", &R::UpdatedAt),
        json::field("deleted_at", &R::DeletedAt),
    };
  }
};

}  // namespace vd::domain
