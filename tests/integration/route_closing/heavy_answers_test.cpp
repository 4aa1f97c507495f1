// The long lists and the source report take a place of their caller among
// the answers in production only when they go out in pieces: with the
// caller's places all held, a short answer is served (the feedback list,
// which needs the KPDC service first, and the long answers are tested beside
// their handlers).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/maps.hpp"
#include "api/reports_source.hpp"
#include "domain/config.hpp"
#include "fixture.hpp"
#include "support/streamed.hpp"

namespace integration_route_closing {

namespace route_closing_test {

TEST(HeavyAnswers, AShortAnswerNeedsNoPlace) {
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
    const auto held = vd::testing::handlers::holdPlaces(who.user_id);
    ASSERT_EQ(held.size(), std::size_t{vd::domain::kDefaultMaxStreamedAnswersPerUser}) << c.name;
    const auto got = vd::testing::handlers::callStreamed(c.handler, c.target, who, c.path_values);
    EXPECT_NE(got.status, 503) << c.name;
    EXPECT_EQ(got.pieces, 0) << c.name;
  }
}

}  // namespace route_closing_test

}  // namespace integration_route_closing
