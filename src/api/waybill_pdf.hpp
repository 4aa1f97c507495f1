#pragma once

// The waybill PDF of a cargo and the KPDC supply addresses of a
// destination's clients (api/waybill_pdf.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class WaybillPdf;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class WaybillPdf {
 public:
  WaybillPdf(app::WaybillPdf& waybill_pdf, app::Access& access) : waybill_pdf_(waybill_pdf), access_(access) {}
  void bind(Bindings& b);

  void getWayBill(http::ResponseWriter& w, http::Request& r);
  void getAllKpdcSupplyAddresses(http::ResponseWriter& w, http::Request& r);

 private:
  app::WaybillPdf& waybill_pdf_;
  app::Access& access_;
};

}  // namespace vd::api
