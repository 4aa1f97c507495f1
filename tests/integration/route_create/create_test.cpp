// Creating a route: the refusals in their order, what is stored and answered,
// drafts passing their number on, and the waypoint checks on creation.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "platform/mysql/pool.hpp"

namespace integration_route_create {

namespace route_create_test {

// Sends bodies that must be refused and then checks that none of them left a route or a cargo
// behind.
TEST(RouteCreate, RefusalsInOrderStoreNothing) {
  clearRoutes();
  home();
  const Caller who = callerWith("create_routes");
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  };
  // A case with two faults shows the order: duplicates in the first cargo are answered before the
  // empty line in the second, so each cargo is checked in full before the next. Cases that should
  // pass the cargo checks carry an unknown destination, whose own answer proves they got that far.
  // Lines with the specification "warehouse" are duplicates only when their attribute is the same
  // too, and one specification may appear in two cargo.
  const Case cases[] = {
      {"no cargo", R"({"route_cargo":[]})", 400, "route cargo is required"},
      {"cargo null", R"({"car_id":"c"})", 400, "route cargo is required"},
      {"amount 0 in the second cargo",
       R"({"route_cargo":[{"route_cargo_assortments":[{"specification_id":"a","amount":1}]},)"
       R"({"route_cargo_assortments":[{"specification_id":"b","amount":0}]}]})",
       400, "nav izvēlēts Kravas sortiments"},
      {"no specification", R"({"route_cargo":[{"route_cargo_assortments":[{"specification_id":"","amount":3}]}]})", 400,
       "nav izvēlēts Kravas sortiments"},
      {"first cargo's duplicates before the second cargo's empty line",
       R"({"route_cargo":[{"route_cargo_assortments":[{"specification_id":"a","amount":1},)"
       R"({"specification_id":"a","amount":2}]},{"route_cargo_assortments":[{"specification_id":"b","amount":0}]}]})",
       400, "duplicate assortments in route cargo"},
      {"warehouse lines of one attribute",
       R"({"route_cargo":[{"logyard_id":"warehouse","route_cargo_assortments":[)"
       R"({"specification_id":"warehouse","attribute_id":"x","amount":1},)"
       R"({"specification_id":"warehouse","attribute_id":"x","amount":2}]}]})",
       400, "duplicate assortments in route cargo"},
      // Past the cargo checks the unknown destination answers.
      {"warehouse lines of two attributes",
       R"({"waypoints":[{"destinations":{"id":"nowhere"}}],"route_cargo":[{"logyard_id":"warehouse",)"
       R"("route_cargo_assortments":[)"
       R"({"specification_id":"warehouse","attribute_id":"x","amount":1},)"
       R"({"specification_id":"warehouse","attribute_id":"y","amount":2}]}]})",
       400, "piegādes vieta nav atrasta"},
      {"two cargo with one specification",
       R"({"waypoints":[{"destinations":{"id":"nowhere"}}],)"
       R"("route_cargo":[{"route_cargo_assortments":[{"specification_id":"a","amount":1}]},)"
       R"({"route_cargo_assortments":[{"specification_id":"a","amount":1}]}]})",
       400, "piegādes vieta nav atrasta"},
      {"not a route", R"({"route_cargo":{}})", 400, "Bad request"},
  };
  for (const Case& c : cases) {
    const Reply reply = postRoute(c.body, who);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // The whole body is compared, with the line break that ends each refusal.
    EXPECT_EQ(reply.body, c.answer + "\n") << c.name;
  }
  // The body alone would earn a 400, so the 403 shows that the permission is checked first.
  EXPECT_EQ(postRoute(R"({"route_cargo":[]})", callerWith("view_routes")).status, 403);
  EXPECT_EQ(count("routes"), 0);
  EXPECT_EQ(count("route_cargo"), 0);
}

// Follows one route through the answer, the stored rows, their mirror rows and the reading back.
// Answer and storage differ on purpose in several fields, so each is checked separately.
TEST(RouteCreate, StoresTheRouteItsCargoAndTwinsAndPricesIt) {
  clearRoutes();
  home();
  // At 60 an hour a minute costs exactly 1, which lets minutes be read as money below.
  const std::string rate = addRate({.hourly = 60});
  const Caller who = callerWith("create_routes");
  // The loaded and accepted amounts are sent filled in to show that creation replaces both with
  // -1.
  const std::string line = R"({"specification_id":"s1","attribute_id":"a1","amount":10,"amount_loaded":7,)"
                           R"("amount_accepted":6,"price":2})";
  // Two of the three cargo ask for fotoweb. The third names the second's invoice, W-7, as its
  // parent and sends a line that must not be kept.
  const std::string body =
      R"({"id":"","car_id":"car1","rate_id":")" + rate +
      R"(","date":1,"notes":"n","base_price":100,"price_change":5,"price":33,"fuel_price":1.4,)"
      R"("price_per_km":0.5,"distance_loaded":40,"driver_id":"d9","sorting_minutes":50,"waypoints":[],)"
      R"("route_cargo":[{"logyard_id":"ly","fotoweb":true,"route_cargo_assortments":[)" +
      line +
      R"(]},)"
      R"({"logyard_id":"ly","fotoweb":true,"invoice_nr":"W-7","route_cargo_assortments":[)" +
      line +
      R"(]},)"
      R"({"logyard_id":"ly","parent_invoice":"W-7","route_cargo_assortments":[)" +
      line + R"(]}]})";
  // The body sends date 1, but the stored date must be the time of creation, so it is compared
  // with the clock read here.
  const std::int64_t before = now();
  const Reply reply = postRoute(body, who);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Route answer = reply.as<Route>();
  // The answer carries neither the sent price of 33 nor the calculated one; the total is only in
  // the stored row.
  EXPECT_EQ(answer.Price, 0);
  EXPECT_EQ(answer.BasePrice, 100);
  // The change of 5 is answered as 0 yet stored as 5, and it counts in the total.
  EXPECT_EQ(answer.PriceChange, 0);
  EXPECT_EQ(answer.PricePerKm, 0);
  EXPECT_EQ(answer.DistanceLoaded, 0);
  EXPECT_EQ(answer.SortingMinutes, 0);
  // Two cargo with fotoweb at 10 minutes each.
  EXPECT_EQ(answer.FotowebMinutes, 20);
  // The answer repeats the sent date although the row holds another.
  EXPECT_EQ(answer.Date, 1);
  EXPECT_EQ(answer.DriverID, "d9");
  EXPECT_EQ(answer.UserID, who.user_id);
  EXPECT_TRUE(answer.Available);
  ASSERT_TRUE(answer.Cargo);
  ASSERT_EQ(answer.Cargo->size(), 3u);
  // A cargo sent without an invoice number gets this fixed text.
  EXPECT_EQ((*answer.Cargo)[0].InvoiceNR, "not-set");
  EXPECT_EQ((*answer.Cargo)[1].InvoiceNR, "W-7");
  // The answered cargo does not name its route, while the stored rows do, as the count by route_id
  // further down shows.
  EXPECT_TRUE((*answer.Cargo)[0].RouteID.empty());
  ASSERT_TRUE((*answer.Cargo)[0].RouteCargoAssortments);
  const auto& first = (*answer.Cargo)[0].RouteCargoAssortments->front();
  EXPECT_EQ(first.AmountLoaded, -1);
  EXPECT_EQ(first.AmountAccepted, -1);
  EXPECT_EQ(first.Price, 2);
  EXPECT_FALSE((*answer.Cargo)[2].RouteCargoAssortments);  // travels under a parent waybill

  // The stored total counts the sent change: 100 + 5 + 20 fotoweb minutes at 60 an hour.
  EXPECT_EQ(scalar<double>("SELECT price FROM routes WHERE id = ?", answer.ID), 125);
  EXPECT_EQ(scalar<double>("SELECT base_price FROM routes WHERE id = ?", answer.ID), 100);
  EXPECT_EQ(scalar<double>("SELECT price_change FROM routes WHERE id = ?", answer.ID), 5);
  EXPECT_GE(scalar("SELECT date FROM routes WHERE id = ?", answer.ID), before);
  // None of these columns should be set on a new route, so one sum checks all five.
  EXPECT_EQ(scalar("SELECT completed + canceled + draft + closed_at + deleted_at FROM routes WHERE id = ?", answer.ID),
            0);
  EXPECT_EQ(scalar<std::string>("SELECT number FROM routes WHERE id = ?", answer.ID), answer.Number);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo WHERE route_id = ?", answer.ID), 3);
  // Each cargo has a twin in the shared table, stamped with the identity and the name of the own
  // company.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo WHERE route_id = ? AND federation_id = ? "
                   "AND federation_name = ?",
                   answer.ID, std::string(kIdentity), std::string(kCompanyName)),
            3);
  // Two lines and not three, because the line of the cargo under a parent invoice is dropped. The
  // mirror rows below must agree and also hold -1 for both amounts.
  EXPECT_EQ(count("route_cargo_assortments"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo_assortments WHERE federation_id = ? "
                   "AND amount_loaded = -1 AND amount_accepted = -1",
                   std::string(kIdentity)),
            2);

  // The route reads back as stored.
  auto read = Env::get().store().Routes->GetRouteByID(answer.ID);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->FotowebMinutes, 20);
  // The stored total comes back here, not the 0 of the creation's answer.
  EXPECT_EQ(read->Price, 125);
}

