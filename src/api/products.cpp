// Product, product group and product attribute handlers.

#include <array>
#include <string_view>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "domain/products.hpp"

namespace vd::api {

namespace detail_products_api {

constexpr SourcePermission kProductListTable[] = {
    {"product-attributes", &domain::PermissionViewProductAttributes},
};

constexpr SourcePermission kAttributeListTable[] = {
    {"sources-data", &domain::PermissionViewSourceSpecification},
    {"product-attributes", &domain::PermissionViewProductAttributes},
    {"destination-contracts", &domain::PermissionViewDestinationClients},
    {"customers-contracts-details", &domain::PermissionViewClientSpecifications},
};

// A boolean query value: "1", "t", "T", "TRUE", "true", "True" are true;
// anything else, an absent value included, is false.
bool queryFlag(std::string_view value) {
  constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  for (std::string_view t : kTrue)
    if (value == t) return true;
  return false;
}

}  // namespace detail_products_api

// ---- Products --------------------------------------------------------------------------

void API::createProduct(http::ResponseWriter& w, http::Request& r) {
  auto product = decodeBody<domain::Product>(w, r);
  if (!product) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateProducts)) return;
  auto created = app.CreateProduct(*product);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getProducts(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_products_api;
  if (!permittedBySource(app.access, w, r, "getProducts", d::kProductListTable, domain::PermissionViewProducts)) return;
  auto products = app.GetProducts();
  if (!products) return writeError(w, products.error());
  writeJSON(w, *products);
}

void API::updateProduct(http::ResponseWriter& w, http::Request& r) {
  auto product = decodeBody<domain::Product>(w, r);
  if (!product) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateProducts)) return;
  auto updated = app.UpdateProduct(*product);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteProduct(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteProducts)) return;
  if (auto done = app.DeleteProduct(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void API::getProductGroups(http::ResponseWriter& w, http::Request&) { writeJSON(w, domain::Groups()); }

// ---- Product attributes ----------------------------------------------------------------

void API::createProductAttribute(http::ResponseWriter& w, http::Request& r) {
  auto attribute = decodeBody<domain::ProductAttribute>(w, r);
  if (!attribute) return;
  if (!permitted(app.access, w, r, domain::PermissionCreateProductAttributes)) return;
  auto created = app.CreateProductAttribute(*attribute);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void API::getProductsAttributes(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_products_api;
  if (!permittedBySource(app.access, w, r, "getProductsAttributes", d::kAttributeListTable,
                         domain::PermissionViewProductAttributes)) {
    return;
  }
  auto attributes = app.GetProductAttributes(d::queryFlag(r.query("showdisabled")));
  if (!attributes) return writeError(w, attributes.error());
  writeJSON(w, *attributes);
}

void API::getProductAttributeBySourceSpecificationID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewProductAttributes)) return;
  if (!permitted(app.access, w, r, domain::PermissionViewSourceSpecification)) return;
  auto attribute = app.GetProductAttributeBySourceSpecificationID(r.pathValue("id"));
  if (!attribute) return writeError(w, attribute.error());
  writeJSON(w, *attribute);
}

void API::updateProductAttribute(http::ResponseWriter& w, http::Request& r) {
  auto attribute = decodeBody<domain::ProductAttribute>(w, r);
  if (!attribute) return;
  if (!permitted(app.access, w, r, domain::PermissionUpdateProductAttributes)) return;
  auto updated = app.UpdateProductAttribute(*attribute);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void API::deleteProductAttribute(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionDeleteProductAttributes)) return;
  if (auto done = app.DeleteProductAttribute(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void addProductsBindings(BindingMap& m) {
  m["createProduct"] = &API::createProduct;
  m["getProducts"] = &API::getProducts;
  m["updateProduct"] = &API::updateProduct;
  m["deleteProduct"] = &API::deleteProduct;
  m["getProductGroups"] = &API::getProductGroups;
  m["createProductAttribute"] = &API::createProductAttribute;
  m["getProductsAttributes"] = &API::getProductsAttributes;
  m["getProductAttributeBySourceSpecificationID"] = &API::getProductAttributeBySourceSpecificationID;
  m["updateProductAttribute"] = &API::updateProductAttribute;
  m["deleteProductAttribute"] = &API::deleteProductAttribute;
}

}  // namespace vd::api
