/*
 * Holds one company record as plain values and describes its JSON form once, in a static list
 * pairing each key with a pointer to its member.
 */
#pragma once

// The own company's details: the single row of `company`.

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/json/fields.hpp"

namespace vd::domain {

struct Company {
  std::string ID;
  std::string Name;
  std::string Vat;
  std::string Line1;
  std::string Line2;
  std::string City;
  std::string ZipCode;
  std::string State;  // stored in the column `county`
  std::string Country;
  std::string Bank_ID;
  std::string Account;
  // Given a starting value, like the two times below, because a default-initialised bool or
  // integer would be indeterminate; the strings start empty by themselves.
  bool Einvoice = false;
  std::string Global_ID;
  std::string Phone;
  std::string Email;
  // Never stored: filled only by the federation details answer for a peer.
  std::string FederationID;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;

  // Keys are spelt apart from the member names (`Vat` is "vat_nr"), so renaming a member keeps the
  // JSON while changing a key alters it. A new member needs its own entry here. Only
  // "federation_id" carries omitEmpty.
  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &Company::ID),
        json::field("name", &Company::Name),
        json::field("vat_nr", &Company::Vat),
        json::field("line1", &Company::Line1),
        json::field("line2", &Company::Line2),
        json::field("city", &Company::City),
        json::field("zip_code", &Company::ZipCode),
        json::field("state", &Company::State),
        json::field("country", &Company::Country),
        json::field("bank_id", &Company::Bank_ID),
        json::field("account", &Company::Account),
        json::field("e_invoice", &Company::Einvoice),
        json::field("global_id", &Company::Global_ID),
        json::field("phone", &Company::Phone),
        json::field("email", &Company::Email),
        json::field("federation_id", &Company::FederationID, json::omitEmpty),
        json::field("created_at", &Company::CreatedAt),
        json::field("updated_at", &Company::UpdatedAt),
    };
  }
};

}  // namespace vd::domain
