// The driver's views: drivers and cars, the current route of a car, the
// routes a dispatching driver made; and the three driver updates.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_driver_views {

namespace driver_views_test {

// The id goes in as a ready-made path parameter, so the target decides nothing about which row is
// read; that is why many calls below pass an empty target.
Reply get(vd::testing::handlers::Handler handler, const std::string& target, const Caller& who,
          const std::string& id = "") {
  return call(handler, "GET", target, who, "", {{"id", id}});
}

// The handler is passed in directly, so the fixed path does not choose between the three updates.
// The row to change is named by the id inside the body.
Reply post(vd::testing::handlers::Handler handler, const std::string& body, const Caller& who) {
  return call(handler, "POST", "/api/fendo/driver/routes/update", who, body);
}

TEST(DriverViews, CurrentRouteIsTheCarsOldestOpenRoute) {
  reset();
  seed("transporter_cars", {{"id", "car1"}, {"client_id", "cl"}, {"license_plate", "AB-1234"}, {"crane", 1}});
  // The six routes up to created_at 6 are older than the expected one, and each breaks a single
  // condition: draft, placeholder rate, completed, unavailable, canceled, deleted. If a read
  // stopped checking one of them, that older route would come back instead of the expected one.
  addRoute({.draft = true, .created_at = 1});
  // The car stays "car1", so the placeholder rate alone is enough to keep this route from being
  // current.
  addRoute({.rate_id = "rate_id", .created_at = 2});  // invoice-only
  addRoute({.completed = true, .created_at = 3});
  addRoute({.available = false, .created_at = 4});
  addRoute({.canceled = true, .created_at = 5});
  addRoute({.created_at = 6, .deleted_at = 9});
  const std::string current = addRoute({.number = "20260105-0003", .created_at = 7});
  // An open route like the one before it but younger, so it shows that the lowest created_at wins.
  // It becomes current once the other is completed.
  addRoute({.number = "20260105-0004", .created_at = 8});
  const Caller who = callerWith("view_routes");

  const Reply reply = get(&DriverViews::getDriverRoutes, "/api/fendo/driver/routes/car/car1", who, "car1");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto route = reply.as<vd::domain::Route>();
  EXPECT_EQ(route.ID, current);
  // The driver gets a short number: the year is dropped and the two pairs after it change places,
  // so "20260105-0003" becomes "0501-0003".
  EXPECT_EQ(route.Number, "0501-0003");
  EXPECT_EQ(route.Status, "Aktīvs");
  EXPECT_EQ(route.CarLicensePlate, "AB-1234");
  // The stored crane flag 1 is turned into a word for display.
  EXPECT_EQ(route.CarCrane, "Jā");
  // Checked on the raw text, where a null, an empty list and a missing member can still be told
  // apart.
  for (const char* member : {"\"route\":null", "\"waypoints\":null", "\"route_cargo\":null"}) {
    EXPECT_NE(reply.body.find(member), std::string::npos) << member;
  }

  // Completing it makes the next one current; a car without one answers null.
  exec("UPDATE routes SET completed = 1 WHERE id = ?", current);
  EXPECT_EQ(get(&DriverViews::getDriverRoutes, "", who, "car1").as<vd::domain::Route>().Number, "0501-0004");
  // No row exists for car2 in either table, and the answer is still 200. A missing car matters
  // once a route is found for it, as the "ghost" case below shows.
  const Reply none = get(&DriverViews::getDriverRoutes, "", who, "car2");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "null\n");
  // A car that cannot be read fails the read.
  addRoute({.car_id = "ghost"});
  EXPECT_EQ(get(&DriverViews::getDriverRoutes, "", who, "ghost").status, 400);
}

