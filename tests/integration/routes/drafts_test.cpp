// Route numbers and drafts: the monthly counter, the draft endpoint, saving
// a draft, and numbers drawn by two server processes on one database.

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fixture.hpp"
#include "support/http_client.hpp"
#include "support/workdir.hpp"

namespace integration_routes {

namespace routes_test {

// Calls the handler directly in the test process, so no server or port is involved. Only the last
// test below goes over real HTTP.
inline Reply postDraft(const std::string& body, const Caller& who) {
  return call(&Routes::createRouteDraft, "POST", "/api/fendo/routes/create-draft", who, body);
}

// A number is today's date, a dash and a counter padded to at least four digits. The counter runs
// per month although the prefix names the day, so rows numbered on the 1st and 2nd both raise it.
TEST(RouteNumbers, CounterIsTheMonthsLargestPlusOneOverEveryRow) {
  const LocalDate d = localDate();
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, bool, std::int64_t>> rows;  // number, draft, deleted_at
    std::string next;
  };
  // In the second case the deleted row's 0012 beats the draft's 0007 and gives 0013, while 0350
  // belongs to the previous month and is ignored. In the last case a text comparison would put
  // 9999 above 10000 and draw 10000 again; comparing as numbers gives 10001.
  const Case cases[] = {
      {"empty month, previous month ignored", {{d.previous_month + "28-0350", false, 0}}, d.day + "-0001"},
      {"deleted and draft rows count",
       {{d.month + "01-0012", false, 5}, {d.month + "02-0007", true, 0}, {d.previous_month + "28-0350", false, 0}},
       d.day + "-0013"},
      {"five digits after 9999", {{d.month + "01-9999", false, 0}}, d.day + "-10000"},
      {"a five-digit counter is compared as a number",
       {{d.month + "01-10000", false, 0}, {d.month + "01-9999", false, 0}},
       d.day + "-10001"},
  };
  for (const Case& c : cases) {
    // Each case needs an empty table, because a row left by the case before, such as counter 9999,
    // would raise the next number.
    exec("DELETE FROM routes");
    for (const auto& [number, draft, deleted_at] : c.rows) {
      addRoute({.number = number, .draft = draft, .deleted_at = deleted_at});
    }
    auto next = routes().GenerateRouteNumber();
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(*next, c.next) << c.name;
  }
}

TEST(RouteDrafts, CreatingADraftStoresItAndAnswersOnlyIdStatusAndDraft) {
  // The counter must start from nothing: the two drafts made below are expected to get 0001 and
  // 0002.
  exec("DELETE FROM routes");
  const Caller who = callerWith("create_routes");
  // The keys are sent out of order at both levels of the route and in the waypoint, so that the
  // stored text can show they get sorted.
  auto reply = postDraft(R"({"car_id":"c1","available":true,"route":{"b":1,"a":{"d":2,"c":3}},)"
                         R"("waypoints":[{"properties":{"name":"X"},"extra":1}],"notes":"n1"})",
                         who);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.content_type, "application/json");
  const Route answer = reply.as<Route>();
  EXPECT_EQ(answer.ID.size(), 32u);
  // The raw text is searched because a parsed Route could not tell an empty field from an absent
  // one. The number and car are blank in the answer although the row holds both.
  EXPECT_NE(reply.body.find(R"("number":"")"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(R"("car_id":"")"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(R"("status":"Sagatave")"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(R"("draft":true)"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(R"("route":null,"waypoints":null,"route_cargo":null)"), std::string::npos) << reply.body;

  // The stored values can only be checked in the table, since the answer leaves them out.
  auto row = db().single<std::tuple<std::string, bool, bool, std::string, std::string, std::string, std::string,
                                    std::string, std::string>>(
      "SELECT number, draft, available, driver_id, trailer_id, user_id, car_id, route, waypoints FROM routes "
      "WHERE id = ?",
      answer.ID);
  ASSERT_TRUE(row) << row.error().message;
  const auto& [number, draft, available, driver_id, trailer_id, user_id, car_id, route, waypoints] = *row;
  EXPECT_EQ(number, localDate().day + "-0001");
  EXPECT_TRUE(draft);
  EXPECT_TRUE(available);
  // The request names no driver or trailer, and the columns then hold the text 0 rather than an
  // empty string.
  EXPECT_EQ(driver_id, "0");
  EXPECT_EQ(trailer_id, "0");
  EXPECT_EQ(user_id, who.user_id);
  EXPECT_EQ(car_id, "c1");
  // Keys are sorted inside nested objects too, and the unknown key "extra" in the waypoint is
  // kept.
  EXPECT_EQ(route, R"({"a":{"c":3,"d":2},"b":1})");
  EXPECT_EQ(waypoints, R"([{"extra":1,"properties":{"name":"X"}}])");

  // Without `route` and `waypoints` both columns hold the text null.
  auto bare = postDraft(R"({"car_id":"c2"})", who);
  ASSERT_EQ(bare.status, 200) << bare.body;
  // An SQL NULL could not yield these words, so the match shows that the columns hold text. The
  // 0002 follows because the first draft already counts.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(route, '|', waypoints, '|', number) FROM routes WHERE id = ?",
                                bare.as<Route>().ID),
            "null|null|" + localDate().day + "-0002");
}

TEST(RouteDrafts, SavingRewritesOnlyTheDraftsColumns) {
  const Caller who = callerWith("create_routes");
  const std::string draft = postDraft(R"({"car_id":"c1","rate_id":"r1","transporter_id":"t1"})", who).as<Route>().ID;
  // Known values make the outcome visible: date 7 and price 5 must survive the save, while
  // updated_at must rise above 1.
  exec("UPDATE routes SET date = 7, updated_at = 1, price = 5 WHERE id = ?", draft);
  // This row is not a draft. The same request sent with its id must leave it untouched.
  const std::string route = addRoute({.number = "20261213-0042", .price = 300});

  // The text starts by closing the id string that the loop below opens, so one tail serves both
  // ids. The number, price, completed and user_id in it must be ignored.
  const std::string changes =
      R"(","car_id":"c9","rate_id":"r9","notes":"N","driver_notes":"DN","available":true,"route":{"x":1},)"
      R"("waypoints":[],"transporter_id":"t9","number":"X","price":99,"completed":true,"user_id":"someone"})";
  // The time of saving is not predictable, so updated_at is reduced to a comparison that reads 1
  // once it has moved.
  const char* columns =
      "SELECT CONCAT_WS('|', car_id, rate_id, number, date, notes, driver_notes, available, route, waypoints, "
      "transporter_id, price, completed, user_id, updated_at > 1) FROM routes WHERE id = ?";
  const std::string route_before = scalar<std::string>(columns, route);

  // Both ids get the same 200 answer, so the reply does not tell a caller that a finished route
  // was left alone. The difference shows only in the rows compared afterwards.
  for (const std::string& id : {draft, route}) {
    auto reply = postDraft(R"({"id":")" + id + changes, who);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Route answer = reply.as<Route>();
    EXPECT_EQ(answer.ID, id);
    EXPECT_EQ(answer.Status, "Sagatave");
    EXPECT_TRUE(answer.Draft);
    EXPECT_TRUE(answer.Number.empty());
  }
  EXPECT_EQ(scalar<std::string>(columns, draft),
            "c9|r9|" + scalar<std::string>("SELECT number FROM routes WHERE id = ?", draft) +
                "|7|N|DN|1|{\"x\":1}|[]|t9|5|0|" + who.user_id + "|1");
  EXPECT_EQ(scalar<std::string>(columns, route), route_before);
}

TEST(RouteDrafts, EndpointRefusalsAndBadBodies) {
  EXPECT_EQ(postDraft("{}", callerWith("view_routes")).status, 403);
  const Caller who = callerWith("create_routes");
  // One body is not JSON; the others give a field the wrong type: a list for route, an object for
  // waypoints, a text for available.
  for (const char* body : {"not json", R"({"route":[1]})", R"({"waypoints":{"a":1}})", R"({"available":"yes"})"}) {
    auto reply = postDraft(body, who);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body, "Bad request\n") << body;
  }
}

