/*
 * Puts a carrier's contracts, contract details and rates behind HTTP handlers that share one
 * signature, so that bind can register them with Bindings. The class keeps no data of its own: its
 * whole state is two references.
 */
#pragma once

// Transporter contracts: a carrier's contracts, their rate lines and the
// carrier's current rates.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class TransporterContracts;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class TransporterContracts {
 public:
  // Both arguments are kept as references, so they must outlive this object, and an object once
  // built cannot be assigned to another.
  TransporterContracts(app::TransporterContracts& contracts, app::Access& access)
      : contracts_(contracts), access_(access) {}
  void bind(Bindings& b);

  void createTransporterContract(http::ResponseWriter& w, http::Request& r);
  void getTransporterContracts(http::ResponseWriter& w, http::Request& r);
  void updateTransporterContract(http::ResponseWriter& w, http::Request& r);
  void deleteTransporterContract(http::ResponseWriter& w, http::Request& r);
  void createTransporterContractDetails(http::ResponseWriter& w, http::Request& r);
  void getTransporterContractDetails(http::ResponseWriter& w, http::Request& r);
  void deleteTransporterContractDetails(http::ResponseWriter& w, http::Request& r);
  void getTransporterRates(http::ResponseWriter& w, http::Request& r);

 private:
  app::TransporterContracts& contracts_;
  app::Access& access_;
};

}  // namespace vd::api