// The route and its price go in one transaction: one commit, which the
// database writes to its log once.
TEST(RouteCreate, ARouteAndItsPriceCommitOnce) {
  clearRoutes();
  home();
  const std::string rate = addRate({.hourly = 60});
  // Read after the rate has been added, so that its write is not counted. Another commit anywhere
  // between the two readings would spoil the difference.
  const auto ends = vd::mysql::transactionEnds();
  const Reply reply = postRoute(R"({"car_id":"car1","rate_id":")" + rate +
                                    R"(","base_price":100,"price_change":5,"waypoints":[],"route_cargo":[)"
                                    R"({"logyard_id":"ly","fotoweb":true,"route_cargo_assortments":[)"
                                    R"({"specification_id":"s1","amount":1}]}]})",
                                callerWith("create_routes"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(vd::mysql::transactionEnds().commits - ends.commits, 1U);
  // One fotoweb cargo this time: 100 + 5 + 10 minutes at 1 each.
  EXPECT_EQ(scalar<double>("SELECT price FROM routes WHERE id = ?", reply.as<Route>().ID), 115);
}

// Calls the store directly in its first part, which allows a federation with an empty id and a
// route built from placeholder ids, then creates one through the endpoint with no identity set.
TEST(RouteCreate, PlaceholdersWithoutIdentityAndInvoiceOnlyCargo) {
  clearRoutes();
  const vd::domain::Federation unnamed{"", kCompanyName};
  Route route;
  // These ids are literal placeholder words, as is the destination below; together they make a
  // route that exists only for its invoice.
  route.CarID = "car_id";
  route.RateID = "rate_id";
  route.Cargo.emplace();
  auto& cargo = route.Cargo->emplace_back();
  cargo.DestinationID = "destination_id";
  cargo.RouteCargoAssortments.emplace();
  auto& line = cargo.RouteCargoAssortments->emplace_back();
  line.SpecificationID = "s";
  line.Amount = 4;
  // On such a route the given loaded and accepted amounts are kept, where an ordinary creation
  // would store -1.
  line.AmountLoaded = 3.5;
  line.AmountAccepted = 3;
  auto created = Env::get().store().Routes->Create(route, unnamed, {});
  ASSERT_TRUE(created) << created.error().message;
  // An invoice-only route is stored as completed at once.
  EXPECT_EQ(scalar("SELECT completed FROM routes WHERE id = ?", created->ID), 1);
  EXPECT_EQ(scalar<double>("SELECT amount_accepted FROM route_cargo_assortments"), 3);
  EXPECT_EQ(scalar<double>("SELECT amount_loaded FROM shared_route_cargo_assortments WHERE federation_id = ''"), 3.5);

  // Only the rate changes; car and destination are still placeholders, and that one real id is
  // enough to leave the route uncompleted.
  route.RateID = addRate({});  // a real rate: not an invoice-only route
  created = Env::get().store().Routes->Create(route, unnamed, {});
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(scalar("SELECT completed FROM routes WHERE id = ?", created->ID), 0);

  // Without an identity creation goes on with an empty stamp.
  clearRoutes();
  home("");
  const Reply reply =
      postRoute(R"({"rate_id":")" + route.RateID +
                    R"(","route_cargo":[{"route_cargo_assortments":[{"specification_id":"s","amount":1}]}]})",
                admin());
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo WHERE federation_id = '' AND federation_name = ?",
                   std::string(kCompanyName)),
            1);
}

