#pragma once

// Federation exchange: the peer endpoints for this server's federation
// details, its map data, and the departments peers create here.

#include "platform/http/handler.hpp"

namespace vd::app {
class Federation;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Federation {
 public:
  explicit Federation(app::Federation& federation) : federation_(federation) {}
  void bind(Bindings& b);

  // POST /api/federation/departments/create: a peer creates a department here.
  void createFederationDepartment(http::ResponseWriter& w, http::Request& r);
  // POST /api/federation/test: 200 with an empty body, for a peer checking its token.
  void testFederationRequest(http::ResponseWriter& w, http::Request& r);
  // GET /api/federation/federation-details: the company record with this
  // server's federation id.
  void getFederationDetails(http::ResponseWriter& w, http::Request& r);
  // GET /api/federation/map/data?since=N: the map data (app::Federation::BuildFederationMapData).
  void getFederationMapData(http::ResponseWriter& w, http::Request& r);

 private:
  app::Federation& federation_;
};

}  // namespace vd::api
