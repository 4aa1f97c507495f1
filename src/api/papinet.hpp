#pragma once

// papiNet documents of a cargo: the ShipmentStatus endpoint
// (api/shipment_status.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Papinet;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Papinet {
 public:
  Papinet(app::Papinet& papinet, app::Access& access) : papinet_(papinet), access_(access) {}
  void bind(Bindings& b);

  void createShipmentStatus(http::ResponseWriter& w, http::Request& r);

 private:
  app::Papinet& papinet_;
  app::Access& access_;
};

}  // namespace vd::api