// The creation fails late, after it has had a draft to replace and rows to write, so the counts at
// the end show whether everything was rolled back.
TEST(RouteCreate, ACreationPastItsTimeLimitLeavesNoTrace) {
  clearRoutes();
  const std::string draft = vd::utils::NewID();
  // Creating with a draft's id normally removes the draft, which makes this row a witness: it must
  // survive the failure.
  seed("routes", {{"id", draft}, {"number", "20200105-0042"}, {"route", "null"}, {"waypoints", "null"}, {"draft", 1}});
  // Another transaction holds the (empty) mirror table for 400 ms, so the
  // creation's insert there waits past the limit.
  auto blocker = db().begin();
  // The table is empty, so no row is locked; the inserts are held back by the gap lock that InnoDB
  // takes for a locking read and keeps until commit.
  ASSERT_TRUE(blocker.exec("SELECT id FROM shared_route_cargo FOR UPDATE"));
  // Released after 400 ms, twice the limit of 200 ms, so the creation must give up by itself
  // before the lock goes. The thread uses blocker by reference, which therefore has to outlive it.
  std::thread release([&blocker] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    (void)blocker.commit();
  });
  Route route;
  route.ID = draft;
  route.Cargo.emplace().emplace_back().LogyardID = "ly";
  auto created = Env::get().store().Routes->Create(route, {kIdentity, kCompanyName}, {});
  // Joined before the first assertion that can leave the test: destroying a thread that is still
  // joinable ends the whole program.
  release.join();
  ASSERT_FALSE(created);
  // The limit named in the message tells this failure from any other error of the insert.
  EXPECT_NE(created.error().message.find("200 ms"), std::string::npos) << created.error().message;
  EXPECT_EQ(count("route_cargo"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM routes WHERE id = ? AND draft = 1", draft), 1);  // the draft stays
  EXPECT_EQ(count("routes"), 1);
}

// The id in the body is looked up both times, but only a draft is replaced; any other route with
// that id stays untouched and the new one gets its own number.
TEST(RouteCreate, ADraftPassesItsNumberOnAnotherRouteIsLeftAlone) {
  clearRoutes();
  home();
  const std::string rate = addRate({});
  const std::string draft = vd::utils::NewID(), other = vd::utils::NewID();
  // Marked deleted as well, to show that even a deleted draft hands its number on.
  seed("routes", {{"id", draft},
                  {"number", "20200105-0042"},
                  {"route", "null"},
                  {"waypoints", "null"},
                  {"draft", 1},
                  {"deleted_at", 7}});
  seed("routes",
       {{"id", other}, {"number", "20200105-0043"}, {"notes", "keep"}, {"route", "null"}, {"waypoints", "null"}});
  const Caller who = callerWith("create_routes");
  auto body = [&](const std::string& id) {
    return R"({"id":")" + id + R"(","rate_id":")" + rate +
           R"(","route_cargo":[{"route_cargo_assortments":[{"specification_id":"s","amount":1}]}]})";
  };
  Reply reply = postRoute(body(draft), who);
  ASSERT_EQ(reply.status, 200) << reply.body;
  Route answer = reply.as<Route>();
  // The answer gives the number in its full stored form, not in the short form of the lists.
  EXPECT_EQ(answer.Number, "20200105-0042");
  EXPECT_NE(answer.ID, draft);
  // The draft row is gone, so the number it passed on is held by the new route alone.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM routes WHERE id = ?", draft), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM routes WHERE number = '20200105-0042' AND draft = 0"), 1);

  reply = postRoute(body(other), who);
  ASSERT_EQ(reply.status, 200) << reply.body;
  answer = reply.as<Route>();
  EXPECT_NE(answer.Number, "20200105-0043");
  // Eight digits of the date, a dash and four digits make 13 characters.
  EXPECT_EQ(answer.Number.size(), 13u);
  // Joining number, notes and draft flag into one text catches a change to any of the three.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(number, notes, draft) FROM routes WHERE id = ?", other),
            "20200105-0043keep0");
}