TEST(DriverViews, CreatedRoutesCarsAndDrivers) {
  reset();
  // Two permissions are needed because the reads differ: the last check of this test shows that
  // view_routes alone does not open the car list.
  const Caller who = callerWith("view_routes view_client_transporter_cars");
  seed("transporter_cars", {{"id", "car1"}, {"client_id", "cl"}, {"license_plate", "AB-1"}, {"created_at", 1}});
  seed("transporter_cars", {{"id", "car2"}, {"client_id", "cl"}, {"license_plate", "AB-2"}, {"created_at", 1}});
  // The car is deleted while its link l3 stays live, so the car list has to look at the deletion
  // of the car as well as of the link.
  seed("transporter_cars", {{"id", "gone"}, {"client_id", "cl"}, {"license_plate", "X"}, {"deleted_at", 5}});
  // car2 is linked at 1 and car1 at 2, while both cars were created at 1. An order by car id or
  // car creation would therefore not reliably give the expected car2, car1; the link's time does.
  seed("car_users", {{"id", "l1"}, {"car_id", "car2"}, {"user_id", who.user_id}, {"created_at", 1}, {"updated_at", 1}});
  seed("car_users", {{"id", "l2"}, {"car_id", "car1"}, {"user_id", who.user_id}, {"created_at", 2}, {"updated_at", 2}});
  seed("car_users", {{"id", "l3"}, {"car_id", "gone"}, {"user_id", who.user_id}, {"created_at", 3}, {"updated_at", 3}});
  // An ended link of another user to car1. It must not appear among the drivers of car1, which
  // leaves the caller alone in that list.
  seed("car_users", {{"id", "l4"},
                     {"car_id", "car1"},
                     {"user_id", "other"},
                     {"created_at", 1},
                     {"updated_at", 1},
                     {"deleted_at", 7}});
  const std::string older = addRoute({.number = "20260105-0001", .user_id = who.user_id, .created_at = 1});
  const std::string newer =
      addRoute({.car_id = "car2", .number = "20260105-0002", .user_id = who.user_id, .created_at = 2});
  // This route and the next each miss one condition of the list: this one is the caller's but
  // completed, the next is open but made by someone else.
  addRoute({.user_id = who.user_id, .completed = true});
  addRoute({.user_id = "someone else"});

  const auto routes = get(&DriverViews::getDispDriverCreatedRoutes, "", who).as<std::vector<vd::domain::Route>>();
  // Newest first, the reverse of the driver's current route, which takes the oldest.
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].ID, newer);
  // The dispatcher's list keeps the full number; the short form belongs to the driver's view.
  EXPECT_EQ(routes[0].Number, "20260105-0002");
  EXPECT_EQ(routes[0].CarLicensePlate, "AB-2");
  EXPECT_EQ(routes[0].Status, "Aktīvs");
  EXPECT_EQ(routes[1].ID, older);

  const auto cars = get(&DriverViews::getDriverCars, "", who).as<std::vector<vd::domain::TransporterCar>>();
  ASSERT_EQ(cars.size(), 2u);
  EXPECT_EQ(cars[0].ID, "car2");  // linked first
  EXPECT_EQ(cars[1].ID, "car1");
  // The cars are found through the caller's links, yet the user of the link is not copied onto the
  // car.
  EXPECT_FALSE(cars[0].UserID);

  const auto drivers = get(&DriverViews::getCarDrivers, "", who, "car1").as<std::vector<std::string>>();
  // The answer is a plain list of user ids, not of user objects.
  EXPECT_EQ(drivers, std::vector<std::string>{who.user_id});

  // This caller holds both permissions but owns no rows, so the lists come back as "[]", whereas
  // the single current route answers "null" when there is none.
  const Caller nobody = callerWith("view_routes view_client_transporter_cars");
  EXPECT_EQ(get(&DriverViews::getDispDriverCreatedRoutes, "", nobody).body, "[]\n");
  EXPECT_EQ(get(&DriverViews::getDriverCars, "", nobody).body, "[]\n");
  EXPECT_EQ(get(&DriverViews::getCarDrivers, "", nobody, "car9").body, "[]\n");
  EXPECT_EQ(get(&DriverViews::getDriverCars, "", callerWith("view_routes")).status, 403);
}

