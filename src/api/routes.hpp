#pragma once

// Route drafts and route reads (api/routes.cpp); route creation, waypoint
// availability and the public price calculator (api/route_create.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class Routes;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Routes {
 public:
  Routes(app::Routes& routes, app::Access& access, app::Auth& auth) : routes_(routes), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  // Route drafts and route reads (api/routes.cpp).
  void createRouteDraft(http::ResponseWriter& w, http::Request& r);
  void getRouteByID(http::ResponseWriter& w, http::Request& r);
  void getFederationRouteByID(http::ResponseWriter& w, http::Request& r);
  void getRouteAssortment(http::ResponseWriter& w, http::Request& r);
  // Route creation, waypoint availability, the public price calculator (api/route_create.cpp).
  void createRoute(http::ResponseWriter& w, http::Request& r);
  void getRouteWaypointAvailability(http::ResponseWriter& w, http::Request& r);
  void getPublicCalculatorData(http::ResponseWriter& w, http::Request& r);

 private:
  app::Routes& routes_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
