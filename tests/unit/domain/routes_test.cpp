// Route numbers, status and crane words, waypoint elements, and the free
// objects of a route.

#include <gtest/gtest.h>

#include <string>

#include "domain/feedback.hpp"
#include "domain/routes.hpp"
#include "platform/json/record.hpp"

namespace unit_domain {

namespace {

using vd::domain::Route;

// The counter is padded to at least four digits but never cut, so 10000 keeps five. The display
// form puts the day before the month and drops the year: "20261213-0042" becomes "1312-0042".
// Reading is lenient: text after the counter is ignored, and "2026121-7" is taken as month 12, day
// 1. Without the dash or the counter there is no result.
TEST(RouteNumberForms, StoredAndDisplayForms) {
  EXPECT_EQ(vd::domain::RouteNumber(2026, 12, 13, 7), "20261213-0007");
  EXPECT_EQ(vd::domain::RouteNumber(2026, 1, 2, 10000), "20260102-10000");
  EXPECT_EQ(vd::domain::RouteNumberMonthPrefix(2026, 3), "202603");

  struct Case {
    const char* stored;
    const char* shown;  // nullptr: not of the stored form
  };
  const Case cases[] = {
      {"20261213-0042", "1312-0042"},       {"20261213-10000", "1312-10000"},  // every digit of the counter
      {"20261213-0042 extra", "1312-0042"}, {"2026121-7", "0112-0007"},       {"draft", nullptr}, {"", nullptr},
      {"20261213_0042", nullptr},           {"20261213-", nullptr},
  };
  for (const Case& c : cases) {
    auto shown = vd::domain::RouteNumberDisplay(c.stored);
    if (c.shown == nullptr) {
      EXPECT_FALSE(shown) << c.stored;
    } else {
      EXPECT_EQ(shown.value_or("<none>"), c.shown) << c.stored;
    }
  }
}

// The order is draft, closed, completed, canceled, and active if none is set. The closed state
// counts only when the caller asks for it: a route both closed and canceled is "Slēgts" with the
// flag and "Atcelts" without.
TEST(RouteStatusWords, FirstMatchingFlagWins) {
  struct Case {
    bool draft, closed, completed, canceled;
    const char* with_closed;
    const char* without_closed;
  };
  const Case cases[] = {
      {true, true, true, true, "Sagatave", "Sagatave"},   {false, true, true, false, "Slēgts", "Pabeigts"},
      {false, false, true, true, "Pabeigts", "Pabeigts"}, {false, true, false, true, "Slēgts", "Atcelts"},
      {false, false, false, false, "Aktīvs", "Aktīvs"},
  };
  for (const Case& c : cases) {
    Route r;
    r.Draft = c.draft;
    // A route is closed when it has a closing time, so a nonzero value is enough here.
    r.ClosedAt = c.closed ? 5 : 0;
    r.Completed = c.completed;
    r.Canceled = c.canceled;
    EXPECT_EQ(vd::domain::RouteStatusWord(r, true), c.with_closed);
    EXPECT_EQ(vd::domain::RouteStatusWord(r, false), c.without_closed);
  }
  EXPECT_EQ(vd::domain::CraneWord(true), "Jā");
  EXPECT_EQ(vd::domain::CraneWord(false), "Nē");
}

TEST(Waypoints, LogyardIdWinsOverDestinationId) {
  using Kind = vd::domain::WaypointRef::Kind;
  struct Case {
    const char* element;
    Kind kind;
    const char* id;
  };
  // A logyard id that is empty, or a number instead of text, is passed over in favour of the
  // destination. With no usable id, or with an element that is an array, the kind is None and the
  // id is empty.
  const Case cases[] = {
      {R"({"loading_places":{"id":"ly","name":"L"},"destinations":{"id":"de","kpdc":1}})", Kind::Logyard, "ly"},
      {R"({"loading_places":{"id":""},"destinations":{"id":"de"}})", Kind::Destination, "de"},
      {R"({"loading_places":{"id":5},"destinations":{"id":"de"}})", Kind::Destination, "de"},
      {R"({"loading_places":"ly","destinations":{"name":"D"}})", Kind::None, ""},
      {R"({"properties":{"name":"X"}})", Kind::None, ""},
      {R"([1])", Kind::None, ""},
  };
  for (const Case& c : cases) {
    auto v = vd::json::parse(c.element);
    ASSERT_TRUE(v);
    auto ref = vd::domain::ReadWaypoint(*v);
    EXPECT_EQ(ref.kind, c.kind) << c.element;
    EXPECT_EQ(ref.id, c.id) << c.element;
  }
}

// Keys inside a free object are written in sorted order at each level, so equal objects give equal
// text whatever order they were read in. An empty list stays [] and a null one stays null, because
// the two are different states.
TEST(RouteJson, FreeObjectsAreWrittenSortedAndEmptyListsStayApart) {
  Route r;
  ASSERT_TRUE(vd::json::decode(R"({"route":{"b":[{"y":1,"x":2}],"a":null},"waypoints":[],"driver_id":"",)"
                               R"("Route_Cargo":null,"draft":true})",
                               r));
  const std::string out = vd::json::encode(r).value();
  EXPECT_NE(out.find(R"("route":{"a":null,"b":[{"x":2,"y":1}]},"waypoints":[],"route_cargo":null,)"), std::string::npos)
      << out;
  // The empty driver_id that was read in is left out on writing, as is a description that was not
  // given.
  EXPECT_EQ(out.find("driver_id"), std::string::npos);
  EXPECT_EQ(out.find("\"desc\""), std::string::npos);

  // A feedback record always writes its lines (null without a list) and its status.
  EXPECT_EQ(vd::json::encode(vd::domain::FeedbackRoute{}).value(),
            R"({"id":"","route_cargo_assortments":null,"status":0,"created_at":0,"updated_at":0,"deleted_at":0})");
}

}  // namespace

}  // namespace unit_domain