TEST(DriverUpdates, RouteUpdateWritesWhatTheDriverSends) {
  reset();
  // The price of 100 and the default available = true are there to be overwritten: the body names
  // neither, and both must end up as zero.
  const std::string route = addRoute({.price = 100});
  const Caller who = callerWith("update_routes");
  // Keys in another form than the field names are ignored: their fields are written as zero.
  const Reply reply = post(&DriverViews::updateDriverRoute,
                           R"({"id":")" + route +
                               R"(","Completed":true,"sorting_minutes":30,"idlingMINUTES":4,)"
                               R"("driverNotes":"ok"})",
                           who);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "null\n");
  EXPECT_EQ(scalar("SELECT completed FROM routes WHERE id = ?", route), 1);
  EXPECT_EQ(scalar("SELECT available FROM routes WHERE id = ?", route), 0);
  // The underscore makes "sorting_minutes" a different key, so the 30 is lost. Letter case does
  // not matter: "idlingMINUTES" is accepted and its 4 is stored.
  EXPECT_EQ(scalar<double>("SELECT sorting_minutes FROM routes WHERE id = ?", route), 0);
  EXPECT_EQ(scalar<double>("SELECT idling_minutes FROM routes WHERE id = ?", route), 4);
  EXPECT_EQ(scalar<double>("SELECT price FROM routes WHERE id = ?", route), 0);
  EXPECT_EQ(text("SELECT driver_notes FROM routes WHERE id = ?", route), "ok");

  // The trailer, its id and the driver are written by a handler of their own, again with the
  // route's id in the body.
  const Reply trailer = post(&DriverViews::updateDriverRouteTrailer,
                             R"({"ID":")" + route + R"(","Trailer":true,"TrailerID":"t1","DriverID":"d1"})", who);
  ASSERT_EQ(trailer.status, 200) << trailer.body;
  EXPECT_EQ(trailer.body, "null\n");
  EXPECT_EQ(scalar("SELECT trailer FROM routes WHERE id = ?", route), 1);
  EXPECT_EQ(text("SELECT trailer_id FROM routes WHERE id = ?", route), "t1");
  EXPECT_EQ(text("SELECT driver_id FROM routes WHERE id = ?", route), "d1");
}

TEST(DriverUpdates, RefusedUpdatesWriteNothing) {
  reset();
  // A closed_at other than 0 closes the route, and both route updates must then answer 403.
  const std::string closed = addRoute({.closed_at = 5});
  // A completion that must send a ShipmentStatus is refused while none can be sent.
  const std::string announced = addRoute();
  // This cargo has no parent waybill, has a line, a TDU id and a KVA id, and has no PF id.
  // Together these make a status necessary; CompletionSkipsCargoThatNeedNoStatus takes such
  // conditions away one at a time.
  const std::string cargo = addCargo(announced);
  addLine(cargo);
  addFeedback(cargo, "TDU-1", R"(["KVA-1"])");
  const Caller who = callerWith("update_routes");
  // The answer is kept without its line end, which the comparison in the loop adds.
  struct Case {
    const char* name;
    vd::testing::handlers::Handler handler;
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"closed route", &DriverViews::updateDriverRoute, R"({"ID":")" + closed + R"(","Completed":true})", 403,
       "Route is closed"},
      {"closed route's trailer", &DriverViews::updateDriverRouteTrailer, R"({"ID":")" + closed + R"(","DriverID":"d"})",
       403, "Route is closed"},
      {"unknown route", &DriverViews::updateDriverRoute, R"({"ID":"nope"})", 400, "Bad request"},
      {"status cannot be sent", &DriverViews::updateDriverRoute, R"({"ID":")" + announced + R"(","Completed":true})",
       400, "Bad request"},
      {"not an object", &DriverViews::updateDriverRoute, "[1]", 400, "Bad request"},
  };
  for (const Case& c : cases) {
    const Reply reply = post(c.handler, c.body, who);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.answer + "\n") << c.name;
  }
  // One count covers every refused case: completed would betray a route update, driver_id a
  // trailer update, and updated_at any other write that stamps the row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM routes WHERE completed = 1 OR driver_id <> '' OR updated_at > 0"), 0);
  // The body is valid and the route is open, so the missing update_routes permission is what leads
  // to the 403.
  EXPECT_EQ(post(&DriverViews::updateDriverRoute, R"({"ID":")" + announced + R"("})", callerWith("view_routes")).status,
            403);
}

