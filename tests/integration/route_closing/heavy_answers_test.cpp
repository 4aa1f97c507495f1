// The long lists and the source report take a place of their caller among
// the heavy answers in flight: with the caller's places all held, each is
// 503 "Server busy" before any work, another caller is served, and the
// caller is served again once the places are free (the feedback list, which
// needs the KPDC service first, is tested beside it).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/json_stream.hpp"
#include "api/maps.hpp"
#include "api/reports_source.hpp"
#include "domain/config.hpp"
#include "fixture.hpp"

namespace integration_route_closing {

namespace route_closing_test {

TEST(HeavyAnswers, ACallerWithAllPlacesHeldIsServerBusy) {
  clearRoutes();
  struct Case {
    const char* name;
    Handler handler;
    const char* target;
    const char* permissions;
    std::vector<std::pair<std::string, std::string>> path_values;
  };
  const Case cases[] = {
      {"route list", &RouteClosing::getRoutes, "/api/fendo/routes/get?limit=0", "view_routes", {}},
      {"closed routes", &RouteClosing::getClosedRoutes, "/api/fendo/routes/closed", "view_closed_routes", {}},
      {"peers' feedback",
       &vd::api::Maps::getSharedConnectedRoutesFeedback,
       "/api/fendo/map/shared/feedback",
       "view_route_cargo_feedback",
       {}},
      {"source report",
       &vd::api::ReportsSource::getSourceReportData,
       "/api/fendo/reports/source/x",
       "view_report_invoices_source",
       {{"id", "no-such-source"}}},
  };
  for (const Case& c : cases) {
    const Caller who = callerWith(c.permissions);
    const Caller other = callerWith(c.permissions);
    {
      std::vector<vd::api::StreamPlace> held;
      for (auto p = vd::api::StreamPlaces::process().take(who.user_id); p;
           p = vd::api::StreamPlaces::process().take(who.user_id)) {
        held.push_back(std::move(p));
      }
      ASSERT_EQ(held.size(), std::size_t{vd::domain::kDefaultMaxStreamedAnswersPerUser}) << c.name;
      const Reply busy = call(c.handler, "GET", c.target, who, "", c.path_values);
      EXPECT_EQ(busy.status, 503) << c.name;
      EXPECT_EQ(busy.body, "Server busy\n") << c.name;
      EXPECT_NE(call(c.handler, "GET", c.target, other, "", c.path_values).status, 503) << c.name;
    }
    EXPECT_NE(call(c.handler, "GET", c.target, who, "", c.path_values).status, 503) << c.name;
  }
}

}  // namespace route_closing_test

}  // namespace integration_route_closing
