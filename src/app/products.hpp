#pragma once

// Products, product groups and product attributes.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/products.hpp"

namespace vd::store {
class ProductStore;
}

namespace vd::app {

class Products {
 public:
  explicit Products(store::ProductStore& products);
  Products(const Products&) = delete;
  Products& operator=(const Products&) = delete;

  static constexpr std::string_view kFailedToCreateTimberType = "failed to create timber type";
  static constexpr std::string_view kFailedToRetrieveFullName = "failed to retrieve full name";

  // Stores a product under a new id (the body's id, times and stamp are not
  // used). Error: 400 kFailedToCreateTimberType.
  std::expected<domain::Product, AppError> CreateProduct(const domain::Product& product);
  // The live products. Error: 400 "Bad request".
  std::expected<std::vector<domain::Product>, AppError> GetProducts();
  // Rewrites the product named by `product.ID`. Error: 400 "Bad request".
  std::expected<domain::Product, AppError> UpdateProduct(const domain::Product& product);
  // Soft-deletes an unused product. Error: 400 with the store's text.
  std::expected<void, AppError> DeleteProduct(std::string_view id);

  // Stores an attribute of the product named by `attribute.ProductID` and
  // answers it with its display name (without the disabled marker) and the
  // product's group. The product is read first, so an attribute of an unknown
  // product is never stored. Errors: 400 kFailedToRetrieveFullName (the
  // product), 400 "Bad request" (the write).
  std::expected<domain::ProductAttribute, AppError> CreateProductAttribute(const domain::ProductAttribute& attribute);
  // The same for a rewrite of the attribute named by `attribute.ID`.
  std::expected<domain::ProductAttribute, AppError> UpdateProductAttribute(const domain::ProductAttribute& attribute);
  // The live attributes, enabled ones only unless `with_disabled`. Error: 400 "Bad request".
  std::expected<std::vector<domain::ProductAttribute>, AppError> GetProductAttributes(bool with_disabled);
  // The attribute a source specification names. Error: 400 "Bad request".
  std::expected<domain::ProductAttribute, AppError> GetProductAttributeBySourceSpecificationID(std::string_view id);
  // Soft-deletes an attribute no source specification names. Error: 400 with the store's text.
  std::expected<void, AppError> DeleteProductAttribute(std::string_view id);

 private:
  store::ProductStore& products_;
};

}  // namespace vd::app
