/*
 * Declares the handlers that list, close and reopen routes over HTTP. Each checks a permission
 * through Access, passes the request's values to app::RouteClosing and writes the result or its
 * error. bind has to be called for the routes to reach them.
 */
#pragma once

// Closing and reopening routes, the route list (api/route_closing.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class RouteClosing;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class RouteClosing {
 public:
  // Both objects are kept by reference and have to outlive this one. No Auth is needed, since the
  // handlers check permissions but do not look up the user.
  RouteClosing(app::RouteClosing& route_closing, app::Access& access)
      : route_closing_(route_closing), access_(access) {}
  void bind(Bindings& b);

  void getRoutesReadyToClose(http::ResponseWriter& w, http::Request& r);
  void getRoutesReadyToAutoClose(http::ResponseWriter& w, http::Request& r);
  void getClosedRoutes(http::ResponseWriter& w, http::Request& r);
  void closeRoutes(http::ResponseWriter& w, http::Request& r);
  void uncloseRoute(http::ResponseWriter& w, http::Request& r);
  void getRoutes(http::ResponseWriter& w, http::Request& r);

 private:
  app::RouteClosing& route_closing_;
  app::Access& access_;
};

}  // namespace vd::api