// Two server processes on one database draw numbers at the same time.
TEST(RouteDrafts, DraftsMadeAtOnceThroughTwoServersGetDifferentNumbers) {
  exec("DELETE FROM routes");
  const Caller who = callerWith("create_routes");
  vd::testing::WorkDir dir_a, dir_b;
  const int port_a = vd::testing::freePort();
  vd::testing::ServerProcess a(dir_a.path(), {"start", "--port", std::to_string(port_a)});
  ASSERT_TRUE(a.waitForPort(port_a)) << a.err();
  const int port_b = vd::testing::freePort();
  vd::testing::ServerProcess b(dir_b.path(), {"start", "--port", std::to_string(port_b)});
  ASSERT_TRUE(b.waitForPort(port_b)) << b.err();

  std::mutex mu;
  std::vector<int> statuses;
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    // The index is captured by value because the loop changes it. Even indexes go to the first
    // server and odd ones to the second, five requests each.
    threads.emplace_back([&, i] {
      vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(i % 2 == 0 ? port_a : port_b));
      auto r = client.request("POST", "/api/fendo/routes/create-draft", R"({"car_id":"c"})",
                              {{"Authorization", "Bearer " + who.token}});
      // The threads share one vector, so each push needs the lock.
      std::lock_guard<std::mutex> hold(mu);
      statuses.push_back(r.status);
    });
  }
  // Joining comes before the checks, as the threads still write to statuses and refer to locals of
  // this test.
  for (auto& t : threads) t.join();
  EXPECT_EQ(statuses, std::vector<int>(10, 200));
  auto numbers = db().query<std::string>("SELECT number FROM routes");
  ASSERT_TRUE(numbers);
  EXPECT_EQ(numbers->size(), 10u);
  // A set drops duplicates, so its size stays 10 only if no number was drawn twice.
  EXPECT_EQ(std::set<std::string>(numbers->begin(), numbers->end()).size(), 10u);
}

}  // namespace routes_test

}  // namespace integration_routes
