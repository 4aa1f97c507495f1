// Who sees which feedback in the clerk's list: the department filter, null
// and the empty list, and the date range.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_measuring_tickets {

namespace measuring_tickets_test {

namespace detail_filter_test {

// A user linked to the department.
Caller memberOf(const std::string& department) {
  Caller c = callerWith("view_route_cargo_feedback");
  seed("department_users", {{"id", vd::utils::NewID()}, {"department_id", department}, {"user_id", c.user_id}});
  return c;
}

// A logyard of a source of the department; returns the logyard's id.
std::string logyardOf(const std::string& department) {
  const std::string source = vd::utils::NewID(), logyard = vd::utils::NewID();
  seed("sources", {{"id", source}, {"department_id", department}});
  seed("source_logyards",
       {{"id", logyard}, {"name", "Krautuve"}, {"location", "{}"}, {"source_id", source}, {"waypoints", "null"}});
  return logyard;
}

}  // namespace detail_filter_test

using namespace detail_filter_test;

TEST(FeedbackList, DepartmentsDatesNullAndEmpty) {
  kpdc().setDocuments({});
  const std::string spec = addSpecification("7777");
  const std::string route = addRoute(addLadder());
  // Cargo dated 5000..5003 (and one accepted at 5004) from A's source, B's
  // source, a warehouse client A keeps and a peer's logyard.
  seed("destinations", {{"id", "wh-f"},
                        {"name", "Noliktava"},
                        {"working_days", "[]"},
                        {"location", "{}"},
                        {"printables", "{}"},
                        {"waypoints", "null"}});
  seed("destination_clients",
       {{"id", "dc-f"}, {"destination_id", "wh-f"}, {"client_id", "cl-f"}, {"department_id", "depA"}});
  seed("shared_source_logyards", {{"id", "peer-ly"},
                                  {"name", "Partnera"},
                                  {"location", "{}"},
                                  {"source_id", "peer-src"},
                                  {"waypoints", "null"},
                                  {"federation_id", "peerfed"}});
  struct Row {
    std::string invoice;
    CargoRow cargo;
    int status;
  } rows[] = {
      {"F-A", {.date = 5000, .logyard_id = logyardOf("depA")}, 0},
      {"F-B", {.date = 5001, .logyard_id = logyardOf("depB")}, 0},
      {"F-WH", {.date = 5002, .logyard_id = "warehouse", .warehouse_id = "wh-f", .warehouse_client_id = "cl-f"}, 0},
      {"F-PEER", {.date = 5003, .logyard_id = "peer-ly"}, 0},
      {"F-DONE", {.date = 5004, .logyard_id = logyardOf("depA")}, 2},
  };
  for (Row& r : rows) {
    r.cargo.invoice_nr = r.invoice;
    const std::string cargo = addCargo(route, r.cargo);
    addLine(cargo, spec, 1);
    addFeedback(cargo, r.status, "");
  }
  auto shown = [](const Reply& reply, const std::string& invoice) {
    return reply.body.find("\"invoice_nr\":\"" + invoice + "\"") != std::string::npos;
  };

  const Caller a = memberOf("depA");
  auto seen = list(a);
  ASSERT_EQ(seen.status, 200) << seen.body;
  EXPECT_TRUE(shown(seen, "F-A") && shown(seen, "F-WH") && shown(seen, "F-PEER")) << seen.body;
  EXPECT_FALSE(shown(seen, "F-B"));
  EXPECT_FALSE(shown(seen, "F-DONE"));  // accepted: only within a date range
  // Newest cargo first.
  EXPECT_LT(seen.body.find("F-PEER"), seen.body.find("F-WH"));
  EXPECT_LT(seen.body.find("F-WH"), seen.body.find("F-A"));

  auto ranged = list(a, "?date_from=5000&date_to=5004");
  EXPECT_TRUE(shown(ranged, "F-DONE") && shown(ranged, "F-A")) << ranged.body;
  auto one_date = list(a, "?date_from=5000");
  EXPECT_FALSE(shown(one_date, "F-DONE"));
  EXPECT_TRUE(shown(one_date, "F-A"));

  // Only B's cargo in the range: nothing left for A, null for an administrator without entries.
  EXPECT_EQ(list(a, "?date_from=5001&date_to=5001").body, "[]\n");
  const Caller boss = admin();
  auto all = list(boss, "?date_from=5000&date_to=5004");
  for (const char* invoice : {"F-A", "F-B", "F-WH", "F-PEER", "F-DONE"}) EXPECT_TRUE(shown(all, invoice)) << invoice;
  EXPECT_EQ(list(boss, "?date_from=9000&date_to=9001").body, "null\n");

  EXPECT_EQ(list(callerWith("view_routes")).status, 403);
}

}  // namespace measuring_tickets_test

}  // namespace integration_measuring_tickets
