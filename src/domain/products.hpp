#pragma once

// Timber products (`timbers`), their product groups, and product attributes
// (`timber_attributes`): the assortment templates that sources, contracts,
// cargo and balances name by their display name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

struct Product {
  std::string ID;
  std::string Code;
  std::string Description;
  std::int64_t GroupID = 0;
  std::string PapinetCode;
  std::string PapinetName;
  std::optional<std::vector<std::string>> PapinetAltCodes;  // null when never given
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &Product::ID),
        json::field("code", &Product::Code),
        json::field("description", &Product::Description),
        json::field("group_id", &Product::GroupID),
        json::field("papinet_code", &Product::PapinetCode),
        json::field("papinet_name", &Product::PapinetName),
        json::field("papinet_alt_codes", &Product::PapinetAltCodes),
        json::field("federation_id", &Product::FederationID, json::omitEmpty),
        json::field("federation_name", &Product::FederationName, json::omitEmpty),
        json::field("created_at", &Product::CreatedAt),
        json::field("updated_at", &Product::UpdatedAt),
        json::field("deleted_at", &Product::DeletedAt),
    };
  }
};

struct ProductGroup {
  std::int64_t ID = 0;
  std::string Name;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &ProductGroup::ID),
        json::field("name", &ProductGroup::Name),
    };
  }
};

// The built-in product groups; they are not stored.
inline const std::vector<ProductGroup>& Groups() {
  static const std::vector<ProductGroup> groups{{1, "koksne"}};
  return groups;
}

struct ProductAttribute {
  std::string ID;
  std::string ProductID;  // stored as `timber_id`
  std::string FullName;   // built on reading, never stored
  std::string TimberProperties;
  std::int64_t Length = 0;
  std::int64_t MinDiameter = 0;
  std::int64_t MaxDiameter = 0;
  std::string Code;
  std::int64_t DisabledAt = 0;
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;
  std::int64_t GroupID = 0;  // the product's group, never stored

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("id", &ProductAttribute::ID),
        json::field("product_id", &ProductAttribute::ProductID),
        json::field("full_name", &ProductAttribute::FullName),
        json::field("timber_properties", &ProductAttribute::TimberProperties),
        json::field("length", &ProductAttribute::Length),
        json::field("min_diameter", &ProductAttribute::MinDiameter),
        json::field("max_diameter", &ProductAttribute::MaxDiameter),
        json::field("code", &ProductAttribute::Code),
        json::field("disabled_at", &ProductAttribute::DisabledAt),
        json::field("federation_id", &ProductAttribute::FederationID, json::omitEmpty),
        json::field("federation_name", &ProductAttribute::FederationName, json::omitEmpty),
        json::field("created_at", &ProductAttribute::CreatedAt),
        json::field("updated_at", &ProductAttribute::UpdatedAt),
        json::field("deleted_at", &ProductAttribute::DeletedAt),
        json::field("group_id", &ProductAttribute::GroupID),
    };
  }
};

// The `timber_properties` value that makes an attribute an assortment given by its length.
inline constexpr std::string_view kTimberPropertiesByLength = "ievadīt garumu";

// The display name of a product attribute (and of everything named after
// one, such as a source specification), from its product's code and
// description:
//   by length:     "A (B), 300 cm (14 - 40)"
//   otherwise:     "A (B), C, (14 - 40)"      (C the properties text)
// With `mark_disabled` and a disabled attribute (disabled_at above 0) the
// name is prefixed "(deaktivizēts) ".
std::string AttributeDisplayName(std::string_view product_code, std::string_view product_description,
                                 std::string_view timber_properties, std::int64_t length, std::int64_t min_diameter,
                                 std::int64_t max_diameter, std::int64_t disabled_at, bool mark_disabled);

inline std::string AttributeDisplayName(std::string_view product_code, std::string_view product_description,
                                        const ProductAttribute& a, bool mark_disabled) {
  return AttributeDisplayName(product_code, product_description, a.TimberProperties, a.Length, a.MinDiameter,
                              a.MaxDiameter, a.DisabledAt, mark_disabled);
}

// The papiNet alternative codes of a product as stored: a JSON list of texts;
// anything else reads as none.
std::vector<std::string> ReadPapinetAltCodes(const std::string& stored);

}  // namespace vd::domain