// A logyard is tied to a department through its source, and the same waypoints are refused or
// accepted depending on who sends them.
TEST(RouteCreate, WaypointsMustBeUsableByTheUser) {
  clearRoutes();
  home();
  const std::string rate = addRate({});
  const std::string department_a = vd::utils::NewID(), department_b = vd::utils::NewID();
  // Belongs to department A, so dispatcher B is the outsider in the cases below.
  const std::string logyard = addLogyard(addSource(department_a));
  const std::string destination = addDestination();
  // The callers have the same permission and differ only in their department, so a different
  // answer can only come from the department.
  const Caller dispatcher_b = callerWith("create_routes");
  joinDepartment(dispatcher_b.user_id, department_b);
  const Caller dispatcher_a = callerWith("create_routes");
  joinDepartment(dispatcher_a.user_id, department_a);
  auto body = [&](const std::string& points) {
    return R"({"rate_id":")" + rate + R"(","waypoints":)" + points +
           R"(,"route_cargo":[{"route_cargo_assortments":[{"specification_id":"s","amount":1}]}]})";
  };
  struct Case {
    const char* name;
    Caller who;
    std::string points;
    int status;
    std::string answer;  // checked for refusals
  };
  // Each refused case has a single fault, with the rest of its waypoints usable. A deleted
  // destination, stored with deletion time 5, gets the same answer as an unknown one. An
  // administrator and a user without a department pass where dispatcher B is refused.
  const Case cases[] = {
      {"other department", dispatcher_b, waypoints(logyard, destination), 400,
       "krautuvi vairs nevar izmantot: nav piekļuves nodaļai"},
      {"unknown destination", dispatcher_a, waypoints(logyard, "nowhere"), 400, "piegādes vieta nav atrasta"},
      {"unknown logyard", dispatcher_a, waypoints("nowhere", destination), 400, "krautuve nav atrasta"},
      {"deleted destination", dispatcher_a, waypoints(logyard, addDestination(5)), 400, "piegādes vieta nav atrasta"},
      {"own department", dispatcher_a, waypoints(logyard, destination), 200, ""},
      {"administrator", admin(), waypoints(logyard, destination), 200, ""},
      {"user of no department", callerWith("create_routes"), waypoints(logyard, destination), 200, ""},
  };
  // Grows only with the accepted cases. Comparing it with the table after every case shows at once
  // which refusal stored a route or which acceptance did not.
  std::int64_t stored = 0;
  for (const Case& c : cases) {
    const Reply reply = postRoute(body(c.points), c.who);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    if (c.status == 200) {
      ++stored;
    } else {
      EXPECT_EQ(reply.body, c.answer + "\n") << c.name;
    }
    EXPECT_EQ(count("routes"), stored) << c.name;
  }
}

}  // namespace route_create_test

}  // namespace integration_route_create
