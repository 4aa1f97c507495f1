/*
 * Turns HTTP requests about destinations into calls on the application layer and writes the
 * outcome back. A handler checks the permission, gathers its arguments from path, query or body,
 * calls destinations_ and sends either the error or the result. The object keeps nothing between
 * requests, and bind is what makes the handlers known by name.
 */
#pragma once

// Destinations, their clients and the clients' certificates. Destination
// creates and updates and client attaches decode the body before the
// permission check; the others check the permission first.

#include "platform/http/handler.hpp"

namespace vd::app {
// Declarations are enough because the class holds only references to these types; the .cpp file
// includes what it calls.
class Access;
class Auth;
class Destinations;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Destinations {
 public:
  // Stores references and owns nothing, so the three objects must outlive this one.
  Destinations(app::Destinations& destinations, app::Access& access, app::Auth& auth)
      : destinations_(destinations), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void createDestination(http::ResponseWriter& w, http::Request& r);
  void getDestinations(http::ResponseWriter& w, http::Request& r);
  void updateDestination(http::ResponseWriter& w, http::Request& r);
  void deleteDestination(http::ResponseWriter& w, http::Request& r);
  void getDestinationsByID(http::ResponseWriter& w, http::Request& r);
  void getDestinationsByClientID(http::ResponseWriter& w, http::Request& r);
  void addDestinationClients(http::ResponseWriter& w, http::Request& r);
  void deleteDestinationClient(http::ResponseWriter& w, http::Request& r);
  void getDestinationClient(http::ResponseWriter& w, http::Request& r);
  void updateWarehouse(http::ResponseWriter& w, http::Request& r);
  void updateDestinationCertificates(http::ResponseWriter& w, http::Request& r);
  void getDestinationsClientContracts(http::ResponseWriter& w, http::Request& r);
  void getDestinationClients(http::ResponseWriter& w, http::Request& r);
  void getWarehouseClientList(http::ResponseWriter& w, http::Request& r);
  void getWarehouseDestinationIDs(http::ResponseWriter& w, http::Request& r);

 private:
  app::Destinations& destinations_;
  app::Access& access_;
  // Used just by getDestinationClient, which needs the current user.
  app::Auth& auth_;
};

}  // namespace vd::api
