#pragma once

// Peer endpoints for a logyard's and a warehouse's clients, and the licence
// and permit sync from peers.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class PeerClientExports;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class PeerClientExports {
 public:
  PeerClientExports(app::PeerClientExports& exports, app::Access& access) : exports_(exports), access_(access) {}
  void bind(Bindings& b);

  // GET /api/federation/assortments/get?logyardSourceID=&logyardID=&clientID=&since=
  void getFederationAssortment(http::ResponseWriter& w, http::Request& r);
  // GET /api/federation/destinations/{id}/clients?since=: `{}` for a
  // destination that is not shared.
  void getFederationDestinationClients(http::ResponseWriter& w, http::Request& r);
  // GET /api/federation/warehouse/{id}/client/{cid}/warehouse-invoices/get
  void getFederationWarehouseInvoices(http::ResponseWriter& w, http::Request& r);
  // GET /api/federation/warehouse-assortment/invoice/{id}
  void getFederationWarehouseAssortment(http::ResponseWriter& w, http::Request& r);

  // POST /api/fendo/destinations/{id}/clients/{client}/licenses-permits/sync
  // with {"logyard": id}: refreshes the permits and licences of a partner's
  // logyard from the peers; an own or unknown logyard asks no peer.
  void syncLogyardLicensesAndPermits(http::ResponseWriter& w, http::Request& r);
  // POST /api/fendo/destinations/{id}/clients/{client}/warehouse/licenses-permits/sync
  void syncWarehouseLicensesAndPermits(http::ResponseWriter& w, http::Request& r);

 private:
  app::PeerClientExports& exports_;
  app::Access& access_;
};

}  // namespace vd::api
