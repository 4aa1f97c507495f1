// Acceptance of a cargo's feedback, its creation, the route price correction
// and the KPDC answers.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/feedback_edit.hpp"

#include "app/invoice_snapshots.hpp"
#include "app/settings.hpp"
#include "domain/bounds.hpp"
#include "domain/clients.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/federation_store.hpp"
#include "store/route_store.hpp"
#include "store/settings_store.hpp"

namespace vd::app {

namespace detail_feedback_edit_app {

// Whether two lines name one specification (for warehouse cargo: one attribute).
bool hasDuplicateLines(const domain::FeedbackRoute& feedback) {
  // An absent list has nothing to compare and counts as free of duplicates.
  if (!feedback.RouteCargoAssortments) return false;
  const bool warehouse = feedback.LogyardID == domain::kWarehouseCargo;
  std::set<std::string_view> seen;
  for (const domain::FeedbackAssortment& line : *feedback.RouteCargoAssortments) {
    // The views point into the strings of the feedback itself, so nothing is copied; the set must
    // not outlive that record.
    const std::string_view key = warehouse ? line.AttributeID : line.SpecificationID;
    // Lines with an empty key are passed over, so several of them do not count as duplicates. For
    // keys "a", "b", "a" the third insert reports an existing element and the answer is true.
    if (!key.empty() && !seen.insert(key).second) return true;
  }
  return false;
}

}  // namespace detail_feedback_edit_app

// All collaborators are held by reference and must outlive this object.
FeedbackEdit::FeedbackEdit(store::RouteStore& routes, store::SettingsStore& settings_store,
                           store::FederationStore& federation, store::AdministrationStore& administration,
                           Settings& settings, FederationPull& peers, InvoiceSnapshots& invoice_snapshots)
    : routes_(routes),
      settings_store_(settings_store),
      federation_(federation),
      administration_(administration),
      settings_(settings),
      peers_(peers),
      invoice_snapshots_(invoice_snapshots) {}

std::expected<domain::FeedbackRoute, AppError> FeedbackEdit::PatchRouteFeedbackAndRecalculatePrice(
    const domain::FeedbackRoute& feedback) {
  // Failures carry the underlying text and are not logged here; UpdateRouteFeedback logs that text
  // and answers with a general one.
  auto failed = [](std::string message) { return std::unexpected(AppError{std::move(message), 400}); };
  auto route_id = routes_.GetRouteIDByCargoID(feedback.RouteCargoID);
  if (!route_id) return failed(route_id.error().message);
  auto route = routes_.GetRouteByID(*route_id);
  if (!route) return failed(route.error().message);
  // A closed route is frozen: its price and the feedback status stay, only
  // the accepted amounts and prices of this cargo's lines are written.
  auto closed_route = [&]() -> std::expected<domain::FeedbackRoute, AppError> {
    // The static empty list gives the reference something lasting to bind to when the feedback has
    // no lines; the store is then still called, with no lines.
    static const std::vector<domain::FeedbackAssortment> kNone;
    const auto& lines = feedback.RouteCargoAssortments ? *feedback.RouteCargoAssortments : kNone;
    if (auto r = routes_.PatchClosedRouteAssortments(feedback.RouteCargoID, lines); !r) {
      return failed(r.error().message);
    }
    return feedback;
  };
  // This early test spares the company and token reads for a route already known to be closed. It
  // does not replace the test after the transaction, since the route can close in between.
  if (route->ClosedAt > 0) return closed_route();
  auto company = settings_store_.GetCompanyDetails();
  if (!company) return failed(text::format("failed to get company details: %v", company.error().message));
  auto token = federation_.GetAccessToken();
  if (!token) return failed(token.error().message);
  // Without a federation identity the mirror lines carry an empty id, as
  // route creation stamps them.
  const domain::Federation home{*token ? (*token)->ID : std::string(), company->Name};
  // The acceptance and the route's new price are one transaction under the
  // route's lock; a route closed meanwhile takes the closed route's way.
  auto accepted = routes_.PatchRoutesFeedback(feedback, home);
  // Must come before the general error test below, which would otherwise turn a route closed in
  // the meantime into a refusal instead of writing its lines.
  if (!accepted && store::isRouteClosedError(accepted.error())) return closed_route();
  if (!accepted) return failed(accepted.error().message);
  return std::move(*accepted);
}

std::expected<void, AppError> FeedbackEdit::CreateRoutesFeedback(std::string_view cargo_id) {
  // The row is created with kFeedbackAccepted at once, so no later acceptance step is needed to
  // reach that state.
  auto created = invoice_snapshots_.CreateRouteCargoFeedbackWithSnapshot(cargo_id, "", std::vector<std::string>{},
                                                                         domain::kFeedbackAccepted, 0);
  if (!created) return std::unexpected(Logged400(created.error().message, created.error().message));
  return {};
}

std::expected<domain::FeedbackRoute, AppError> FeedbackEdit::GetRoutesFeedbackByID(std::string_view cargo_id) {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  // Only the id and name are filled in, from the company details; the other members keep their
  // defaults.
  domain::Client own;
  own.ID = company->ID;
  own.Name = company->Name;
  auto feedback = routes_.GetRoutesFeedbackByID(own, cargo_id);
  if (!feedback) {
    // Whatever made the read fail, the user sees this one text; the actual cause goes to the log.
    return std::unexpected(Logged400(feedback.error().message, "Darba uzdevums nav atrasts KPDC sistēmā"));
  }
  return std::move(*feedback);
}

std::expected<domain::FeedbackRoute, AppError> FeedbackEdit::UpdateRouteFeedback(
    const domain::FeedbackRoute& feedback) {
  // Checked before anything is read or written, so a refused feedback changes nothing.
  // PatchRouteFeedbackAndRecalculatePrice does not make this check itself, so a caller going
  // straight to it must not count on it.
  if (detail_feedback_edit_app::hasDuplicateLines(feedback)) {
    vdlog::plain::Println("updateRouteFeedback: duplicate assortments, logyard_id=", feedback.LogyardID);
    return std::unexpected(AppError{"duplicate assortments in feedback", 400});
  }
  auto accepted = PatchRouteFeedbackAndRecalculatePrice(feedback);
  if (!accepted) return std::unexpected(Logged400(accepted.error().message));
  return accepted;
}

std::expected<void, AppError> FeedbackEdit::UpdateRoutePrice(std::string_view route_id, double base_price,
                                                             double price) {
  auto route = routes_.GetRouteByID(route_id);
  // The bounds are tested before the lookup's failure is reported, with a null route when there is
  // none to compare with. An out-of-bounds price for an unreadable route is therefore refused for
  // its bounds, and the lookup error is not mentioned.
  if (!domain::RoutePricesInBounds(base_price, price, route ? &*route : nullptr)) {
    return std::unexpected(Logged400(domain::kUnboundedRefusal));
  }
  if (!route) return std::unexpected(Logged400(route.error().message));
  // Answered as success: the caller is not told that the price was left alone.
  if (route->ClosedAt > 0) return {};  // a closed route's price is frozen
  // Written only while the route is still open: one closed meanwhile keeps its price.
  if (auto patched = routes_.PatchOpenRoutePrice(route_id, base_price, price); !patched) {
    return std::unexpected(Logged400(patched.error().message));
  }
  return {};
}

std::expected<std::vector<domain::TpAnswer>, AppError> FeedbackEdit::GetFeedback() {
  auto answers = routes_.GetFeedback();
  if (!answers) {
    vdlog::plain::Println("Error retrieving feedback:", answers.error().message);
    // The store's text stays in the log; the caller gets a fixed message with status 500, unlike
    // the 400 answers above.
    return std::unexpected(AppError{"Error retrieving feedback", 500});
  }
  return std::move(*answers);
}

std::expected<domain::TpAnswer, AppError> FeedbackEdit::PatchFeedback(const domain::TpAnswer& answer) {
  auto stored = routes_.PatchFeedback(answer);
  if (!stored) {
    vdlog::plain::Println("Error updating feedback:", stored.error().message);
    return std::unexpected(AppError{"Failed to update feedback", 500});
  }
  // Returns the record the store handed back, not the argument.
  return std::move(*stored);
}

}  // namespace vd::app
