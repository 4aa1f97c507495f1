#pragma once

// The clerk's feedback list with the measuring-ticket import
// (api/measuring_tickets.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class MeasuringTickets;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class MeasuringTickets {
 public:
  MeasuringTickets(app::MeasuringTickets& measuring_tickets, app::Access& access, app::Auth& auth)
      : measuring_tickets_(measuring_tickets), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void getRoutesFeedback(http::ResponseWriter& w, http::Request& r);

 private:
  app::MeasuringTickets& measuring_tickets_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
