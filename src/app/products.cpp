// Products, product groups and product attributes.

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"

namespace vd::app {

namespace detail_products {

// Runs an attribute write once the attribute's product is known, and names
// the written attribute after it.
template <class Write>
std::expected<domain::ProductAttribute, AppError> writeNamedAttribute(store::ProductStore& products,
                                                                       const domain::ProductAttribute& attribute,
                                                                       Write write) {
  auto product = products.GetProductByID(attribute.ProductID);
  if (!product) return std::unexpected(Logged400(product.error().message, App::kFailedToRetrieveFullName));
  auto written = write(attribute);
  if (!written) return std::unexpected(Logged400(written.error().message));
  written->FullName = domain::AttributeDisplayName(product->Code, product->Description, *written, false);
  written->GroupID = product->GroupID;
  return std::move(*written);
}

}  // namespace detail_products

std::expected<domain::Product, AppError> App::CreateProduct(const domain::Product& product) {
  auto created = Store.Products->CreateProduct(product);
  if (!created) return std::unexpected(Logged400(created.error().message, kFailedToCreateTimberType));
  return std::move(*created);
}

std::expected<std::vector<domain::Product>, AppError> App::GetProducts() {
  auto products = Store.Products->GetProducts(false);
  if (!products) return std::unexpected(Logged400(products.error().message));
  return std::move(*products);
}

std::expected<domain::Product, AppError> App::UpdateProduct(const domain::Product& product) {
  auto updated = Store.Products->UpdateProduct(product);
  if (!updated) return std::unexpected(Logged400(updated.error().message));
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteProduct(std::string_view id) {
  if (auto done = Store.Products->DeleteProduct(id); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

std::expected<domain::ProductAttribute, AppError> App::CreateProductAttribute(
    const domain::ProductAttribute& attribute) {
  return detail_products::writeNamedAttribute(*Store.Products, attribute, [&](const domain::ProductAttribute& a) {
    return Store.Products->CreateProductAttribute(a);
  });
}

std::expected<domain::ProductAttribute, AppError> App::UpdateProductAttribute(
    const domain::ProductAttribute& attribute) {
  return detail_products::writeNamedAttribute(*Store.Products, attribute, [&](const domain::ProductAttribute& a) {
    return Store.Products->UpdateProductAttribute(a);
  });
}

std::expected<std::vector<domain::ProductAttribute>, AppError> App::GetProductAttributes(bool with_disabled) {
  auto attributes = Store.Products->GetProductAttributes(with_disabled);
  if (!attributes) return std::unexpected(Logged400(attributes.error().message));
  return std::move(*attributes);
}

std::expected<domain::ProductAttribute, AppError> App::GetProductAttributeBySourceSpecificationID(
    std::string_view id) {
  auto attribute = Store.Products->GetProductAttributeBySourceSpecificationID(id);
  if (!attribute) return std::unexpected(Logged400(attribute.error().message));
  return std::move(*attribute);
}

std::expected<void, AppError> App::DeleteProductAttribute(std::string_view id) {
  if (auto done = Store.Products->DeleteProductAttribute(id); !done) {
    return std::unexpected(Logged400(done.error().message, done.error().message));
  }
  return {};
}

}  // namespace vd::app
