/*
 * Test data goes straight into the database as rows, and the helpers that create them return fresh
 * ids, so calls chain: a source id goes into addLogyard, a logyard id into waypoints, and that
 * text into a route. A test then acts through postRoute, which calls the handler, or through
 * routeOperations, which skips it. The tests share one database. home and clearRoutes empty only
 * the tables they name, so rates, sources and destinations left by earlier tests stay, and a test
 * should find its rows by id.
 */
#pragma once

// Route creation, waypoint checks and route prices over the handlers called
// in-process: the company, this server's identity, rates, sources with
// logyards, destinations and products written with SQL.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/routes.hpp"
#include "app/routes.hpp"
#include "domain/routes.hpp"
#include "support/handlers.hpp"

namespace integration_route_create {

namespace route_create_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::Routes;
using vd::domain::Route;

// Calling the operations directly lets a test read the error message, which the handler's answer
// replaces with a plain "Bad request".
inline vd::app::Routes& routeOperations() { return Env::get().operations<vd::app::Routes>(); }

constexpr const char* kCompanyName = "Meža SIA";
constexpr const char* kIdentity = "0123456789abcdef0123456789abcdef";

// The company and, unless `identity` is empty, this server's federation identity.
inline void home(const std::string& identity = kIdentity) {
  // Both tables are emptied before seeding because the company id is fixed and a test may call
  // home again to change the identity midway.
  exec("DELETE FROM company");
  seed("company", {{"id", "c0mpany"},
                   {"name", std::string(kCompanyName)},
                   {"vat_nr", "LV1"},
                   {"created_at", 1},
                   {"updated_at", 1}});
  exec("DELETE FROM federation_access_tokens");
  if (!identity.empty())
    seed("federation_access_tokens", {{"id", identity}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
}

inline void clearRoutes() {
  // Tables are emptied by name, so a new table holding route data must be added here or its rows
  // outlive clearRoutes.
  for (const char* table :
       {"routes", "route_cargo", "route_cargo_assortments", "shared_route_cargo", "shared_route_cargo_assortments"}) {
    exec(std::string("DELETE FROM ") + table);
  }
}

// The defaults describe a live rate that charges 60 an hour and nothing for unloading. Tests fill
// it with designated initialisers, which must follow the declaration order, so moving a field
// breaks them.
struct RateRow {
  std::string type = "default", name = "Tarifs";
  double hourly = 60, under = 0, over = 0;
  std::string steps;  // a ladder's steps as stored JSON
  std::int64_t created_at = 1, deleted_at = 0;
};
inline std::string addRate(const RateRow& r) {
  const std::string id = vd::utils::NewID();
  seed("rates", {{"id", id},
                 {"rate_type", r.type},
                 {"name", r.name},
                 {"base_unloading_under", r.under},
                 {"base_unloading_over", r.over},
                 {"hourly_rate", r.hourly},
                 {"created_at", r.created_at},
                 {"deleted_at", r.deleted_at}});
  // Steps live in their own table under the rate's id. A ladder rate given no steps gets no row
  // there.
  if (!r.steps.empty())
    seed("ladder_rates", {{"rate_id", id}, {"steps", r.steps}, {"created_at", 1}, {"updated_at", 1}});
  return id;
}

inline std::string addSource(const std::string& department = "", std::int64_t date_finished = 0) {
  const std::string id = vd::utils::NewID();
  seed("sources", {{"id", id}, {"department_id", department}, {"date_finished", date_finished}});
  return id;
}

struct LogyardRow {
  std::int64_t deleted_at = 0;
  bool preparation = false, export_complete = false, inacessible = false;
};
inline std::string addLogyard(const std::string& source_id, const LogyardRow& l = {}) {
  const std::string id = vd::utils::NewID();
  seed("source_logyards", {{"id", id},
                           {"name", "Krautuve"},
                           {"location", "{}"},
                           {"source_id", source_id},
                           {"waypoints", "null"},
                           {"preparation", l.preparation},
                           {"export_complete", l.export_complete},
                           {"inacessible", l.inacessible},
                           {"deleted_at", l.deleted_at}});
  return id;
}

// A non-zero deleted_at marks the destination as deleted.
inline std::string addDestination(std::int64_t deleted_at = 0) {
  const std::string id = vd::utils::NewID();
  seed("destinations", {{"id", id},
                        {"name", "Ostas"},
                        {"working_days", "[]"},
                        {"location", "{}"},
                        {"printables", "{}"},
                        {"waypoints", "null"},
                        {"deleted_at", deleted_at}});
  return id;
}

// A user's live membership of a (live) department.
inline void joinDepartment(const std::string& user_id, const std::string& department_id) {
  // Several users may join the same department, so its row is inserted once while every call adds
  // a new membership.
  seedOnce("departments", {{"id", department_id}, {"name", "N"}});
  seed("department_users", {{"id", vd::utils::NewID()}, {"department_id", department_id}, {"user_id", user_id}});
}

// Waypoints naming a logyard and a destination (either may be empty).
inline std::string waypoints(const std::string& logyard, const std::string& destination) {
  // For "L" and "D" the result is
  // [{"loading_places":{"id":"L"}},{"destinations":{"id":"D","kpdc":1}}], and for two empty ids it
  // is []. The ids are pasted in unescaped, so they must not contain quotes or backslashes.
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
