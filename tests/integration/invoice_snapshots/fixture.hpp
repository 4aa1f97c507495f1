#pragma once

// The master data behind a waybill, written with SQL once per binary: the
// own company, a consumer, a transporter with a car and a trailer, a
// driver, a source with its department, logyard, supplier and papers, an own
// destination, a warehouse with a client link, a rate, and a peer with its
// company details, destination, logyard, source and department in the mirror
// tables. Routes, cargo and feedback rows are added per test.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "api/feedback_edit.hpp"
#include "api/invoice_snapshots.hpp"
#include "domain/feedback.hpp"
#include "support/handlers.hpp"

namespace integration_invoice_snapshots {

namespace invoice_snapshots_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::FeedbackEdit;
using vd::api::InvoiceSnapshots;

inline vd::store::RouteStore& routes() { return *Env::get().app().Store.Routes; }

// Ids of the master data.
struct World {
  std::string driver;
};

inline const World& world() {
  static const World w = [] {
    World w;
    exec("INSERT INTO company (id, name, vat_nr, line1, city, zip_code, county, country, bank_id, account, "
         "global_id, created_at, updated_at) VALUES ('c0mpany', 'Meža SIA', 'LV400', 'Meža iela 1', 'Rīga', "
         "'LV-1010', 'Rīgas', 'LV', 'b-swed', 'LV00SWED', 'G-1', 1, 1)");
    exec("INSERT INTO federation_access_tokens VALUES ('ownfed', 'secret', 0, 1, 1, 0)");
    exec("INSERT INTO company_forms (id, name) VALUES ('f-sia', 'SIA')");
    exec("INSERT INTO banks (id, name, code) VALUES ('b-swed', 'Swedbank', 'HABALV22'), "
         "('b-seb', 'SEB', 'UNLALV2X')");
    exec("INSERT INTO clients (id, company_form_id, vat_nr, name, line1, city, country, bank_id, account, reg_no, "
         "global_id) VALUES ('cons', 'f-sia', 'LV500', 'Zāģētava', 'Zāģu iela 3', 'Liepāja', 'LV', 'unlalv2x', "
         "'LV11UNLA', '500', 'G-5'), "
         "('trans', 'f-sia', 'LV600', 'Vedējs', '', 'Cēsis', 'LV', '', '', '600', ''), "
         "('supp', '', 'LV700', 'Piegādātājs', '', '', '', '', '', '700', ''), "
         "('c0mpany', '', 'LV400', 'Meža SIA', '', '', '', '', '', '400', '')");
    exec("INSERT INTO transporter_cars (id, client_id, license_plate) VALUES ('car1', 'trans', 'AB-123'), "
         "('car2', 'trans', 'CD-456'), "
         "('car-own', 'c0mpany', 'OWN-1')");
    exec("INSERT INTO transporter_trailers (id, client_id, license_plate) VALUES ('tr1', 'trans', 'TR-9')");
    w.driver = addUser(vd::utils::NewID() + "@driver.lv", "system_user", 0, "Jānis", "Koks ");
    exec("INSERT INTO departments (id, name, description, payment_order, invoice_footer, deleted_at) "
         "VALUES ('dep1', 'Centrs', '', '14 dienas', 'Paldies', 0), ('dep2', 'Noliktava', '', '7 dienas', 'Kājene', 0), "
         "('dep-gone', 'Slēgta', '', '', '', 4)");
    exec("INSERT INTO sources (id, code, property, cadastre_nr, county, parish, supplier_id, department_id, "
         "deleted_at) VALUES ('src1', 'S-7', 'Mežs', '8000-1', 'Rīga', 'Centrs', 'supp', 'dep1', 0), "
         "('src-del', 'S-8', '', '', '', '', '', 'dep1', 5), ('src-gd', 'S-9', '', '', '', '', '', 'dep-gone', 0)");
    exec("INSERT INTO source_logyards (id, name, location, source_id, driver_notes, waypoints) "
         "VALUES ('ly1', 'Krautuve', '{}', 'src1', '', 'null'), "
         "('ly-del', 'Dzēstā', '{}', 'src-del', '', 'null'), ('ly-gd', 'Bez nodaļas', '{}', 'src-gd', '', 'null')");
    exec("INSERT INTO source_licenses VALUES ('lic-open', 'src1', 'L-1', 'Rīgas', 'Centra', "
         "'[{\"cadastre_nr\":\"8000-1\",\"blocks\":null}]', 100, 0, '', 1, 1, 0)");
    exec("INSERT INTO source_licenses VALUES ('lic-gone', 'src1', 'L-2', '', '', '[]', 1, 0, '', 1, 1, 9)");
    exec("INSERT INTO source_permits VALUES ('per-old', 'src1', 'P-1', 'A', 'B', 'C', 'D', 1, 2, '', 1, 1, 0)");
    exec("INSERT INTO destinations VALUES ('dest1', 'Osta', 'Ostas iela 1', 'null', '', '', '', '', '{}', 'null', "
         "0, 'null', 0, 0, 1, 1, 0)");
    exec("INSERT INTO destinations VALUES ('wh1', 'Noliktava A', 'Noliktavu iela 2', 'null', '', '', '', '', '{}', "
         "'null', 0, 'null', 0, 0, 1, 1, 0)");
    exec("INSERT INTO destination_clients (id, destination_id, client_id, department_id, notes) "
         "VALUES ('dc1', 'wh1', 'cons', 'dep2', '')");
    exec("INSERT INTO destination_clients (id, destination_id, client_id, department_id, notes, deleted_at) "
         "VALUES ('dc-gone', 'wh1', 'trans', 'dep1', '', 3)");
    exec("INSERT INTO rates (id, name, hourly_rate) VALUES ('rate1', 'Stundas', 60)");

    // The peer: its company details, destination, logyard, source and department.
    exec("INSERT INTO federations VALUES ('fedrow', 'srv1', 'peerfed', 'Partneris', '', 1, 0, '#c', '', ?, 0, 0)",
         std::string(R"({"id":"peerco","name":"Partneris SIA","vat_nr":"LV900","bank_id":"HABALV22"})"));
    exec("INSERT INTO shared_clients (id, company_form_id, vat_nr, name, reg_no, federation_id, federation_name) "
         "VALUES ('peerco', 'f-sia', 'LV900', 'Partneris SIA', '900', 'peerfed', 'Partneris')");
    exec("INSERT INTO shared_destinations VALUES ('peerdest', 'Partnera osta', 'Tālā iela 5', 'null', '', '', '', "
         "'', '{}', 'null', 0, 'null', 0, 'peerfed', 'Partneris', 1, 1, 0)");
    exec("INSERT INTO shared_source_logyards (id, name, location, source_id, driver_notes, waypoints, "
         "federation_id, federation_name) VALUES ('peerly', 'Partnera krautuve', '{}', 'peersrc', '', 'null', "
         "'peerfed', 'Partneris')");
    exec("INSERT INTO shared_sources (id, code, property, cadastre_nr, county, department_id, federation_id, "
         "federation_name) VALUES ('peersrc', 'PS-1', 'Sils', '9000-1', '', 'peerdep', 'peerfed', 'Partneris')");
    exec("INSERT INTO shared_departments (id, name, description, payment_order, invoice_footer, federation_id, "
         "federation_name) VALUES ('peerdep', 'Partnera nodaļa', '', '30 dienas', '', 'peerfed', 'Partneris')");
    exec("INSERT INTO shared_destination_clients (id, destination_id, client_id, federation_id, federation_name, "
         "department_id, notes) VALUES ('sdc1', 'peerdest', 'peerco', 'peerfed', 'Partneris', 'peerdep', '')");
    return w;
  }();
  return w;
}

// A route of the transporter with car, trailer, driver and rate.
struct RouteRow {
  std::string car_id = "car1", rate_id = "rate1", transporter_id = "trans", trailer_id = "tr1";
  bool trailer = true;
  std::int64_t closed_at = 0, deleted_at = 0;
};

inline std::string addRoute(const RouteRow& r = {}) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO routes (id, car_id, rate_id, number, notes, driver_notes, route, waypoints, transporter_id, "
       "driver_id, trailer, trailer_id, closed_at, deleted_at) VALUES (?, ?, ?, '20261201-0001', '', '', 'null', "
       "'null', ?, ?, ?, ?, ?, ?)",
       id, r.car_id, r.rate_id, r.transporter_id, world().driver, r.trailer, r.trailer_id, r.closed_at, r.deleted_at);
  return id;
}

