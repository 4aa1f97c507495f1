/*
 * Serves the data of one report over HTTP through a single handler registered by bind; the three
 * services it works with are held by reference, so they must outlive the object.
 */
#pragma once

// The invoice cost report (api/invoice_cost_report.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class ReportsInvoiceCost;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class ReportsInvoiceCost {
 public:
  ReportsInvoiceCost(app::ReportsInvoiceCost& reports_invoice_cost, app::Access& access, app::Auth& auth)
      : reports_invoice_cost_(reports_invoice_cost), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void getReportsData(http::ResponseWriter& w, http::Request& r);

 private:
  app::ReportsInvoiceCost& reports_invoice_cost_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
