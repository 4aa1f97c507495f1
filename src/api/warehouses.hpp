#pragma once

// Warehouse stock of destination clients: invoices and their lines, the
// stock balance, the warehouse views; the permits and licences of invoices
// are served by the permit handlers (api/permits.hpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Warehouses;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Warehouses {
 public:
  Warehouses(app::Warehouses& warehouses, app::Access& access) : warehouses_(warehouses), access_(access) {}
  void bind(Bindings& b);

  void createWarehouseInvoice(http::ResponseWriter& w, http::Request& r);
  void updateWarehouseInvoice(http::ResponseWriter& w, http::Request& r);
  void deleteWarehouseInvoice(http::ResponseWriter& w, http::Request& r);
  void addWarehouseAssortmentData(http::ResponseWriter& w, http::Request& r);
  void getWarehouseProductAttributes(http::ResponseWriter& w, http::Request& r);
  void getWarehouseBalance(http::ResponseWriter& w, http::Request& r);
  void getWarehouseData(http::ResponseWriter& w, http::Request& r);
  void getWarehouseAssortment(http::ResponseWriter& w, http::Request& r);

 private:
  app::Warehouses& warehouses_;
  app::Access& access_;
};

}  // namespace vd::api
