// A route priced by the server beyond the money bound (from volumes and a
// rate within theirs) is taken back as it was read by every write that
// stores its prices; any other price beyond the bound is still refused.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/driver_views.hpp"
#include "api/feedback_edit.hpp"
#include "api/routes.hpp"
#include "domain/bounds.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"

namespace integration_route_patch {

namespace route_patch_test {

namespace {

// Spells a price for the hand-built bodies with the JSON encoder, so the digits sent decode to the
// same double. std::to_string, with its six decimals, could alter a value that the test needs to
// send back exactly.
std::string number(double v) { return vd::json::encode(v).value(); }

TEST(ComputedRoutePrice, ARouteRepricedBeyondTheMoneyBoundIsTakenBackAsItWasRead) {
  reset();
  // Seeded by hand because addRate sets no unloading rates. The under and over rates are equal, so
  // the expected price does not depend on which of the two applies.
  const std::string rate = vd::utils::NewID();
  seed("rates", {{"id", rate},
                 {"rate_type", "default"},
                 {"name", "Tarifs"},
                 {"base_unloading_under", 40.04},
                 {"base_unloading_over", 40.04},
                 {"hourly_rate", 60},
                 {"created_at", 1}});
  const std::string route = addRoute(rate);
  const std::string cargo = addCargo(route);
  const std::string line = addLine(cargo, "s1", 30'000'000);
  addFeedback(cargo);
  const Caller who = admin();

  // The receiver accepts the whole load: the route is repriced at 40.04 a cubic metre.
  const Reply accepted = call(
      &vd::api::FeedbackEdit::updateRouteFeedback, "POST", "/api/fendo/routes/feedback/update", who,
      R"({"route_id":")" + route + R"(","route_cargo_id":")" + cargo + R"(","route_cargo_assortments":[{"id":")" +
          line + R"(","specification_id":"s1","amount":3e7,"amount_loaded":3e7,"amount_accepted":3e7,"price":1}]})");
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  // Taken from the table, because the value the server stored is what each write below has to take
  // back.
  const double computed = scalar<double>("SELECT base_price FROM routes WHERE id = ?", route);
  // 30,000,000 times 40.04 gives 1,201,200,000. The 1 sent as the line's price plays no part in
  // it.
  ASSERT_EQ(computed, 30'000'000 * 40.04);
  // A precondition of the whole test: if the bound were raised above this price, the cases below
  // would no longer send anything beyond it.
  ASSERT_GT(computed, vd::domain::kMaxMoney);

  const auto read = [&] {
    return call(&vd::api::Routes::getRouteByID, "GET", "/api/fendo/routes/" + route + "?source=routes", who, "",
                {{"id", route}});
  };
  // Each write, given the route as read and the base price to send.
  struct Case {
    const char* what;
    std::function<Reply(const Reply& as_read, double base_price)> send;
  };
  const Case cases[] = {
      {"route patch",
       [&](const Reply& as_read, double base_price) {
         // The as-read send forwards the reply's own text untouched. Any other base price is set
         // on the decoded route, which is then encoded again, the comma operator doing both in one
         // expression.
         auto sent = as_read.as<vd::domain::Route>();
         const std::string body = base_price == sent.BasePrice
                                      ? as_read.body
                                      : (sent.BasePrice = base_price, vd::json::encode(sent).value());
         return patch(body, who);
       }},
      {"price correction",
       [&](const Reply& as_read, double base_price) {
         // The total is repeated from the read, so the base price is the only thing that differs
         // between the accepted and the refused send.
         const auto r = as_read.as<vd::domain::Route>();
         return call(
             &vd::api::FeedbackEdit::updateRoutePrice, "POST", "/api/fendo/routes/feedback/price/update", who,
             R"({"id":")" + route + R"(","base_price":)" + number(base_price) + R"(,"price":)" + number(r.Price) + "}");
       }},
      {"driver's update",
       [&](const Reply& as_read, double base_price) {
         const auto r = as_read.as<vd::domain::Route>();
         return call(&vd::api::DriverViews::updateDriverRoute, "POST", "/api/fendo/x", who,
                     R"({"ID":")" + route + R"(","PriceChange":)" + number(r.PriceChange) + R"(,"BasePrice":)" +
                         number(base_price) + R"(,"Price":)" + number(r.Price) + "}");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read again for every case, since the accepted write of the case before has stored the route
    // anew.
    const Reply as_read = read();
    ASSERT_EQ(as_read.status, 200) << as_read.body;
    const auto stored = as_read.as<vd::domain::Route>();
    ASSERT_EQ(stored.BasePrice, computed);
    // The total lies beyond the bound too, so an accepted write has had to let both prices
    // through, not just the base price.
    ASSERT_GT(stored.Price, vd::domain::kMaxMoney);

    const Reply back = c.send(as_read, stored.BasePrice);
    EXPECT_EQ(back.status, 200) << back.body;

    ::testing::internal::CaptureStderr();
    // One more than the stored price, 1,201,200,001, is beyond the bound but is not what the
    // server computed. Stderr is captured around this send alone, so the text found in the log
    // belongs to this refusal; the answer itself only says "Bad request".
    const Reply other = c.send(as_read, stored.BasePrice + 1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(other.status, 400);
    EXPECT_EQ(other.body, "Bad request\n");
    EXPECT_NE(log.find(vd::domain::kUnboundedRefusal), std::string::npos) << log;
    // Both prices must still equal what was read, which also leaves the next case a route with its
    // computed price.
    EXPECT_EQ(scalar<double>("SELECT base_price FROM routes WHERE id = ?", route), computed);
    EXPECT_EQ(scalar<double>("SELECT price FROM routes WHERE id = ?", route), stored.Price);
  }
}

}  // namespace

}  // namespace route_patch_test

}  // namespace integration_route_patch
