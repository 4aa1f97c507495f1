/*
 * Holds the partner record and the mapping between partner type words and their stored numbers.
 * The record's fields() ties each member to its JSON key, so that list, not the member names,
 * decides what is read and written. The type numbers are tied to the word list by position alone,
 * which is why the constants and the array have to change together.
 */
#pragma once

// A business partner (client), as kept in `clients` and mirrored in `shared_clients`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// Partner types a client plays, stored as numbers; `type` queries and the
// company's partner roles name them by words.
inline constexpr int kPartnerForestry = 1;
inline constexpr int kPartnerTransporters = 2;
inline constexpr int kPartnerSuppliers = 3;
inline constexpr int kPartnerConsumers = 4;

// The order matters: a word's index plus 1 is its number, so "suppliers" at index 2 gives 3, the
// value of kPartnerSuppliers. Inserting or moving a word would change the meaning of numbers
// already stored; a new one belongs at the end.
inline constexpr std::array<std::string_view, 4> kPartnerTypeWords{"forestry", "transporters", "suppliers",
                                                                   "consumers"};

// The number of a partner type word, or nullopt for any other text.
constexpr std::optional<int> PartnerTypeFromWord(std::string_view word) {
  // The match is exact, letter case included: "consumers" gives 4, while "Consumers" or an empty
  // text gives nullopt.
  for (std::size_t i = 0; i < kPartnerTypeWords.size(); ++i)
    if (kPartnerTypeWords[i] == word) return static_cast<int>(i) + 1;
  return std::nullopt;
}

struct Client {
  std::string ID;
  // An unset list and an empty one are different states, so check for a value before reading the
  // numbers.
  std::optional<std::vector<int>> PartnerType;  // null when not filled
  std::string CompanyType;
  std::string Name;
  std::string Vat;
  std::string Line1;
  std::string Line2;
  std::string City;
  std::string ZipCode;
  std::string State;
  std::string Country;
  std::string Phone;
  std::string Email;
  std::string Bank_ID;
  std::string Account;
  std::string RegistartionNr;
  bool Einvoice = false;
  std::string Global_ID;
  std::vector<std::string> CertTypesNames;
  bool Shared = false;
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    // Keys do not always follow the member names: RegistartionNr is reg_no and CertTypesNames is
    // cert_type_names. A member can be renamed freely, but changing a key changes the JSON.
    return vd::json::FieldList{
        json::field("id", &Client::ID),
        json::field("partner_type", &Client::PartnerType),
        json::field("company_type", &Client::CompanyType),
        json::field("name", &Client::Name),
        json::field("vat", &Client::Vat),
        json::field("line1", &Client::Line1),
        json::field("line2", &Client::Line2),
        json::field("city", &Client::City),
        json::field("zip_code", &Client::ZipCode),
        json::field("state", &Client::State),
        json::field("country", &Client::Country),
        json::field("phone", &Client::Phone),
        json::field("email", &Client::Email),
        json::field("bank_id", &Client::Bank_ID),
        json::field("account", &Client::Account),
        json::field("reg_no", &Client::RegistartionNr),
        json::field("e_invoice", &Client::Einvoice),
        json::field("global_id", &Client::Global_ID),
        json::field("cert_type_names", &Client::CertTypesNames, json::omitEmpty),
        json::field("shared", &Client::Shared),
        json::field("federation_id", &Client::FederationID, json::omitEmpty),
        json::field("federation_name", &Client::FederationName, json::omitEmpty),
        json::field("created_at", &Client::CreatedAt),
        json::field("updated_at", &Client::UpdatedAt),
        json::field("deleted_at", &Client::DeletedAt),
    };
  }
};

}  // namespace vd::domain
