#pragma once

// Patching, deleting and adding to stored routes over the handlers called
// in-process. Routes, cargo (with their twins), lines (in both tables) and
// feedback are written with SQL, so each test names exactly what it holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/route_patch.hpp"
#include "support/handlers.hpp"

namespace integration_route_patch {

namespace route_patch_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::API;
using vd::api::RoutePatch;

inline vd::app::App& app() { return Env::get().app(); }

constexpr const char* kCompanyName = "Meža SIA";
constexpr const char* kCompanyID = "c0mpany";
constexpr const char* kIdentity = "0123456789abcdef0123456789abcdef";
constexpr const char* kLogyard = "logyard1";

// The company, this server's identity and the logyard every cargo is loaded
// at; no routes.
inline void reset() {
  for (const char* table : {"routes", "route_cargo", "route_cargo_assortments", "shared_route_cargo",
                            "shared_route_cargo_assortments", "route_cargo_feedback", "shared_route_cargo_feedback",
                            "company", "federation_access_tokens"}) {
    exec(std::string("DELETE FROM ") + table);
  }
  exec("INSERT INTO company (id, name, vat_nr, created_at, updated_at) VALUES (?, ?, 'LV1', 1, 1)",
       std::string(kCompanyID), std::string(kCompanyName));
  exec("INSERT INTO federation_access_tokens VALUES (?, 'secret', 0, 1, 1, 0)", std::string(kIdentity));
  exec("INSERT IGNORE INTO source_logyards (id, name, location, source_id, driver_notes, waypoints) "
       "VALUES (?, 'Krautuve', '{}', 'src', '', 'null')",
       std::string(kLogyard));
  // The source specification "s1" of the lines that the feedback reads look at.
  exec("INSERT IGNORE INTO timbers VALUES ('product1', 'P1', 'Priede', 1, '', '', '[]', 1, 1, 0)");
  exec("INSERT IGNORE INTO timber_attributes VALUES ('attribute1', 'product1', 'zāģbaļķi', 300, 14, 40, 'A1', 0, 1, "
       "1, 0)");
  exec("INSERT IGNORE INTO source_specifications (id, source_id, attributes_id, description) "
       "VALUES ('s1', 'src', 'attribute1', '')");
}

inline std::string addRate(double hourly = 60) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO rates (id, rate_type, name, hourly_rate, created_at) VALUES (?, 'default', 'Tarifs', ?, 1)", id,
       hourly);
  return id;
}

inline std::string addRoute(const std::string& rate_id, std::int64_t closed_at = 0) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO routes (id, rate_id, number, notes, driver_notes, route, waypoints, closed_at, created_at) "
       "VALUES (?, ?, '20261201-0001', 'stored', '', 'null', 'null', ?, 1)",
       id, rate_id, closed_at);
  return id;
}

struct CargoRow {
  std::string invoice_nr = "not-set";
  std::string destination = "dest1";
  bool fotoweb = false;
  std::int64_t deleted_at = 0;
};
// A cargo of the route and its twin.
inline std::string addCargo(const std::string& route_id, const CargoRow& c = {}) {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo", "shared_route_cargo"}) {
    exec(std::string("INSERT INTO ") + table +
             " (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, fotoweb, deleted_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
         id, route_id, std::string(kLogyard), c.destination, std::string(kCompanyID), c.invoice_nr, c.fotoweb,
         c.deleted_at);
  }
  exec("UPDATE shared_route_cargo SET federation_id = ? WHERE id = ?", std::string(kIdentity), id);
  return id;
}

// A line of the cargo in both tables, loaded and accepted.
inline std::string addLine(const std::string& cargo_id, const std::string& specification, double amount) {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    exec(std::string("INSERT INTO ") + table +
             " (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted) VALUES (?, ?, ?, ?, 5, 4)",
         id, cargo_id, specification, amount);
  }
  exec("UPDATE shared_route_cargo_assortments SET federation_id = ? WHERE id = ?", std::string(kIdentity), id);
  return id;
}

// The cargo's feedback row with the KPDC document ids given.
inline std::string addFeedback(const std::string& cargo_id, const std::string& tdu_id = "",
                               const std::string& pf_id = "") {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO route_cargo_feedback (id, cargo_id, status, tdu_id, pf_id, created_at) VALUES (?, ?, 0, ?, ?, 1)",
       id, cargo_id, tdu_id, pf_id);
  return id;
}

inline std::int64_t deletedAt(const std::string& table, const std::string& id) {
  return scalar("SELECT deleted_at FROM " + table + " WHERE id = ?", id);
}

inline std::int64_t liveRows(const std::string& table, const std::string& column, const std::string& value) {
  return scalar("SELECT COUNT(*) FROM " + table + " WHERE " + column + " = ? AND deleted_at = 0", value);
}

inline Reply patch(const std::string& body, const Caller& who) {
  return call(&RoutePatch::patchRoute, "POST", "/api/fendo/routes/patch", who, body);
}

}  // namespace route_patch_test

}  // namespace integration_route_patch