TEST(DriverUpdates, CompletionSkipsCargoThatNeedNoStatus) {
  reset();
  const std::string route = addRoute();
  struct Cargo {
    std::string parent, tdu, kva, pf;
  };
  // A parent waybill, no TDU id, no KVA id, a PF id already kept; and no feedback at all.
  for (const Cargo& c : {Cargo{"P-1", "TDU", R"(["K"])", ""}, Cargo{"", "", R"(["K"])", ""}, Cargo{"", "TDU", "[]", ""},
                         Cargo{"", "TDU", R"(["K"])", "PF-1"}}) {
    // The consumer is spelled out with its default value because the parent waybill comes after it
    // in the parameter list.
    const std::string cargo = addCargo(route, kCompanyID, c.parent);
    addLine(cargo);
    addFeedback(cargo, c.tdu, c.kva, c.pf);
  }
  // A cargo with a line but no feedback row must not stop the completion either.
  addLine(addCargo(route));
  const Reply reply = post(&DriverViews::updateDriverRoute, R"({"ID":")" + route + R"(","Completed":true})",
                           callerWith("update_routes"));
  // Success is the proof here: with the same setup, RefusedUpdatesWriteNothing gets 400 as soon as
  // one cargo needs a status. A 200 means that none of these five asked for one.
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(scalar("SELECT completed FROM routes WHERE id = ?", route), 1);
}

TEST(DriverUpdates, LoadedAmount) {
  reset();
  // The builders are nested because the test needs just the line id; the route decides through
  // closed_at whether the line may be changed.
  const std::string open_line = addLine(addCargo(addRoute()));
  const std::string closed_line = addLine(addCargo(addRoute({.closed_at = 5})));
  const Caller who = callerWith("update_routes");
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  };
  // Negative amounts have a message of their own, while an unknown line gets the general one. The
  // closed route is refused with 403, as in the route updates.
  const Case refusals[] = {
      {"negative", R"({"ID":")" + open_line + R"(","Amount":-0.5})", 400, "Amount must be >= 0"},
      {"closed route", R"({"ID":")" + closed_line + R"(","Amount":2})", 403, "Route is closed"},
      {"unknown line", R"({"ID":"nope","Amount":2})", 400, "Bad request"},
  };
  for (const Case& c : refusals) {
    const Reply reply = post(&DriverViews::updateLoaded, c.body, who);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.answer + "\n") << c.name;
  }
  // A line starts with amount_loaded at -1, meaning not loaded. Any other value in either table
  // would mean that a refused update had been written.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_assortments WHERE amount_loaded <> -1"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo_assortments WHERE amount_loaded <> -1"), 0);

  // Zero is a real load and must be accepted, distinct from the -1 of an unloaded line. The
  // lower-case keys show that letter case is ignored here too.
  const Reply reply = post(&DriverViews::updateLoaded, R"({"id":")" + open_line + R"(","amount":0})", who);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto line = reply.as<vd::domain::RouteCargoAssortment>();
  EXPECT_EQ(line.ID, open_line);
  EXPECT_EQ(line.AmountLoaded, 0);
  // The planned amount comes back as 5 although the body does not name it: this update leaves
  // missing fields alone, unlike the route update, which writes them as zero.
  EXPECT_EQ(line.Amount, 5);
  EXPECT_EQ(reply.body.find("federation_id"), std::string::npos);
  // The line has the same id in both tables, and the update must reach both, or the shared copy
  // would still say "not loaded".
  for (const std::string table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    EXPECT_EQ(scalar<double>("SELECT amount_loaded FROM " + table + " WHERE id = ?", open_line), 0) << table;
  }
}

}  // namespace driver_views_test

}  // namespace integration_driver_views
