#pragma once

// The routing proxy and map tiles, the map's places and the peers' feedback
// list (api/maps.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class Maps;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Maps {
 public:
  Maps(app::Maps& maps, app::Access& access, app::Auth& auth) : maps_(maps), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void getRoutingData(http::ResponseWriter& w, http::Request& r);
  void getHereRoute(http::ResponseWriter& w, http::Request& r);
  void getOpenRoute(http::ResponseWriter& w, http::Request& r);
  void getHereTile(http::ResponseWriter& w, http::Request& r);
  void getMapData(http::ResponseWriter& w, http::Request& r);
  void getSharedConnectedRoutesFeedback(http::ResponseWriter& w, http::Request& r);

 private:
  app::Maps& maps_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
