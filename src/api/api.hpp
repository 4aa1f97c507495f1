#pragma once

// The HTTP handler object: it owns the handler object of every area
// (api/<area>.hpp) and binds the route table to their handlers.

#include <map>
#include <memory>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "api/bindings.hpp"
#include "api/route_table.hpp"
#include "platform/http/handler.hpp"

namespace vd::app {
class App;
}
namespace vd::http {
class Router;
}

namespace vd::api {

// The routers that later steps need, one per group.
struct RouterGroups {
  http::Router* Root = nullptr;
  http::Router* APIRoot = nullptr;
  http::Router* PluginRouter = nullptr;
  http::Router* Users = nullptr;
  http::Router* Notifications = nullptr;
  http::Router* Settings = nullptr;
  http::Router* Auth = nullptr;
  http::Router* WebSocket = nullptr;  // never set
  http::Router* Plugins = nullptr;
  http::Router* Federation = nullptr;
  http::Router* Fendo = nullptr;
  http::Router* Public = nullptr;
};

class API {
 public:
  // Makes the handler object of every area over the application's operations.
  explicit API(app::App& a);
  ~API();
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // The handler object of an area (tests call handlers through it).
  template <class Area>
  Area& area() const {
    return *static_cast<Area*>(areaOf(typeid(Area)));
  }

  // The handlers the area classes have bound, by the route table's names.
  const Bindings& bindings() const { return bindings_; }

  RouterGroups BaseRoutes;

  // Frame handlers.
  void notImplemented(http::ResponseWriter& w, http::Request& r);
  void serveIndexPage(http::ResponseWriter& w, http::Request& r);

  // Registration of the route table.
  void initAuth();
  void initNotifications();
  void initSettings();
  void initUsers();
  void initFederation();
  void initFendo();
  void initPublic();

 private:
  void registerGroup(RouteGroup group, http::Router& router);
  http::Handler bind(std::string_view handler_name);

  // Makes the area's handler object and binds its handlers.
  template <class Area, class... Args>
  void own(Args&&... args);
  void* areaOf(const std::type_info& type) const;

  Bindings bindings_;
  std::vector<std::shared_ptr<void>> areas_;
  std::map<std::type_index, void*> by_type_;
};

// Builds the router tree on the server's router and registers every route.
// The returned object lives as long as the server.
std::unique_ptr<API> InitAPI(app::App& a);

}  // namespace vd::api
