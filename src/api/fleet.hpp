/*
 * Declares one class whose twelve handlers all take a response writer and a request and return
 * nothing, so that bind can register them by one pattern. The object holds only references to the
 * application's fleet service and access checker.
 */
#pragma once

// Transporter cars and trailers, forestry machinery. The path's {id} is the
// client; updates take the row from the body.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Fleet;
}  // namespace vd::app

namespace vd::api {

class Bindings;

// Shares its name with app::Fleet; inside vd::api a bare Fleet means this class, so the service
// needs its app:: prefix.
class Fleet {
 public:
  Fleet(app::Fleet& fleet, app::Access& access) : fleet_(fleet), access_(access) {}
  void bind(Bindings& b);

  void createTransporterCar(http::ResponseWriter& w, http::Request& r);
  void getTransporterCars(http::ResponseWriter& w, http::Request& r);
  void updateTransporterCar(http::ResponseWriter& w, http::Request& r);
  void deleteTransporterCar(http::ResponseWriter& w, http::Request& r);
  void createTransporterTrailer(http::ResponseWriter& w, http::Request& r);
  void getTransporterTrailers(http::ResponseWriter& w, http::Request& r);
  void updateTransporterTrailer(http::ResponseWriter& w, http::Request& r);
  void deleteTransporterTrailer(http::ResponseWriter& w, http::Request& r);
  void createForestryMachinery(http::ResponseWriter& w, http::Request& r);
  void getForestryMachinery(http::ResponseWriter& w, http::Request& r);
  void updateForestryMachinery(http::ResponseWriter& w, http::Request& r);
  void deleteForestryMachinery(http::ResponseWriter& w, http::Request& r);

 private:
  // Held by reference, so the service and the access checker must both outlive this object.
  app::Fleet& fleet_;
  app::Access& access_;
};

}  // namespace vd::api
