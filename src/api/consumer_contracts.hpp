/*
 * Declares the HTTP handlers for consumer contracts and for the lines within them. Both groups
 * work through the same contract service and access checker, and bind makes them reachable by
 * name.
 */
#pragma once

// Consumer contracts and their lines, under /api/fendo/clients/{id}/contracts/.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class ConsumerContracts;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class ConsumerContracts {
 public:
  ConsumerContracts(app::ConsumerContracts& contracts, app::Access& access) : contracts_(contracts), access_(access) {}
  void bind(Bindings& b);

  void createConsumerContract(http::ResponseWriter& w, http::Request& r);
  void getConsumerContracts(http::ResponseWriter& w, http::Request& r);
  void updateConsumerContract(http::ResponseWriter& w, http::Request& r);
  void deleteConsumerContract(http::ResponseWriter& w, http::Request& r);
  void createConsumerContractDetails(http::ResponseWriter& w, http::Request& r);
  void getConsumerContractDetails(http::ResponseWriter& w, http::Request& r);
  void updateConsumerContractDetails(http::ResponseWriter& w, http::Request& r);
  void deleteConsumerContractDetails(http::ResponseWriter& w, http::Request& r);

 private:
  // Both members are references to objects owned elsewhere, which must outlive this one. The
  // service shares its class name with the handler class, hence the app:: prefix.
  app::ConsumerContracts& contracts_;
  app::Access& access_;
};

}  // namespace vd::api
