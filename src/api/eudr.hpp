/*
 * Passes HTTP requests about EUDR codes and balances to the application layer once access_ has
 * allowed them, and writes the result or the error as the answer.
 */
#pragma once

// Source EUDR codes and balance; warehouse EUDR switch and balance.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Eudr;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Eudr {
 public:
  // Both references are borrowed, so their objects must outlive this one.
  Eudr(app::Eudr& eudr, app::Access& access) : eudr_(eudr), access_(access) {}
  void bind(Bindings& b);

  void getSourceEudrCodes(http::ResponseWriter& w, http::Request& r);
  void createSourceEudrCodes(http::ResponseWriter& w, http::Request& r);
  void updateSourceEudrCodes(http::ResponseWriter& w, http::Request& r);
  void deleteSourceEudrCodes(http::ResponseWriter& w, http::Request& r);
  void getSourceEudrBalance(http::ResponseWriter& w, http::Request& r);
  void updateWarehouseInvoiceEudr(http::ResponseWriter& w, http::Request& r);
  void getWarehouseEudrBalance(http::ResponseWriter& w, http::Request& r);

 private:
  app::Eudr& eudr_;
  app::Access& access_;
};

}  // namespace vd::api
