#pragma once

// Peer endpoints for this server's departments, clients and waybill numbers.

#include "platform/http/handler.hpp"

namespace vd::app {
class FederationPeerNumbers;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class FederationPeerNumbers {
 public:
  explicit FederationPeerNumbers(app::FederationPeerNumbers& numbers) : numbers_(numbers) {}
  void bind(Bindings& b);

  void getFederationDepartmentData(http::ResponseWriter& w, http::Request& r);
  // The clients of the partner type named by the query value `type`.
  void getFederationClients(http::ResponseWriter& w, http::Request& r);
  void getFederationInvoiceNumbering(http::ResponseWriter& w, http::Request& r);
  // Draws the next number of the series covering a peer's cargo origin here.
  void generateFederationInvoiceNumber(http::ResponseWriter& w, http::Request& r);

 private:
  app::FederationPeerNumbers& numbers_;
};

}  // namespace vd::api
