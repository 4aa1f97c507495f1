// Feedback acceptance, creation, price correction and KPDC answers.

#include <set>
#include <string>
#include <tuple>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "platform/json/fields.hpp"

namespace vd::api {

namespace detail_feedback_edit_api {

// A correction of a route's price.
struct RoutePriceCorrection {
  std::string ID;
  double BasePrice = 0;
  double Price = 0;

  static constexpr auto fields() {
    using R = RoutePriceCorrection;
    return vd::json::FieldList{json::field("id", &R::ID), json::field("base_price", &R::BasePrice),
                      json::field("price", &R::Price)};
  }
};

// Whether two lines name one specification (for warehouse cargo: one attribute).
bool hasDuplicateLines(const domain::FeedbackRoute& feedback) {
  if (!feedback.RouteCargoAssortments) return false;
  const bool warehouse = feedback.LogyardID == domain::kWarehouseCargo;
  std::set<std::string_view> seen;
  for (const domain::FeedbackAssortment& line : *feedback.RouteCargoAssortments) {
    const std::string_view key = warehouse ? line.AttributeID : line.SpecificationID;
    if (!key.empty() && !seen.insert(key).second) return true;
  }
  return false;
}

// The reading screens of one cargo's feedback; any other source asks `view_sources`.
constexpr SourcePermission kFeedbackReaders[] = {
    {"routes", &domain::PermissionViewRoutes},       {"new-route", &domain::PermissionViewRoutes},
    {"copy-route", &domain::PermissionViewRoutes},   {"routes-data", &domain::PermissionViewRoutes},
    {"update-route", &domain::PermissionViewRoutes}, {"route-feedback", &domain::PermissionViewRouteCargoFeedback},
};

}  // namespace detail_feedback_edit_api

namespace dfea = detail_feedback_edit_api;

void API::createRoutesFeedback(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionCreateRouteCargoFeedback)) return;
  auto created = app.CreateRouteCargoFeedbackWithSnapshot(r.pathValue("id"), "", std::vector<std::string>{},
                                                          domain::kFeedbackAccepted, 0);
  if (!created) {
    vdlog::plain::Println(created.error().message);
    return writeError(w, created.error().message, 400);
  }
  writeEmpty(w);
}

void API::getRoutesFeedbackByID(http::ResponseWriter& w, http::Request& r) {
  if (!permittedBySource(app, w, r, "getRoutesFeedbackByID", dfea::kFeedbackReaders, domain::PermissionViewSources)) {
    return;
  }
  auto company = app.GetCompanyDetails();
  if (!company) return writeError(w, kBadRequest, 400);
  domain::Client own;
  own.ID = company->ID;
  own.Name = company->Name;
  auto feedback = app.Store.Routes->GetRoutesFeedbackByID(own, r.pathValue("id"));
  if (!feedback) {
    vdlog::plain::Println(feedback.error().message);
    return writeError(w, "Darba uzdevums nav atrasts KPDC sistēmā", 400);
  }
  if (feedback->RouteID.empty()) return writeEmpty(w);
  writeJSON(w, *feedback);
}

void API::updateRouteFeedback(http::ResponseWriter& w, http::Request& r) {
  auto feedback = decodeBody<domain::FeedbackRoute>(w, r);
  if (!feedback) return;
  if (!permitted(app, w, r, domain::PermissionUpdateRouteCargoFeedback)) return;
  if (dfea::hasDuplicateLines(*feedback)) {
    vdlog::plain::Println("updateRouteFeedback: duplicate assortments, logyard_id=", feedback->LogyardID);
    return writeError(w, "duplicate assortments in feedback", 400);
  }
  auto accepted = app.PatchRouteFeedbackAndRecalculatePrice(*feedback);
  if (!accepted) {
    vdlog::plain::Println(accepted.error().message);
    return writeError(w, kBadRequest, 400);
  }
  writeJSON(w, *accepted);
}

void API::updateRoutePrice(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeBody<dfea::RoutePriceCorrection>(w, r);
  if (!body) return;
  vdlog::plain::Println("BasePrice", body->BasePrice);
  if (!permitted(app, w, r, domain::PermissionUpdateRouteCargoFeedback)) return;
  auto route = app.Store.Routes->GetRouteByID(body->ID);
  if (!route) {
    vdlog::plain::Println(route.error().message);
    return writeError(w, kBadRequest, 400);
  }
  if (route->ClosedAt > 0) return writeEmpty(w);  // a closed route's price is frozen
  // Written only while the route is still open: one closed meanwhile keeps its price.
  if (auto patched = app.Store.Routes->PatchOpenRoutePrice(body->ID, body->BasePrice, body->Price); !patched) {
    vdlog::plain::Println(patched.error().message);
    return writeError(w, kBadRequest, 400);
  }
  writeEmpty(w);
}

void API::getFeedback(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewRouteCargoFeedback)) return;
  auto answers = app.Store.Routes->GetFeedback();
  if (!answers) {
    vdlog::plain::Println("Error retrieving feedback:", answers.error().message);
    return writeError(w, "Error retrieving feedback", 500);
  }
  writeJSON(w, *answers);
}

void API::patchFeedback(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewRoutes)) return;
  domain::TpAnswer answer;
  if (auto decoded = json::decode(r.body(), answer); !decoded) {
    vdlog::plain::Println("Error decoding JSON:", decoded.error());
    return writeError(w, "Invalid request payload", 400);
  }
  auto stored = app.Store.Routes->PatchFeedback(answer);
  if (!stored) {
    vdlog::plain::Println("Error updating feedback:", stored.error().message);
    return writeError(w, "Failed to update feedback", 500);
  }
  writeJSON(w, *stored);
}

void addFeedbackEditBindings(BindingMap& m) {
  m["createRoutesFeedback"] = &API::createRoutesFeedback;
  m["getRoutesFeedbackByID"] = &API::getRoutesFeedbackByID;
  m["updateRouteFeedback"] = &API::updateRouteFeedback;
  m["updateRoutePrice"] = &API::updateRoutePrice;
  m["getFeedback"] = &API::getFeedback;
  m["patchFeedback"] = &API::patchFeedback;
}

}  // namespace vd::api
