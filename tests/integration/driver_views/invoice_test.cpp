// Invoice-only routes: created as received with both placeholders, deleted
// only while they carry both.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_driver_views {

namespace driver_views_test {

// Builds a route with one cargo. The lines are pasted in as they are, so a caller who wants
// several joins them with commas. The default amounts 5, 4 and 3 differ on purpose: if planned,
// loaded and accepted were mixed up, the stored values would show it.
std::string invoiceBody(
    const std::string& car_id, const std::string& rate_id,
    const std::string& lines = R"({"specification_id":"s1","amount":5,"amount_loaded":4,"amount_accepted":3})") {
  return R"({"car_id":")" + car_id + R"(","rate_id":")" + rate_id +
         R"(","route_cargo":[{"logyard_id":"logyard1","destination_id":"destination_id","consumer_id":"c0mpany",)"
         R"("route_cargo_assortments":[)" +
         lines + "]}]}";
}

Reply createInvoice(const std::string& body, const Caller& who) {
  return call(&DriverViews::createRouteFeedbackInvoice, "POST", "/api/fendo/routes/feedback/invoice/create", who, body);
}

// The id is given twice, in the path and as the parameter, since the handler is called without a
// router that would take it out of the path.
Reply deleteInvoice(const std::string& id, const Caller& who) {
  return call(&DriverViews::deleteRouteFeedbackInvoice, "POST", "/api/fendo/routes/feedback/invoice/" + id + "/delete",
              who, "", {{"id", id}});
}

TEST(InvoiceOnlyRoutes, CreateStoresACompletedRouteWithTheSentVolumes) {
  reset();
  const Caller who = callerWith("create_route_cargo_feedback");
  const Reply reply = createInvoice(invoiceBody("car_id", "rate_id"), who);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto route = reply.as<vd::domain::Route>();
  ASSERT_FALSE(route.ID.empty());
  // The body carries no number, so a filled one means that it was assigned during creation.
  EXPECT_FALSE(route.Number.empty());
  // The body does not say completed either; creation itself sets it. The user below likewise comes
  // from the caller.
  EXPECT_EQ(scalar("SELECT completed FROM routes WHERE id = ?", route.ID), 1);
  EXPECT_EQ(text("SELECT user_id FROM routes WHERE id = ?", route.ID), who.user_id);
  for (const std::string table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    // The inner query reads route_cargo for both tables. That works for the shared lines too
    // because a cargo and its twin have the same id.
    const std::string where = " WHERE cargo_id IN (SELECT id FROM route_cargo WHERE route_id = ?)";
    EXPECT_EQ(scalar<double>("SELECT amount_loaded FROM " + table + where, route.ID), 4) << table;
    EXPECT_EQ(scalar<double>("SELECT amount_accepted FROM " + table + where, route.ID), 3) << table;
  }
  // Creation has to stamp the shared cargo with the identity that reset() stored as the access
  // token row.
  EXPECT_EQ(text("SELECT federation_id FROM shared_route_cargo WHERE route_id = ?", route.ID), kIdentity);
}

TEST(InvoiceOnlyRoutes, CreateRefusalsStoreNothing) {
  reset();
  const Caller who = callerWith("create_route_cargo_feedback");
  // Used twice in one cargo below. Both copies name specification "s1", which makes them
  // duplicates.
  const std::string line = R"({"specification_id":"s1","amount":5})";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  };
  // The first two cases replace one placeholder each, which shows that a single real id is enough
  // to refuse the body.
  const Case cases[] = {
      {"a real car", invoiceBody("car1", "rate_id"), 400, "Bad request"},
      {"a real rate", invoiceBody("car_id", "rate1"), 400, "Bad request"},
      {"a line twice in one cargo", invoiceBody("car_id", "rate_id", line + "," + line), 400,
       "duplicate assortments in route cargo"},
      {"not a route", "[]", 400, "Bad request"},
  };
  for (const Case& c : cases) {
    const Reply reply = createInvoice(c.body, who);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.answer + "\n") << c.name;
  }
  // The right to create ordinary routes does not cover invoice-only ones.
  EXPECT_EQ(createInvoice(invoiceBody("car_id", "rate_id"), callerWith("create_routes")).status, 403);
  // No route was seeded, so zero rows also covers the 403 just above.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM routes"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo"), 0);
}

TEST(InvoiceOnlyRoutes, DeleteOnlyLiveOpenInvoiceOnlyRoutes) {
  reset();
  const std::string invoice = addRoute({.car_id = "car_id", .rate_id = "rate_id"});
  const std::string cargo = addCargo(invoice);
  const std::string line = addLine(cargo);
  const std::string ordinary = addRoute();
  // Its rate keeps the default "rate1", so it has one placeholder of the two and must be refused
  // like an ordinary route.
  const std::string half = addRoute({.car_id = "car_id"});
  // It has both placeholders, so being closed is the one thing that stands in the way of deleting
  // it.
  const std::string closed = addRoute({.car_id = "car_id", .rate_id = "rate_id", .closed_at = 5});
  const Caller who = callerWith("update_route_cargo_feedback");

  const Reply deleted = deleteInvoice(invoice, who);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  // A successful delete answers with an empty body, not with the "null" of the driver updates.
  EXPECT_EQ(deleted.body, "");
  // Deleting marks rows instead of removing them, and the mark has to reach the cargo and its
  // lines as well as the route.
  EXPECT_GT(scalar("SELECT deleted_at FROM routes WHERE id = ?", invoice), 0);
  EXPECT_GT(scalar("SELECT deleted_at FROM shared_route_cargo WHERE id = ?", cargo), 0);
  EXPECT_GT(scalar("SELECT deleted_at FROM route_cargo_assortments WHERE id = ?", line), 0);

  const std::string only_placeholders = "only routes with placeholder car_id and rate_id can be deleted\n";
  EXPECT_EQ(deleteInvoice(ordinary, who).body, only_placeholders);
  EXPECT_EQ(deleteInvoice(half, who).body, only_placeholders);
  // A route marked as deleted is no longer found, so a second delete fails at the read, before the
  // placeholders are looked at.
  const Reply again = deleteInvoice(invoice, who);
  EXPECT_EQ(again.status, 400);
  EXPECT_TRUE(again.body.starts_with("failed to get route: ")) << again.body;
  const Reply frozen = deleteInvoice(closed, who);
  EXPECT_EQ(frozen.status, 403);
  EXPECT_EQ(frozen.body, "Route is closed\n");
  EXPECT_EQ(deleteInvoice(closed, callerWith("delete_routes")).status, 403);
  // Exactly one marked route, the first, proves that the refused deletes left the others live.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM routes WHERE deleted_at > 0"), 1);
}

}  // namespace driver_views_test

}  // namespace integration_driver_views
