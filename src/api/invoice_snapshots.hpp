#pragma once

// Sender departments of a cargo and the invoice snapshot refresh
// (api/invoice_snapshots.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class InvoiceSnapshots;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class InvoiceSnapshots {
 public:
  InvoiceSnapshots(app::InvoiceSnapshots& invoice_snapshots, app::Access& access)
      : invoice_snapshots_(invoice_snapshots), access_(access) {}
  void bind(Bindings& b);

  void getRouteSenderInfo(http::ResponseWriter& w, http::Request& r);
  void getRouteWarehouseSenderInfo(http::ResponseWriter& w, http::Request& r);
  void refreshInvoiceSnapshot(http::ResponseWriter& w, http::Request& r);

 private:
  app::InvoiceSnapshots& invoice_snapshots_;
  app::Access& access_;
};

}  // namespace vd::api
