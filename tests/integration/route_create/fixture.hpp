#pragma once

// Route creation, waypoint checks and route prices over the handlers called
// in-process: the company, this server's identity, rates, sources with
// logyards, destinations and products written with SQL.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/routes.hpp"
#include "domain/routes.hpp"
#include "support/handlers.hpp"

namespace integration_route_create {

namespace route_create_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::Routes;
using vd::domain::Route;

inline vd::app::App& app() { return Env::get().app(); }

constexpr const char* kCompanyName = "Meža SIA";
constexpr const char* kIdentity = "0123456789abcdef0123456789abcdef";

// The company and, unless `identity` is empty, this server's federation identity.
inline void home(const std::string& identity = kIdentity) {
  exec("DELETE FROM company");
  exec("INSERT INTO company (id, name, vat_nr, created_at, updated_at) VALUES ('c0mpany', ?, 'LV1', 1, 1)",
       std::string(kCompanyName));
  exec("DELETE FROM federation_access_tokens");
  if (!identity.empty()) exec("INSERT INTO federation_access_tokens VALUES (?, 'secret', 0, 1, 1, 0)", identity);
}

inline void clearRoutes() {
  for (const char* table : {"routes", "route_cargo", "route_cargo_assortments", "shared_route_cargo",
                            "shared_route_cargo_assortments"}) {
    exec(std::string("DELETE FROM ") + table);
  }
}

struct RateRow {
  std::string type = "default", name = "Tarifs";
  double hourly = 60, under = 0, over = 0;
  std::string steps;  // a ladder's steps as stored JSON
  std::int64_t created_at = 1, deleted_at = 0;
};
inline std::string addRate(const RateRow& r) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO rates (id, rate_type, name, base_unloading_under, base_unloading_over, hourly_rate, created_at, "
       "deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
       id, r.type, r.name, r.under, r.over, r.hourly, r.created_at, r.deleted_at);
  if (!r.steps.empty()) exec("INSERT INTO ladder_rates VALUES (?, ?, 1, 1, 0)", id, r.steps);
  return id;
}

inline std::string addSource(const std::string& department = "", std::int64_t date_finished = 0) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO sources (id, department_id, date_finished) VALUES (?, ?, ?)", id, department, date_finished);
  return id;
}

struct LogyardRow {
  std::int64_t deleted_at = 0;
  bool preparation = false, export_complete = false, inacessible = false;
};
inline std::string addLogyard(const std::string& source_id, const LogyardRow& l = {}) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO source_logyards (id, name, location, source_id, driver_notes, waypoints, preparation, "
       "export_complete, inacessible, deleted_at) VALUES (?, 'Krautuve', '{}', ?, '', 'null', ?, ?, ?, ?)",
       id, source_id, l.preparation, l.export_complete, l.inacessible, l.deleted_at);
  return id;
}

inline std::string addDestination(std::int64_t deleted_at = 0) {
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO destinations (id, name, working_days, location, printables, waypoints, deleted_at) "
       "VALUES (?, 'Ostas', '[]', '{}', '{}', 'null', ?)",
       id, deleted_at);
  return id;
}

// A user's live membership of a (live) department.
inline void joinDepartment(const std::string& user_id, const std::string& department_id) {
  exec("INSERT IGNORE INTO departments (id, name, description, payment_order, invoice_footer) "
       "VALUES (?, 'N', '', '', '')",
       department_id);
  exec("INSERT INTO department_users (id, department_id, user_id) VALUES (?, ?, ?)", vd::utils::NewID(),
       department_id, user_id);
}

// Waypoints naming a logyard and a destination (either may be empty).
inline std::string waypoints(const std::string& logyard, const std::string& destination) {
  std::string out = "[";
  if (!logyard.empty()) out += R"({"loading_places":{"id":")" + logyard + R"("}})";
  if (!destination.empty()) {
    if (!logyard.empty()) out += ",";
    out += R"({"destinations":{"id":")" + destination + R"(","kpdc":1}})";
  }
  return out + "]";
}

inline Reply postRoute(const std::string& body, const Caller& who) {
  return call(&Routes::createRoute, "POST", "/api/fendo/routes/create", who, body);
}

inline std::int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table); }

}  // namespace route_create_test

}  // namespace integration_route_create
