#pragma once

// Deliverable assortments of a logyard and of a warehouse destination.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Assortments;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Assortments {
 public:
  Assortments(app::Assortments& assortments, app::Access& access) : assortments_(assortments), access_(access) {}
  void bind(Bindings& b);

  void getDestinationClientAssortment(http::ResponseWriter& w, http::Request& r);
  void getWarehouseDestinationClientAssortment(http::ResponseWriter& w, http::Request& r);

 private:
  app::Assortments& assortments_;
  app::Access& access_;
};

}  // namespace vd::api
