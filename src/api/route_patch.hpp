/*
 * Declares the handlers that change or delete an existing route and add cargo to one. A request
 * passes the Access check, and for a patch also the user look-up in Auth, before app::RoutePatch
 * does the work. The object holds only references and no state of its own.
 */
#pragma once

// Route patching, cargo dates, route deletion and added cargo
// (api/route_patch.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class RoutePatch;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class RoutePatch {
 public:
  // Stores references, so the three objects must live longer than this one.
  RoutePatch(app::RoutePatch& route_patch, app::Access& access, app::Auth& auth)
      : route_patch_(route_patch), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void patchRoute(http::ResponseWriter& w, http::Request& r);
  void setRouteCargoDate(http::ResponseWriter& w, http::Request& r);
  void deleteRoute(http::ResponseWriter& w, http::Request& r);
  void createRouteCargo(http::ResponseWriter& w, http::Request& r);

 private:
  app::RoutePatch& route_patch_;
  app::Access& access_;
  // Used by patchRoute alone, which passes the user on with the patch.
  app::Auth& auth_;
};

}  // namespace vd::api
