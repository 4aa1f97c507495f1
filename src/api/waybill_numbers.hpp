#pragma once

// Waybill numbers of cargo, the departments' series and the company-wide
// settings (api/waybill_numbers.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class WaybillNumbers;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class WaybillNumbers {
 public:
  WaybillNumbers(app::WaybillNumbers& waybill_numbers, app::Access& access)
      : waybill_numbers_(waybill_numbers), access_(access) {}
  void bind(Bindings& b);

  void generateInvoiceNumber(http::ResponseWriter& w, http::Request& r);

  // Departments' series and the company-wide settings.
  void getInvoiceSettings(http::ResponseWriter& w, http::Request& r);
  // This server's series, then the peers' listings in the order they answer.
  void getInvoiceNumbering(http::ResponseWriter& w, http::Request& r);
  void getInvoiceNumberingBySourceID(http::ResponseWriter& w, http::Request& r);
  void updateInvoiceSettings(http::ResponseWriter& w, http::Request& r);
  void updateInvoiceNumberingSettings(http::ResponseWriter& w, http::Request& r);

 private:
  app::WaybillNumbers& waybill_numbers_;
  app::Access& access_;
};

}  // namespace vd::api
