/*
 * Answers HTTP requests about drivers, their cars and routes, and the invoices and certificates of
 * route feedback. Handlers take their input from the path, the body or the current user, pass the
 * work to driver_views_ and write back its result or error. Adding certificates first asks
 * route_patch_ whether the cargo's route is open.
 */
#pragma once

// Driver views and updates, invoice-only routes and waybill certificates
// (api/driver_views.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class DriverViews;
class RoutePatch;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class DriverViews {
 public:
  // Keeps references only, so all four objects must outlive this one.
  DriverViews(app::DriverViews& driver_views, app::RoutePatch& route_patch, app::Access& access, app::Auth& auth)
      : driver_views_(driver_views), route_patch_(route_patch), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void getCarDrivers(http::ResponseWriter& w, http::Request& r);
  void getDriverCars(http::ResponseWriter& w, http::Request& r);
  void getDriverRoutes(http::ResponseWriter& w, http::Request& r);
  void getDispDriverCreatedRoutes(http::ResponseWriter& w, http::Request& r);
  void updateDriverRoute(http::ResponseWriter& w, http::Request& r);
  void updateDriverRouteTrailer(http::ResponseWriter& w, http::Request& r);
  void updateLoaded(http::ResponseWriter& w, http::Request& r);
  void createRouteFeedbackInvoice(http::ResponseWriter& w, http::Request& r);
  void deleteRouteFeedbackInvoice(http::ResponseWriter& w, http::Request& r);
  void addCertsToRouteFeedback(http::ResponseWriter& w, http::Request& r);

 private:
  app::DriverViews& driver_views_;
  app::RoutePatch& route_patch_;  // the open-route check of a cargo
  app::Access& access_;
  // Source of the current user for the handlers that work with the caller's identity.
  app::Auth& auth_;
};

}  // namespace vd::api