struct CargoRow {
  std::string logyard_id = "ly1", warehouse_id, destination_id = "dest1", consumer_id = "cons",
              warehouse_client_id, invoice_nr = "W-1", parent_invoice;
  std::int64_t date = 0;
};

inline std::string addCargo(const std::string& route_id, const CargoRow& c = {}) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO route_cargo (id, route_id, logyard_id, warehouse_id, destination_id, consumer_id, "
       "warehouse_client_id, invoice_nr, parent_invoice, date) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
       id, route_id, c.logyard_id, c.warehouse_id, c.destination_id, c.consumer_id, c.warehouse_client_id,
       c.invoice_nr, c.parent_invoice, c.date);
  return id;
}

// A live feedback row of the cargo with this stored snapshot (NULL when none).
inline std::string addFeedback(const std::string& cargo_id, const std::optional<std::string>& snapshot = {},
                               std::int64_t deleted_at = 0) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO route_cargo_feedback (id, cargo_id, tdu_id, created_at, updated_at, deleted_at, "
       "invoice_snapshot) VALUES (?, ?, '', 1, 1, ?, ?)",
       id, cargo_id, deleted_at, snapshot);
  return id;
}

inline std::optional<std::string> storedSnapshot(const std::string& feedback_id) {
  auto r = db().scalar<std::optional<std::string>>("SELECT invoice_snapshot FROM route_cargo_feedback WHERE id = ?",
                                                   feedback_id);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : std::nullopt;
}

}  // namespace invoice_snapshots_test

}  // namespace integration_invoice_snapshots
