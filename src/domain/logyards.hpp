#pragma once

// The assortments allowed at a source (its specifications), the volumes
// forwarded to its logyards per specification, and the status label of a
// logyard.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "domain/sources.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

// One product attribute allowed at a source. `name` and `disabled_at` come
// from the attribute and are filled by the list reads only; the stamp only on
// rows read from `shared_source_specifications`.
struct SourceSpecification {
  std::string ID;
  std::string Name;
  std::string SourceID;
  std::string AttributeID;  // column attributes_id
  std::string Description;
  std::string FederationID;
  std::string FederationName;
  std::int64_t DisabledAt = 0;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using S = SourceSpecification;
    return vd::json::FieldList{
        json::field("id", &S::ID),
        json::field("name", &S::Name),
        json::field("source_id", &S::SourceID),
        json::field("attribute_id", &S::AttributeID),
        json::field("description", &S::Description),
        json::field("federation_id", &S::FederationID, json::omitEmpty),
        json::field("federation_name", &S::FederationName, json::omitEmpty),
        json::field("disabled_at", &S::DisabledAt),
        json::field("created_at", &S::CreatedAt),
        json::field("updated_at", &S::UpdatedAt),
        json::field("deleted_at", &S::DeletedAt),
    };
  }
};

// One entry of volume (cubic metres, any sign) forwarded to a logyard for a
// specification. Entries are never edited. `full_name` and `created_by_name`
// are filled by the list reads.
struct SourceForwards {
  std::string ID;
  std::string FullName;
  std::string LogyardID;
  std::string SpecificationID;
  double Amount = 0;
  std::string CreatedBy;
  std::string CreatedByName;
  std::string FederationID;
  std::string FederationName;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  std::int64_t DeletedAt = 0;

  static constexpr auto fields() {
    using F = SourceForwards;
    return vd::json::FieldList{
        json::field("id", &F::ID),
        json::field("full_name", &F::FullName),
        json::field("logyard_id", &F::LogyardID),
        json::field("specification_id", &F::SpecificationID),
        json::field("amount", &F::Amount),
        json::field("created_by", &F::CreatedBy),
        json::field("created_by_name", &F::CreatedByName),
        json::field("federation_id", &F::FederationID, json::omitEmpty),
        json::field("federation_name", &F::FederationName, json::omitEmpty),
        json::field("created_at", &F::CreatedAt),
        json::field("updated_at", &F::UpdatedAt),
        json::field("deleted_at", &F::DeletedAt),
    };
  }
};

// The label of the first status flag set, tried in the order: branch
// forwarding complete, export complete, inaccessible, tails, forwarding
// complete, preparation; empty when none is set.
std::string_view GetSourceLogyardStatus(const SourceLogyard& logyard);

}  // namespace vd::domain
