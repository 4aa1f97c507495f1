/*
 * Puts the database into a known state and builds the rows that the driver view tests work on. A
 * test starts with reset(), because several tests count the rows of a whole table and would
 * otherwise see those of earlier tests. The builders then run from the outside in: addRoute gives
 * the id that addCargo takes, and addCargo the id for addLine and addFeedback. A cargo and its
 * lines are written twice under one id, to the own and the shared table, while routes and feedback
 * go to the own tables alone.
 */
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

// The default consumer of a cargo and the id of the company row. The invoice test repeats the
// value inside its JSON text, so both must change together.
constexpr const char* kCompanyID = "c0mpany";
// Serves as the id of the access token row and as the federation_id of shared cargo. The invoice
// test expects newly created shared cargo to carry it too.
constexpr const char* kIdentity = "0123456789abcdef0123456789abcdef";
constexpr const char* kLogyard = "logyard1";
// The specification row at the end of reset() repeats this value as a literal, so the two must
// stay equal.
constexpr const char* kSource = "src";

// The listed tables are emptied and get their company and token rows back. The tables filled
// through seedOnce are not emptied; a plain seed there would insert the same ids again on the next
// reset.
inline void reset() {
  for (const char* table : {"routes", "route_cargo", "route_cargo_assortments", "shared_route_cargo",
                            "shared_route_cargo_assortments", "route_cargo_feedback", "shared_route_cargo_feedback",
                            "company", "federation_access_tokens", "car_users", "transporter_cars"}) {
    // A table name cannot be bound as a statement parameter, so it is joined into the text.
    exec(std::string("DELETE FROM ") + table);
  }
  seed(
      "company",
      {{"id", std::string(kCompanyID)}, {"name", "Meža SIA"}, {"vat_nr", "LV1"}, {"created_at", 1}, {"updated_at", 1}});
  seed("federation_access_tokens",
       {{"id", std::string(kIdentity)}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
  seedOnce("source_logyards", {{"id", std::string(kLogyard)},
                               {"name", "Krautuve"},
                               {"location", "{}"},
                               {"source_id", std::string(kSource)},
                               {"waypoints", "null"}});
  // The source specification "s1" of the lines that the feedback reads look at.
  seedOnce("timbers", {{"id", "product1"},
                       {"code", "P1"},
                       {"description", "Priede"},
                       {"group_id", 1},
                       {"papinet_alt_codes", "[]"},
                       {"created_at", 1},
                       {"updated_at", 1}});
  // The middle of a chain: specification "s1" points to this attribute row, which points to the
  // timber "product1". The ids must match for a read to get from a line to its product.
  seedOnce("timber_attributes", {{"id", "attribute1"},
                                 {"timber_id", "product1"},
                                 {"timber_properties", "zāģbaļķi"},
                                 {"length", 300},
                                 {"min_diameter", 14},
                                 {"max_diameter", 40},
                                 {"code", "A1"},
                                 {"created_at", 1},
                                 {"updated_at", 1}});
  seedOnce("source_specifications", {{"id", "s1"}, {"source_id", "src"}, {"attributes_id", "attribute1"}});
}

// The defaults describe an open, ordinary route, so a test names just what differs. Designated
// initializers must follow the order of declaration, so moving a field can break the calls that
// use them.
struct RouteRow {
  std::string car_id = "car1";
  std::string rate_id = "rate1";
  std::string number = "20260105-0001";
  std::string user_id;
  bool available = true, completed = false, canceled = false, draft = false;
  // Zero in closed_at or deleted_at means open or live. Routes share created_at 1 unless told
  // otherwise, so a test that depends on order must set it.
  std::int64_t closed_at = 0, created_at = 1, deleted_at = 0;
  double price = 0;
};
// Writes the own table only and returns the new id, which the other builders and the SQL checks
// need.
inline std::string addRoute(const RouteRow& r = {}) {
  const std::string id = vd::utils::NewID();
  seed("routes", {{"id", id},
                  {"car_id", r.car_id},
                  {"rate_id", r.rate_id},
                  {"number", r.number},
                  {"route", "null"},
                  {"waypoints", "null"},
                  {"available", r.available},
                  {"completed", r.completed},
                  {"canceled", r.canceled},
                  {"draft", r.draft},
                  {"user_id", r.user_id},
                  {"price", r.price},
                  {"closed_at", r.closed_at},
                  {"created_at", r.created_at},
                  {"deleted_at", r.deleted_at}});
  return id;
}

// A cargo of the route from the logyard and its twin.
inline std::string addCargo(const std::string& route_id, const std::string& consumer = kCompanyID,
                            const std::string& parent_invoice = "") {
  // One id serves both tables, so a cargo and its twin can be looked up, or joined to their lines,
  // by the same value.
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo", "shared_route_cargo"}) {
    seed(table, {{"id", id},
                 {"route_id", route_id},
                 {"logyard_id", std::string(kLogyard)},
                 {"destination_id", "dest1"},
                 {"consumer_id", consumer},
                 {"invoice_nr", "not-set"},
                 {"parent_invoice", parent_invoice}});
  }
  // Set afterwards because the loop writes the same columns to both tables, and this value is
  // meant for the shared one.
  exec("UPDATE shared_route_cargo SET federation_id = ? WHERE id = ?", std::string(kIdentity), id);
  return id;
}

// A line of the cargo in both tables, not yet loaded.
inline std::string addLine(const std::string& cargo_id) {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    // amount_loaded is left to its column default, which the tests see as -1.
    seed(table, {{"id", id}, {"cargo_id", cargo_id}, {"specification_id", "s1"}, {"amount", 5}});
  }
  return id;
}

// kva_ids is stored as JSON text: "[]" is a list without ids, and the default is an empty text
// rather than a list. No shared twin is written.
inline void addFeedback(const std::string& cargo_id, const std::string& tdu_id = "", const std::string& kva_ids = "",
                        const std::string& pf_id = "") {
  seed("route_cargo_feedback", {{"id", vd::utils::NewID()},
                                {"cargo_id", cargo_id},
                                {"tdu_id", tdu_id},
                                {"kva_ids", kva_ids},
                                {"pf_id", pf_id},
                                {"created_at", 1}});
}

// Reads one text column by id; the scalar calls without a type are used for whole numbers.
inline std::string text(const std::string& statement, const std::string& id) {
  return scalar<std::string>(statement, id);
}

}  // namespace driver_views_test

}  // namespace integration_driver_views
