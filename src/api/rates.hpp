/*
 * Serves rates over HTTP: each handler asks app::Access for a permission, calls app::Rates and
 * writes the outcome. bind registers the handlers by name, and both services are held by reference
 * and must outlive the object.
 */
#pragma once

// Rates: dated versions of named tariffs.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Rates;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Rates {
 public:
  Rates(app::Rates& rates, app::Access& access) : rates_(rates), access_(access) {}
  void bind(Bindings& b);

  void createRate(http::ResponseWriter& w, http::Request& r);
  void getRates(http::ResponseWriter& w, http::Request& r);
  void getRateByID(http::ResponseWriter& w, http::Request& r);
  void deleteRate(http::ResponseWriter& w, http::Request& r);
  void updateRate(http::ResponseWriter& w, http::Request& r);

 private:
  app::Rates& rates_;
  app::Access& access_;
};

}  // namespace vd::api
