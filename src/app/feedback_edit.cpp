// Acceptance of a cargo's feedback.

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "platform/text/format.hpp"

namespace vd::app {

std::expected<domain::FeedbackRoute, AppError> App::PatchRouteFeedbackAndRecalculatePrice(
    const domain::FeedbackRoute& feedback) {
  auto failed = [](std::string message) { return std::unexpected(AppError{std::move(message), 400}); };
  auto route_id = Store.Routes->GetRouteIDByCargoID(feedback.RouteCargoID);
  if (!route_id) return failed(route_id.error().message);
  auto route = Store.Routes->GetRouteByID(*route_id);
  if (!route) return failed(route.error().message);
  // A closed route is frozen: its price and the feedback status stay, only
  // the accepted amounts and prices of this cargo's lines are written.
  auto closed_route = [&]() -> std::expected<domain::FeedbackRoute, AppError> {
    static const std::vector<domain::FeedbackAssortment> kNone;
    const auto& lines = feedback.RouteCargoAssortments ? *feedback.RouteCargoAssortments : kNone;
    if (auto r = Store.Routes->PatchClosedRouteAssortments(feedback.RouteCargoID, lines); !r) {
      return failed(r.error().message);
    }
    return feedback;
  };
  if (route->ClosedAt > 0) return closed_route();
  auto company = Store.Settings->GetCompanyDetails();
  if (!company) return failed(text::format("failed to get company details: %v", company.error().message));
  auto token = Store.Federation->GetAccessToken();
  if (!token) return failed(token.error().message);
  // Without a federation identity the mirror lines carry an empty id, as
  // route creation stamps them.
  const domain::Federation home{*token ? (*token)->ID : std::string(), company->Name};
  // The acceptance and the route's new price are one transaction under the
  // route's lock; a route closed meanwhile takes the closed route's way.
  auto accepted = Store.Routes->PatchRoutesFeedback(feedback, home);
  if (!accepted && store::isRouteClosedError(accepted.error())) return closed_route();
  if (!accepted) return failed(accepted.error().message);
  return std::move(*accepted);
}

}  // namespace vd::app
