#pragma once

// The delivery documents of a cargo (DeliveryInstruction, DeliveryMessages)
// and their endpoint (api/delivery_documents.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Delivery;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Delivery {
 public:
  Delivery(app::Delivery& delivery, app::Access& access) : delivery_(delivery), access_(access) {}
  void bind(Bindings& b);

  void createDeliveryInstruction(http::ResponseWriter& w, http::Request& r);

 private:
  app::Delivery& delivery_;
  app::Access& access_;
};

}  // namespace vd::api
