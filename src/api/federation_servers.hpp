#pragma once

// The peer server list and its short names.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class FederationServers;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class FederationServers {
 public:
  FederationServers(app::FederationServers& servers, app::Access& access, app::Auth& auth)
      : servers_(servers), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  // Refreshes `federations` from every live peer's federation details and
  // answers all rows (administrators only).
  void federationServerList(http::ResponseWriter& w, http::Request& r);
  // The row of the path's peer federation id.
  void federationServerByID(http::ResponseWriter& w, http::Request& r);
  // Sets or clears the short name of the path's peer federation id
  // (administrators only).
  void updateFederationShortName(http::ResponseWriter& w, http::Request& r);

 private:
  app::FederationServers& servers_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
