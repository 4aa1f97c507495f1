#pragma once

// Driver views and updates, invoice-only routes and waybill certificates over
// the handlers called in-process. Rows are written with SQL so that each
// test names exactly what it holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/driver_views.hpp"
#include "api/route_patch.hpp"
#include "support/handlers.hpp"

namespace integration_driver_views {

namespace driver_views_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::API;
using vd::api::DriverViews;

inline vd::app::App& app() { return Env::get().app(); }

constexpr const char* kCompanyID = "c0mpany";
constexpr const char* kIdentity = "0123456789abcdef0123456789abcdef";
constexpr const char* kLogyard = "logyard1";
constexpr const char* kSource = "src";

inline void reset() {
  for (const char* table :
       {"routes", "route_cargo", "route_cargo_assortments", "shared_route_cargo", "shared_route_cargo_assortments",
        "route_cargo_feedback", "shared_route_cargo_feedback", "company", "federation_access_tokens", "car_users",
        "transporter_cars"}) {
    exec(std::string("DELETE FROM ") + table);
  }
  exec("INSERT INTO company (id, name, vat_nr, created_at, updated_at) VALUES (?, 'Meža SIA', 'LV1', 1, 1)",
       std::string(kCompanyID));
  exec("INSERT INTO federation_access_tokens VALUES (?, 'secret', 0, 1, 1, 0)", std::string(kIdentity));
  exec("INSERT IGNORE INTO source_logyards (id, name, location, source_id, driver_notes, waypoints) "
       "VALUES (?, 'Krautuve', '{}', ?, '', 'null')",
       std::string(kLogyard), std::string(kSource));
  // The source specification "s1" of the lines that the feedback reads look at.
  exec("INSERT IGNORE INTO timbers VALUES ('product1', 'P1', 'Priede', 1, '', '', '[]', 1, 1, 0)");
  exec("INSERT IGNORE INTO timber_attributes VALUES ('attribute1', 'product1', 'zāģbaļķi', 300, 14, 40, 'A1', 0, 1, "
       "1, 0)");
  exec("INSERT IGNORE INTO source_specifications (id, source_id, attributes_id, description) "
       "VALUES ('s1', 'src', 'attribute1', '')");
}

struct RouteRow {
  std::string car_id = "car1";
  std::string rate_id = "rate1";
  std::string number = "20260105-0001";
  std::string user_id;
  bool available = true, completed = false, canceled = false, draft = false;
  std::int64_t closed_at = 0, created_at = 1, deleted_at = 0;
  double price = 0;
};
inline std::string addRoute(const RouteRow& r = {}) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO routes (id, car_id, rate_id, number, notes, driver_notes, route, waypoints, available, "
       "completed, canceled, draft, user_id, price, closed_at, created_at, deleted_at) "
       "VALUES (?, ?, ?, ?, '', '', 'null', 'null', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
       id, r.car_id, r.rate_id, r.number, r.available, r.completed, r.canceled, r.draft, r.user_id, r.price,
       r.closed_at, r.created_at, r.deleted_at);
  return id;
}

// A cargo of the route from the logyard and its twin.
inline std::string addCargo(const std::string& route_id, const std::string& consumer = kCompanyID,
                            const std::string& parent_invoice = "") {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo", "shared_route_cargo"}) {
    exec(std::string("INSERT INTO ") + table +
             " (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, parent_invoice) "
             "VALUES (?, ?, ?, 'dest1', ?, 'not-set', ?)",
         id, route_id, std::string(kLogyard), consumer, parent_invoice);
  }
  exec("UPDATE shared_route_cargo SET federation_id = ? WHERE id = ?", std::string(kIdentity), id);
  return id;
}

// A line of the cargo in both tables, not yet loaded.
inline std::string addLine(const std::string& cargo_id) {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    exec(std::string("INSERT INTO ") + table +
             " (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted) VALUES (?, ?, 's1', 5, -1, -1)",
         id, cargo_id);
  }
  return id;
}

inline void addFeedback(const std::string& cargo_id, const std::string& tdu_id = "", const std::string& kva_ids = "",
                        const std::string& pf_id = "") {
  exec("INSERT INTO route_cargo_feedback (id, cargo_id, status, tdu_id, kva_ids, pf_id, created_at) "
       "VALUES (?, ?, 0, ?, ?, ?, 1)",
       vd::utils::NewID(), cargo_id, tdu_id, kva_ids, pf_id);
}

inline std::string text(const std::string& statement, const std::string& id) {
  return scalar<std::string>(statement, id);
}

}  // namespace driver_views_test

}  // namespace integration_driver_views
