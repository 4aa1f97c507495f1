#pragma once

// Departments with their sources, logyards and a warehouse client link,
// this server's federation token and a peer's logyard and warehouse in the
// mirror tables, written once per binary. Series, routes and cargo are added
// per test.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/waybill_numbers.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "support/handlers.hpp"

namespace integration_waybill_numbers {

namespace waybill_numbers_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::WaybillNumbers;

inline vd::store::RouteStore& routes() { return *Env::get().app().Store.Routes; }

inline void world() {
  static const bool done = [] {
    exec("INSERT INTO federation_access_tokens VALUES ('ownfed', 'secret', 0, 1, 1, 0)");
    exec("INSERT INTO departments (id, parent_id, name, description, payment_order, invoice_footer, deleted_at) "
         "VALUES ('dA', '', 'A', '', '', '', 0), ('dB', '', 'B', '', '', '', 0), "
         "('dSub', 'dA', 'A-1', '', '', '', 0), ('dC', '', 'C', '', '', '', 0)");
    exec("INSERT INTO sources (id, code, department_id, deleted_at) VALUES ('sA', 'S-A', 'dA', 0), "
         "('sB', 'S-B', 'dB', 0), ('sSub', 'S-S', 'dSub', 0), ('sC', 'S-C', 'dC', 0)");
    exec("INSERT INTO source_logyards (id, name, location, source_id, driver_notes, waypoints) VALUES "
         "('lA', 'A', '{}', 'sA', '', 'null'), ('lB', 'B', '{}', 'sB', '', 'null'), "
         "('lSub', 'S', '{}', 'sSub', '', 'null'), ('lC', 'C', '{}', 'sC', '', 'null')");
    exec("INSERT INTO destination_clients (id, destination_id, client_id, department_id, notes, deleted_at) "
         "VALUES ('dc1', 'wh', 'cl', 'dB', '', 0), ('dc2', 'wh', 'gone', 'dA', '', 3)");
    // The own logyard as this server's own peer export lists it: not a peer's.
    exec("INSERT INTO shared_source_logyards (id, name, location, source_id, driver_notes, waypoints, "
         "federation_id, federation_name) VALUES ('lA', 'A', '{}', 'sA', '', 'null', 'ownfed', 'Mēs'), "
         "('lPeer', 'P', '{}', 'sP', '', 'null', 'peerfed', 'Partneris')");
    exec("INSERT INTO company (id, name, vat_nr, created_at, updated_at) VALUES ('c0mp', 'Mēs SIA', 'LV1', 1, 1)");
    exec("INSERT INTO shared_departments (id, parent_id, name, description, address, payment_order, "
         "invoice_footer, federation_id, federation_name, created_at, updated_at, deleted_at) VALUES "
         "('dPeer', '', 'Partnera', '', '', '', '', 'peerfed', 'Partneris', 1, 1, 0), "
         "('dPeerSub', 'dPeer', 'Partnera-1', '', '', '', '', 'peerfed', 'Partneris', 1, 1, 0)");
    exec("INSERT INTO shared_sources (id, code, department_id, federation_id, updated_at) "
         "VALUES ('sPeer', 'S-P', 'dPeerSub', 'peerfed', 1)");
    exec("INSERT INTO shared_destinations VALUES ('whPeer', 'P', '', 'null', '', '', '', '', '{}', 'null', 0, "
         "'null', 0, 'peerfed', 'Partneris', 1, 1, 0)");
    return true;
  }();
  (void)done;
}

// The department's one live series, "ABC - " + counter.
inline void series(const std::string& department, const std::string& current, const std::string& end,
                   std::int64_t end_date = 4102444800) {
  exec("DELETE FROM invoice_numbering WHERE department_id = ?", department);
  exec("INSERT INTO invoice_numbering VALUES (?, 'ABC - ', '', '0001', ?, ?, ?, 0, ?, 1, 1, 0)",
       vd::utils::NewID(), end, current, department, end_date);
}

// A FakePeer as this server's only peer, with its federation row.
inline void onlyPeer(const std::string& address) {
  exec("DELETE FROM federation_servers");
  exec("DELETE FROM federations");
  auto added = vd::sqlstore::NewFederationRepository(Env::get().app().Store.db)->CreateServer(address, "tok");
  ASSERT_TRUE(added) << added.error().message;
  exec("INSERT INTO federations VALUES ('fedrow', ?, 'peerfed', 'Partneris', '', 1, 0, '#c', '', '{}', 0, 0)",
       added->ID);
}

inline std::string counter(const std::string& department) {
  return scalar<std::string>(
      "SELECT current_number FROM invoice_numbering WHERE department_id = ? AND deleted_at = 0", department);
}

inline std::string addRoute(std::int64_t closed_at = 0) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO routes (id, number, notes, driver_notes, route, waypoints, closed_at) "
       "VALUES (?, '20261201-0001', '', '', 'null', 'null', ?)",
       id, closed_at);
  return id;
}

struct Origin {
  std::string logyard_id = "lA", warehouse_id, warehouse_client_id;
};

// An unnumbered cargo with its mirror row.
inline std::string addCargo(const std::string& route_id, const Origin& o = {}) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO route_cargo (id, route_id, logyard_id, warehouse_id, warehouse_client_id, invoice_nr) "
       "VALUES (?, ?, ?, ?, ?, 'not-set')",
       id, route_id, o.logyard_id, o.warehouse_id, o.warehouse_client_id);
  exec("INSERT INTO shared_route_cargo (id, route_id, logyard_id, federation_id, invoice_nr) "
       "VALUES (?, ?, ?, 'ownfed', 'not-set')",
       id, route_id, o.logyard_id);
  return id;
}

inline std::string numberOf(const std::string& cargo_id, const char* table = "route_cargo") {
  return scalar<std::string>(std::string("SELECT invoice_nr FROM ") + table + " WHERE id = ?", cargo_id);
}

inline void motherDepartmentInvoices(bool on) {
  exec("UPDATE invoice_settings SET mother_department_invoices = ?", on);
}

}  // namespace waybill_numbers_test

}  // namespace integration_waybill_numbers
