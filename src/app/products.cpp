// Products, product groups and product attributes.

#include <string>
#include <utility>
#include <vector>

#include "app/products.hpp"
#include "store/product_store.hpp"

namespace vd::app {

namespace detail_products {

// Runs an attribute write once the attribute's product is known, and names
// the written attribute after it.
template <class Write>
std::expected<domain::ProductAttribute, AppError> writeNamedAttribute(store::ProductStore& products,
                                                                      const domain::ProductAttribute& attribute,
                                                                      Write write) {
  // Both the read and the write can fail, and each returns early, so the naming below runs only
  // when the product and the written attribute are both at hand.
  auto product = products.GetProductByID(attribute.ProductID);
  if (!product) return std::unexpected(Logged400(product.error().message, Products::kFailedToRetrieveFullName));
  auto written = write(attribute);
  // With one argument Logged400 answers the general "Bad request". The product read above passes a
  // second text, which becomes the answer instead.
  if (!written) return std::unexpected(Logged400(written.error().message));
  // The name is built from the attribute the store returned, not from the caller's argument, so
  // whatever the store set during the write is what gets named.
  written->FullName = domain::AttributeDisplayName(product->Code, product->Description, *written, false);
  written->GroupID = product->GroupID;
  // The dereferenced result is an lvalue, so without the move the whole attribute would be copied
  // into the returned expected.
  return std::move(*written);
}

}  // namespace detail_products

// Only a reference is kept, so the store must outlive this object.
Products::Products(store::ProductStore& products) : products_(products) {}

std::expected<domain::Product, AppError> Products::CreateProduct(const domain::Product& product) {
  auto created = products_.CreateProduct(product);
  // The store's own message goes to the log while the caller gets the fixed text, so the cause of
  // a failed create shows only in the log.
  if (!created) return std::unexpected(Logged400(created.error().message, kFailedToCreateTimberType));
  return std::move(*created);
}

std::expected<std::vector<domain::Product>, AppError> Products::GetProducts() {
  // The flag is fixed here, unlike in GetProductAttributes, where the caller chooses it.
  auto products = products_.GetProducts(false);
  if (!products) return std::unexpected(Logged400(products.error().message));
  return std::move(*products);
}

std::expected<domain::Product, AppError> Products::UpdateProduct(const domain::Product& product) {
  auto updated = products_.UpdateProduct(product);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  return std::move(*updated);
}

std::expected<void, AppError> Products::DeleteProduct(std::string_view id) {
  if (auto done = products_.DeleteProduct(id); !done) {
    // The store's message is passed twice, once for the log and once as the answer, so the caller
    // learns why the delete was refused.
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

std::expected<domain::ProductAttribute, AppError> Products::CreateProductAttribute(
    const domain::ProductAttribute& attribute) {
  // The lambda holds only the store call; the product read, the error answers and the naming are
  // shared with UpdateProductAttribute. It captures by reference, which is sound because it is run
  // before this call returns.
  return detail_products::writeNamedAttribute(
      products_, attribute, [&](const domain::ProductAttribute& a) { return products_.CreateProductAttribute(a); });
}

std::expected<domain::ProductAttribute, AppError> Products::UpdateProductAttribute(
    const domain::ProductAttribute& attribute) {
  return detail_products::writeNamedAttribute(
      products_, attribute, [&](const domain::ProductAttribute& a) { return products_.UpdateProductAttribute(a); });
}

std::expected<std::vector<domain::ProductAttribute>, AppError> Products::GetProductAttributes(bool with_disabled) {
  auto attributes = products_.GetProductAttributes(with_disabled);
  if (!attributes) return std::unexpected(Logged400(attributes.error().message));
  return std::move(*attributes);
}

std::expected<domain::ProductAttribute, AppError> Products::GetProductAttributeBySourceSpecificationID(
    std::string_view id) {
  auto attribute = products_.GetProductAttributeBySourceSpecificationID(id);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  return std::move(*attribute);
}

std::expected<void, AppError> Products::DeleteProductAttribute(std::string_view id) {
  if (auto done = products_.DeleteProductAttribute(id); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

}  // namespace vd::app
