#pragma once

// Routes, cargo and lines written with SQL, read through the route
// repository and the route handlers called in-process.

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "domain/feedback.hpp"
#include "domain/routes.hpp"
#include "support/handlers.hpp"

namespace integration_routes {

namespace routes_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::Routes;
using vd::domain::Route;

inline vd::store::RouteStore& routes() { return *Env::get().store().Routes; }

// "YYYYMM" and "YYYYMMDD" of the local date today, and of a day in the previous month.
struct LocalDate {
  std::string month, day, previous_month;
};
inline LocalDate localDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  const std::string month = std::to_string(tm.tm_year + 1900) + two(tm.tm_mon + 1);
  const std::string previous =
      tm.tm_mon == 0 ? std::to_string(tm.tm_year + 1899) + "12" : std::to_string(tm.tm_year + 1900) + two(tm.tm_mon);
  return {month, month + two(tm.tm_mday), previous};
}

// A stored route row; fields not named are empty or zero.
struct RouteRow {
  std::string number = "20261213-0042";
  double price = 0;
  bool draft = false, completed = false, canceled = false;
  std::int64_t closed_at = 0, deleted_at = 0;
  std::string car_id = "car", rate_id = "rate";
  std::string route = "null", waypoints = "null";
};

inline std::string addRoute(const RouteRow& r) {
  const std::string id = vd::utils::NewID();
  seed("routes", {{"id", id},
                  {"car_id", r.car_id},
                  {"rate_id", r.rate_id},
                  {"number", r.number},
                  {"notes", "n"},
                  {"driver_notes", "dn"},
                  {"route", r.route},
                  {"waypoints", r.waypoints},
                  {"price", r.price},
                  {"draft", r.draft},
                  {"completed", r.completed},
                  {"canceled", r.canceled},
                  {"closed_at", r.closed_at},
                  {"deleted_at", r.deleted_at},
                  {"user_id", "u1"}});
  return id;
}

// A cargo with lines of these planned amounts; returns the cargo's id.
inline std::string addCargo(const std::string& route_id, const std::vector<double>& amounts,
                            const std::string& parent_invoice = "", std::int64_t deleted_at = 0) {
  const std::string id = vd::utils::NewID();
  seed("route_cargo", {{"id", id},
                       {"route_id", route_id},
                       {"logyard_id", "ly"},
                       {"invoice_nr", "not-set"},
                       {"parent_invoice", parent_invoice},
                       {"deleted_at", deleted_at}});
  for (double amount : amounts) {
    seed("route_cargo_assortments",
         {{"id", vd::utils::NewID()}, {"cargo_id", id}, {"specification_id", "s"}, {"amount", amount}});
  }
  return id;
}

}  // namespace routes_test

}  // namespace integration_routes
