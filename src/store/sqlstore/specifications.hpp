/*
 * Declares the reads and writes of specifications and forwards as free functions over a pool they
 * only borrow, with two helpers for naming what is read. NameParts holds the columns a display
 * name needs and hands them to the domain's naming function; namedAll turns a whole read of rows
 * into records through each row's `named()`. Errors travel in store::Result, so a caller tests the
 * result before using its value.
 */
#pragma once

// The specification and forward statements of the source repository
// (sourceRepository calls them; store/source_store.hpp says what each does).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/federation.hpp"
#include "domain/logyards.hpp"
#include "domain/products.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::specifications {

// The columns a display name is made of: the attribute's, then its product's
// (timber_properties, length, min_diameter, max_diameter, disabled_at, then
// the product's code and description). Rows that name a specification
// append them to their own columns.
struct NameParts {
  std::string timber_properties;
  // The zeros matter: without them a default-made object would hold indeterminate numbers, while
  // the strings start empty by themselves.
  std::int64_t length = 0, min_diameter = 0, max_diameter = 0, disabled_at = 0;
  std::string product_code, product_description;

  static constexpr auto fields() {
    using N = NameParts;
    // Each column name is tied to its member by pointer, so a member can be renamed without
    // changing the column name. A new name part needs a member, an entry here and an argument in
    // displayName.
    return vd::json::FieldList{
        json::field("timber_properties", &N::timber_properties),
        json::field("length", &N::length),
        json::field("min_diameter", &N::min_diameter),
        json::field("max_diameter", &N::max_diameter),
        json::field("disabled_at", &N::disabled_at),
        json::field("product_code", &N::product_code),
        json::field("product_description", &N::product_description),
    };
  }

  // The display name, a disabled attribute's marked when `mark_disabled`.
  std::string displayName(bool mark_disabled = true) const {
    // The product's code and description go first here, though the members list them last.
    // Neighbouring arguments share a type, so swapping two, say min_diameter and max_diameter,
    // would still compile and give a wrong name.
    return domain::AttributeDisplayName(product_code, product_description, timber_properties, length, min_diameter,
                                        max_diameter, disabled_at, mark_disabled);
  }
};

// The records of rows that carry the parts of their name (each row type's
// `named()` makes the record), or the read's error.
template <class Row, class Record = decltype(std::declval<Row>().named())>
store::Result<std::vector<Record>> namedAll(store::Result<std::vector<Row>>&& rows) {
  // A failed read passes its error on unchanged and converts nothing; a read of no rows is a
  // success and gives an empty vector.
  if (!rows) return std::unexpected(rows.error());
  std::vector<Record> out;
  out.reserve(rows->size());
  // Records keep the order of the rows, one for each: three rows give three records. The move lets
  // `named()` take the row's strings instead of copying them, so the rows must not be used
  // afterwards; that is why the parameter is an rvalue reference.
  for (Row& row : *rows) out.push_back(std::move(row).named());
  return out;
}

store::Result<domain::SourceSpecification> AddSourceSpecification(mysql::Pool& db, std::string_view source_id,
                                                                  std::string_view attribute_id,
                                                                  std::string_view description,
                                                                  const std::optional<domain::Federation>& home);
store::Result<std::vector<domain::SourceSpecification>> GetSourceSpecifications(mysql::Pool& db,
                                                                                std::string_view source_id);
store::Result<std::vector<domain::SourceSpecification>> GetFederationSourceSpecifications(mysql::Pool& db,
                                                                                          std::string_view source_id);
// `mirror` is a plain bool that the caller must supply, as the id alone does not carry that
// choice.
store::Result<domain::SourceSpecification> GetSourceSpecificationByID(mysql::Pool& db, std::string_view id,
                                                                      bool mirror);
store::Result<std::vector<domain::SourceSpecification>> GetSpecifications(mysql::Pool& db, std::string_view id);
store::Result<std::vector<domain::SourceSpecification>> GetSharedSpecifications(mysql::Pool& db, std::string_view id);
// One `shared` flag covers the whole list of ids.
store::Result<std::vector<domain::SourceSpecification>> GetSpecificationsByIDs(mysql::Pool& db,
                                                                               const std::vector<std::string>& ids,
                                                                               bool shared);
store::Result<domain::SourceSpecification> UpdateSourceSpecification(
    mysql::Pool& db, const domain::SourceSpecification& spec, const std::optional<std::string>& own_federation_id);
// Success carries no value, so only the error side has anything to read.
store::Result<void> DeleteSourceSpecification(mysql::Pool& db, std::string_view id, std::string_view source_id,
                                              const std::optional<std::string>& own_federation_id);

store::Result<domain::SourceForwards> AddSourceForwards(mysql::Pool& db, std::string_view logyard_id,
                                                        std::string_view specification_id, std::string_view user_id,
                                                        double amount, const std::optional<domain::Federation>& home);
store::Result<std::vector<domain::SourceForwards>> GetSourceForwards(mysql::Pool& db, std::string_view logyard_id);
store::Result<std::vector<domain::SourceForwards>> GetFederationSourceForwards(mysql::Pool& db,
                                                                               std::string_view logyard_id);

}  // namespace vd::sqlstore::specifications
