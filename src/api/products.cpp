// Product, product group and product attribute handlers.

#include <array>
#include <string_view>

#include "api/products.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/products.hpp"
#include "domain/permissions.hpp"
#include "domain/products.hpp"

namespace vd::api {

namespace detail_products_api {

// Each row pairs a source name with the address of a permission, and getProducts hands the table
// to permittedBySource along with PermissionViewProducts. Pointers in a constexpr table need
// permission objects with static storage, so a new row cannot point at a local or temporary.
constexpr SourcePermission kProductListTable[] = {
    {"product-attributes", &domain::PermissionViewProductAttributes},
};

// The attribute list has more rows than the product list. A new screen that reads attributes under
// its own permission gets its row here, and getProductsAttributes itself stays as it is.
constexpr SourcePermission kAttributeListTable[] = {
    {"sources-data", &domain::PermissionViewSourceSpecification},
    {"product-attributes", &domain::PermissionViewProductAttributes},
    {"destination-contracts", &domain::PermissionViewDestinationClients},
    {"customers-contracts-details", &domain::PermissionViewClientSpecifications},
};

// A boolean query value: "1", "t", "T", "TRUE", "true", "True" are true;
// anything else, an absent value included, is false.
bool queryFlag(std::string_view value) {
  // Matching is exact and case-sensitive: "True" equals the sixth entry and gives true, while
  // "tRUE", "yes" and "1 " equal none of the six and give false.
  constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  for (std::string_view t : kTrue)
    if (value == t) return true;
  return false;
}

}  // namespace detail_products_api

// ---- Products --------------------------------------------------------------------------

void Products::createProduct(http::ResponseWriter& w, http::Request& r) {
  // The body is decoded before the permission is asked, so a body that does not decode ends the
  // request first. decodeBody is given w, and the handler adds no answer of its own when it gets
  // nothing back.
  auto product = decodeBody<domain::Product>(w, r);
  if (!product) return;
  if (!permitted(access_, w, r, domain::PermissionCreateProducts)) return;
  auto created = products_.CreateProduct(*product);
  // The error branch has to come before *created is read, since a failed result holds no value.
  // The error brings its own message and status to writeError.
  if (!created) return writeError(w, created.error());
  // writeJSON encodes the whole value into a string before writing, so a value that cannot be
  // encoded gives a 500 and not a half-written 200.
  writeJSON(w, *created);
}

void Products::getProducts(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_products_api;
  // A false result ends the handler without a further write, so the refusal is left to
  // permittedBySource, which is given w.
  if (!permittedBySource(access_, w, r, "getProducts", d::kProductListTable, domain::PermissionViewProducts)) return;
  auto products = products_.GetProducts();
  if (!products) return writeError(w, products.error());
  writeJSON(w, *products);
}

void Products::updateProduct(http::ResponseWriter& w, http::Request& r) {
  auto product = decodeBody<domain::Product>(w, r);
  if (!product) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateProducts)) return;
  auto updated = products_.UpdateProduct(*product);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// There is no body to decode, so the permission comes first and the id is taken from the path only
// afterwards. Success is a 200 with an empty body, not a 204.
void Products::deleteProduct(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteProducts)) return;
  if (auto done = products_.DeleteProduct(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// The groups come from domain::Groups() and not from products_, so there is no error branch. The
// unnamed request keeps the signature that bind needs.
void Products::getProductGroups(http::ResponseWriter& w, http::Request&) { writeJSON(w, domain::Groups()); }

// ---- Product attributes ----------------------------------------------------------------

void Products::createProductAttribute(http::ResponseWriter& w, http::Request& r) {
  auto attribute = decodeBody<domain::ProductAttribute>(w, r);
  if (!attribute) return;
  if (!permitted(access_, w, r, domain::PermissionCreateProductAttributes)) return;
  auto created = products_.CreateProductAttribute(*attribute);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

void Products::getProductsAttributes(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_products_api;
  if (!permittedBySource(access_, w, r, "getProductsAttributes", d::kAttributeListTable,
                         domain::PermissionViewProductAttributes)) {
    return;
  }
  // "?showdisabled=1" passes true to GetProductAttributes; "?showdisabled=0" or no such parameter
  // passes false.
  auto attributes = products_.GetProductAttributes(d::queryFlag(r.query("showdisabled")));
  if (!attributes) return writeError(w, attributes.error());
  writeJSON(w, *attributes);
}

// The caller needs both permissions. They are asked one after the other, and the first refusal
// returns at once, so the second check cannot write another answer. The path id names a source
// specification, not an attribute.
void Products::getProductAttributeBySourceSpecificationID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewProductAttributes)) return;
  if (!permitted(access_, w, r, domain::PermissionViewSourceSpecification)) return;
  auto attribute = products_.GetProductAttributeBySourceSpecificationID(r.pathValue("id"));
  if (!attribute) return writeError(w, attribute.error());
  writeJSON(w, *attribute);
}

void Products::updateProductAttribute(http::ResponseWriter& w, http::Request& r) {
  auto attribute = decodeBody<domain::ProductAttribute>(w, r);
  if (!attribute) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateProductAttributes)) return;
  auto updated = products_.UpdateProductAttribute(*attribute);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

void Products::deleteProductAttribute(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionDeleteProductAttributes)) return;
  if (auto done = products_.DeleteProductAttribute(r.pathValue("id")); !done) return writeError(w, done.error());
  writeEmpty(w);
}

// The names are plain strings that the compiler does not compare with the methods, so a renamed or
// added handler needs its line here changed by hand.
void Products::bind(Bindings& b) {
  b.add("createProduct", *this, &Products::createProduct);
  b.add("getProducts", *this, &Products::getProducts);
  b.add("updateProduct", *this, &Products::updateProduct);
  b.add("deleteProduct", *this, &Products::deleteProduct);
  b.add("getProductGroups", *this, &Products::getProductGroups);
  b.add("createProductAttribute", *this, &Products::createProductAttribute);
  b.add("getProductsAttributes", *this, &Products::getProductsAttributes);
  b.add("getProductAttributeBySourceSpecificationID", *this, &Products::getProductAttributeBySourceSpecificationID);
  b.add("updateProductAttribute", *this, &Products::updateProductAttribute);
  b.add("deleteProductAttribute", *this, &Products::deleteProductAttribute);
}

}  // namespace vd::api
