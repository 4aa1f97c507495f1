/*
 * Sets up and reads back the rows that the route tests work on. A test calls reset first and then
 * builds downwards, from a rate to a route, its cargo, and the lines and feedback of that cargo;
 * each adding function returns the new id for the next one to refer to. Cargo and lines go under
 * one id into their own table and its shared_ counterpart, the latter tagged with kIdentity. The
 * tests then call a handler and compare the tables through deletedAt, liveRows or their own SQL.
 * The database outlives a single test, so one that skips reset would count rows left by another.
 */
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

// The tests expect this name and kIdentity as federation_name and federation_id on twins that the
// handlers write, so they have to match what reset stores.
constexpr const char* kCompanyName = "Meža SIA";
constexpr const char* kCompanyID = "c0mpany";
constexpr const char* kIdentity = "0123456789abcdef0123456789abcdef";
constexpr const char* kLogyard = "logyard1";

// The company, this server's identity and the logyard every cargo is loaded
// at; no routes.
inline void reset() {
  // Each table is emptied without a condition, which is what lets tests count whole tables. Rates
  // are not cleared, so a test should refer to its rate by id.
  for (const char* table :
       {"routes", "route_cargo", "route_cargo_assortments", "shared_route_cargo", "shared_route_cargo_assortments",
        "route_cargo_feedback", "shared_route_cargo_feedback", "company", "federation_access_tokens"}) {
    exec(std::string("DELETE FROM ") + table);
  }
  seed("company", {{"id", std::string(kCompanyID)},
                   {"name", std::string(kCompanyName)},
                   {"vat_nr", "LV1"},
                   {"created_at", 1},
                   {"updated_at", 1}});
  seed("federation_access_tokens",
       {{"id", std::string(kIdentity)}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
  // These reference rows have fixed ids and are not among the tables emptied above, hence seedOnce
  // instead of seed.
  seedOnce("source_logyards", {{"id", std::string(kLogyard)},
                               {"name", "Krautuve"},
                               {"location", "{}"},
                               {"source_id", "src"},
                               {"waypoints", "null"}});
  // The source specification "s1" of the lines that the feedback reads look at.
  seedOnce("timbers", {{"id", "product1"},
                       {"code", "P1"},
                       {"description", "Priede"},
                       {"group_id", 1},
                       {"papinet_alt_codes", "[]"},
                       {"created_at", 1},
                       {"updated_at", 1}});
  seedOnce("timber_attributes", {{"id", "attribute1"},
                                 {"timber_id", "product1"},
                                 {"timber_properties", "zāģbaļķi"},
                                 {"length", 300},
                                 {"min_diameter", 14},
                                 {"max_diameter", 40},
                                 {"code", "A1"},
                                 {"created_at", 1},
                                 {"updated_at", 1}});
  // Completes the chain from specification "s1" through "attribute1" to "product1". Lines with
  // other specification ids, such as "s2", have no such rows behind them.
  seedOnce("source_specifications", {{"id", "s1"}, {"source_id", "src"}, {"attributes_id", "attribute1"}});
}

// At the default of 60 an hour a minute costs exactly 1, so 40 minutes of work add 40 to a price.
// The unloading rates are left unset.
inline std::string addRate(double hourly = 60) {
  const std::string id = vd::utils::NewID();
  seed("rates", {{"id", id}, {"rate_type", "default"}, {"name", "Tarifs"}, {"hourly_rate", hourly}, {"created_at", 1}});
  return id;
}

// Any closed_at but zero makes the route closed. The notes "stored" serve as a marker: a refused
// patch must leave them. All routes share one number, so tests tell them apart by id.
inline std::string addRoute(const std::string& rate_id, std::int64_t closed_at = 0) {
  const std::string id = vd::utils::NewID();
  seed("routes", {{"id", id},
                  {"rate_id", rate_id},
                  {"number", "20261201-0001"},
                  {"notes", "stored"},
                  {"route", "null"},
                  {"waypoints", "null"},
                  {"closed_at", closed_at},
                  {"created_at", 1}});
  return id;
}

// Tests set these with designated initialisers, which must follow the order of the fields;
// reordering them would break those calls.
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
    seed(table, {{"id", id},
                 {"route_id", route_id},
                 {"logyard_id", std::string(kLogyard)},
                 {"destination_id", c.destination},
                 {"consumer_id", std::string(kCompanyID)},
                 {"invoice_nr", c.invoice_nr},
                 {"fotoweb", c.fotoweb},
                 {"deleted_at", c.deleted_at}});
  }
  // The loop writes the same columns to both tables, so the federation is set afterwards. It
  // changes every mirror row with this id, so a twin for another federation must be seeded after
  // this call. The federation name is not set.
  exec("UPDATE shared_route_cargo SET federation_id = ? WHERE id = ?", std::string(kIdentity), id);
  return id;
}

// A line of the cargo in both tables, loaded and accepted.
inline std::string addLine(const std::string& cargo_id, const std::string& specification, double amount) {
  // Amounts 5 and 4 are fixed whatever amount is passed. They differ from the -1 that a patch
  // gives to new lines, so a kept line can be told from a new one.
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    seed(table, {{"id", id},
                 {"cargo_id", cargo_id},
                 {"specification_id", specification},
                 {"amount", amount},
                 {"amount_loaded", 5},
                 {"amount_accepted", 4}});
  }
  exec("UPDATE shared_route_cargo_assortments SET federation_id = ? WHERE id = ?", std::string(kIdentity), id);
  return id;
}

// The cargo's feedback row with the KPDC document ids given.
inline std::string addFeedback(const std::string& cargo_id, const std::string& tdu_id = "",
                               const std::string& pf_id = "") {
  const std::string id = vd::utils::NewID();
  // Writes no mirror row; a test that needs one seeds it. A document id that is not empty makes
  // the cargo one that cannot simply be dropped or deleted.
  seed("route_cargo_feedback",
       {{"id", id}, {"cargo_id", cargo_id}, {"tdu_id", tdu_id}, {"pf_id", pf_id}, {"created_at", 1}});
  return id;
}

// Selects by id alone, so use it where the id has a single row in the table; a cargo with twins
// under two federations has more.
inline std::int64_t deletedAt(const std::string& table, const std::string& id) {
  return scalar("SELECT deleted_at FROM " + table + " WHERE id = ?", id);
}

// The table and column names become part of the SQL text, and only the value is bound, so pass
// names written in the test.
inline std::int64_t liveRows(const std::string& table, const std::string& column, const std::string& value) {
  return scalar("SELECT COUNT(*) FROM " + table + " WHERE " + column + " = ? AND deleted_at = 0", value);
}

inline Reply patch(const std::string& body, const Caller& who) {
  return call(&RoutePatch::patchRoute, "POST", "/api/fendo/routes/patch", who, body);
}

}  // namespace route_patch_test

}  // namespace integration_route_patch
