/*
 * Turns HTTP requests into calls on app::Products and writes the results back as JSON, an empty
 * 200 or an error. bind registers the handlers under their names; the handlers share no state
 * beyond the two references given to the constructor.
 */
#pragma once

// Products, product groups and product attributes.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Products;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Products {
 public:
  // Only references are kept, so both services must outlive this object. The app:: prefix matters:
  // inside vd::api a bare Products means this class.
  Products(app::Products& products, app::Access& access) : products_(products), access_(access) {}
  void bind(Bindings& b);

  void createProduct(http::ResponseWriter& w, http::Request& r);
  void getProducts(http::ResponseWriter& w, http::Request& r);
  void updateProduct(http::ResponseWriter& w, http::Request& r);
  void deleteProduct(http::ResponseWriter& w, http::Request& r);
  void getProductGroups(http::ResponseWriter& w, http::Request& r);
  void createProductAttribute(http::ResponseWriter& w, http::Request& r);
  void getProductsAttributes(http::ResponseWriter& w, http::Request& r);
  void getProductAttributeBySourceSpecificationID(http::ResponseWriter& w, http::Request& r);
  void updateProductAttribute(http::ResponseWriter& w, http::Request& r);
  void deleteProductAttribute(http::ResponseWriter& w, http::Request& r);

 private:
  app::Products& products_;
  app::Access& access_;
};

}  // namespace vd::api
