#pragma once

// Clients. Each handler checks the permission that the query value `source`
// selects for the page it is called from.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Clients;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Clients {
 public:
  Clients(app::Clients& clients, app::Access& access) : clients_(clients), access_(access) {}
  void bind(Bindings& b);

  void createClient(http::ResponseWriter& w, http::Request& r);
  void getClients(http::ResponseWriter& w, http::Request& r);
  void getClientByID(http::ResponseWriter& w, http::Request& r);
  void updateClient(http::ResponseWriter& w, http::Request& r);
  void deleteClient(http::ResponseWriter& w, http::Request& r);

 private:
  app::Clients& clients_;
  app::Access& access_;
};

}  // namespace vd::api
