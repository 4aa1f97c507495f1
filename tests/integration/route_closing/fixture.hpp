/*
 * Writes rows straight into the tables and reads closing times back, so a test can set up states
 * directly, such as a route both closed and deleted. The helpers that add a route, a cargo or a
 * logyard return its new id, and tests chain them: logyard, route, cargo of both, then feedback of
 * the cargo. All of it lands in the one database of the shared environment, so a test calls
 * clearRoutes before it seeds. The functions are inline because several test files include this
 * header.
 */
#pragma once

// Routes, cargo, feedback and source types written with SQL; the closing
// endpoints and the route list called in-process.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/route_closing.hpp"
#include "domain/route_closing.hpp"
#include "domain/routes.hpp"
#include "support/handlers.hpp"
#include "utils/id.hpp"

namespace integration_route_closing {

namespace route_closing_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::RouteClosing;
using vd::domain::Route;
using vd::domain::RouteReadyToClose;

inline vd::store::RouteStore& routes() { return *Env::get().store().Routes; }

// Cars, rates and assortment lines are not emptied here; a test that seeds fixed ids there has to
// delete them itself.
inline void clearRoutes() {
  for (const char* table : {"routes", "route_cargo", "route_cargo_feedback", "source_logyards", "sources",
                            "source_types", "shared_source_logyards", "shared_sources", "shared_source_types"}) {
    exec(std::string("DELETE FROM ") + table);
  }
}

// A stored route; fields not named are empty or zero.
struct RouteRow {
  // Tests name these fields in designated initializers, which C++ accepts only in declaration
  // order, so moving a field can stop them compiling.
  std::string number = "20261213-0042";
  std::int64_t date = 0, created_at = 0;
  // Completed by default: a bare row without cargo already counts as ready to close.
  bool completed = true, draft = false, correction = false;
  std::int64_t closed_at = 0, deleted_at = 0, updated_at = 0;
  // The rate must differ from the placeholder "rate_id", which marks a route that the lists leave
  // out. Waypoints hold JSON text, here the word null.
  std::string rate_id = "rate", car_id = "car", waypoints = "null";
};

inline std::string addRoute(const RouteRow& r) {
  const std::string id = vd::utils::NewID();
  seed("routes", {{"id", id},
                  {"car_id", r.car_id},
                  {"rate_id", r.rate_id},
                  {"number", r.number},
                  {"date", r.date},
                  {"route", "null"},
                  {"waypoints", r.waypoints},
                  {"completed", r.completed},
                  {"draft", r.draft},
                  {"correction_requred", r.correction},
                  {"closed_at", r.closed_at},
                  {"deleted_at", r.deleted_at},
                  {"created_at", r.created_at},
                  {"updated_at", r.updated_at}});
  return id;
}

// The default logyard "ly" has no row of its own, so its source type cannot be found; tests of the
// types pass an id from addLogyardOfType.
inline std::string addCargo(const std::string& route_id, const std::string& logyard_id = "ly",
                            std::int64_t deleted_at = 0, const std::string& destination_id = "") {
  const std::string id = vd::utils::NewID();
  seed("route_cargo", {{"id", id},
                       {"route_id", route_id},
                       {"logyard_id", logyard_id},
                       {"destination_id", destination_id},
                       {"invoice_nr", "not-set"},
                       {"deleted_at", deleted_at}});
  return id;
}

// A feedback row of the cargo with this status, accepted at `closed_at`.
inline void addFeedback(const std::string& cargo_id, int status, std::int64_t closed_at, std::int64_t deleted_at = 0) {
  seed("route_cargo_feedback", {{"id", vd::utils::NewID()},
                                {"cargo_id", cargo_id},
                                {"status", status},
                                {"closed_at", closed_at},
                                {"deleted_at", deleted_at}});
}

// A logyard whose source has a live type of that name; `shared` writes the
// peer's mirror rows instead. Returns the logyard id.
inline std::string addLogyardOfType(const std::string& type_name, bool shared = false) {
  // Three new ids link the rows: the logyard names its source and the source names its type.
  const std::string type = vd::utils::NewID(), source = vd::utils::NewID(), logyard = vd::utils::NewID();
  const std::string prefix = shared ? "shared_" : "";
  seed(prefix + "source_types", {{"id", type}, {"name", type_name}});
  seed(prefix + "sources", {{"id", source}, {"source_type_id", type}});
  seed(prefix + "source_logyards", {{"id", logyard}, {"source_id", source}});
  return logyard;
}

// 0 means the route is open.
inline std::int64_t closedAt(const std::string& route_id) {
  return scalar<std::int64_t>("SELECT closed_at FROM routes WHERE id = ?", route_id);
}

}  // namespace route_closing_test

}  // namespace integration_route_closing
