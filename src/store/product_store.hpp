#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/products.hpp"
#include "store/result.hpp"

namespace vd::store {

// Refusals and fixed failure texts of the deletes.
inline constexpr std::string_view kProductInUse = "produktu tips tiek izmantots citur un to nevar izdzēst";
inline constexpr std::string_view kProductAttributeInUse = "produkta veidne tiek izmantota citur un to nevar izdzēst";
inline constexpr std::string_view kProductBadRequest = "nepareiza pieprasījuma forma";

// Products (`timbers`) and product attributes (`timber_attributes`), with the
// peers' copies in `shared_timbers` and `shared_timber_attributes`. Lists are
// never null. Errors are the driver's unless said otherwise; a stored list of
// alternative codes that is not JSON fails the read with the decoder's error.
class ProductStore {
 public:
  virtual ~ProductStore() = default;

  // ---- Products

  // Stores the product under a new id with both times now; the answer has no
  // federation stamp.
  virtual Result<domain::Product> CreateProduct(const domain::Product& product) = 0;
  // The live products, or with `all` every row.
  virtual Result<std::vector<domain::Product>> GetProducts(bool all) = 0;
  // The product, live or deleted; none is the no-rows error.
  virtual Result<domain::Product> GetProductByID(std::string_view id) = 0;
  // A peer's copy of the product (the first of any federation, live or
  // deleted) with its stamp; none is the no-rows error.
  virtual Result<domain::Product> GetSharedProductByID(std::string_view id) = 0;
  // Rewrites the row of `product.ID` (live or not; an unknown id is no error)
  // with the given created_at (a created_at of 0 keeps the stored one) and
  // updated_at now; returns the record so.
  virtual Result<domain::Product> UpdateProduct(const domain::Product& product) = 0;
  // Soft-deletes the product and the peers' copies of that id in one
  // transaction; refused with kProductInUse while a live attribute names it.
  // Failed statements: kProductBadRequest, "... (shared_timbers)".
  virtual Result<void> DeleteProduct(std::string_view id) = 0;

  // ---- Product attributes (full_name is the display name of domain::AttributeDisplayName)

  // Stores an enabled attribute under a new id with both times now; no name, no group.
  virtual Result<domain::ProductAttribute> CreateProductAttribute(const domain::ProductAttribute& attribute) = 0;
  // The live attributes with a product row, enabled ones only unless
  // `with_disabled`; enabled before disabled, newest first; named with the
  // disabled marker and carrying the product's group.
  virtual Result<std::vector<domain::ProductAttribute>> GetProductAttributes(bool with_disabled) = 0;
  // The attribute in any state, named with the marker; none when unknown.
  virtual Result<std::optional<domain::ProductAttribute>> GetProductAttributeByID(std::string_view id) = 0;
  // A peer's attribute (the first of any federation) with its stamp, named
  // with the marker from the peer's product; none when unknown.
  virtual Result<std::optional<domain::ProductAttribute>> GetSharedProductAttributeByID(std::string_view id) = 0;
  // Each of the ids as one of the two reads above gives it (own, or the
  // peers'), one per id known, in no order.
  virtual Result<std::vector<domain::ProductAttribute>> GetProductAttributesByIDs(const std::vector<std::string>& ids,
                                                                                  bool shared) = 0;
  // The attribute named by a source specification, whatever the state of
  // the three rows, named without the marker; none is the no-rows error.
  virtual Result<domain::ProductAttribute> GetProductAttributeBySourceSpecificationID(std::string_view id) = 0;
  // The live peer attribute named by a peer's source specification, named
  // with the marker; none is the no-rows error.
  virtual Result<domain::ProductAttribute> GetFederationProductAttributeBySourceSpecificationID(
      std::string_view id) = 0;
  // Every attribute with a product row, deleted and disabled ones too, named with the marker.
  virtual Result<std::vector<domain::ProductAttribute>> GetWarehouseProductAttributes() = 0;
  // Rewrites the row of `attribute.ID` (an unknown id is no error); a
  // disabled_at of 1 becomes now. Returns the record with that disabled_at,
  // updated_at now and deleted_at 0.
  virtual Result<domain::ProductAttribute> UpdateProductAttribute(const domain::ProductAttribute& attribute) = 0;
  // Soft-deletes the attribute and the peers' copies of that id in one
  // transaction; refused with kProductAttributeInUse while any source
  // specification, even a deleted one, names it.
  virtual Result<void> DeleteProductAttribute(std::string_view id) = 0;

  // ---- Peer map data (federation exports): since <= 0 every row, deleted
  // ones included; otherwise the rows updated or deleted after since.
  // Products with their alternative papiNet codes, no federation stamp.
  virtual Result<std::vector<domain::Product>> GetFederationProducts(std::int64_t since) = 0;
  // Attributes without display name and group.
  virtual Result<std::vector<domain::ProductAttribute>> GetTimbersAttributes(std::int64_t since) = 0;

  // ---- Map-data pull: mirror upserts (sqlstore/federation_mirror_upserts.cpp)
  // Peers' products and product attributes under the arguments.
  virtual Result<void> UpdateFederationTimbers(const std::vector<domain::Product>& products,
                                               std::string_view federation_id, std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationTimbersAttributes(const std::vector<domain::ProductAttribute>& attributes,
                                                         std::string_view federation_id,
                                                         std::string_view federation_name) = 0;
};

}  // namespace vd::store
