// Feedback acceptance, creation, price correction and KPDC answers.

#include <string>

#include "api/feedback_edit.hpp"

#include "api/bindings.hpp"
#include "api/helpers.hpp"
#include "app/feedback_edit.hpp"
#include "domain/permissions.hpp"
#include "platform/json/fields.hpp"

namespace vd::api {

namespace detail_feedback_edit_api {

// A correction of a route's price.
struct RoutePriceCorrection {
  std::string ID;
  // Both prices start at 0, so a number the decoder leaves unset is passed on as 0 and not as an
  // indeterminate value.
  double BasePrice = 0;
  double Price = 0;

  static constexpr auto fields() {
    using R = RoutePriceCorrection;
    // The quoted keys are the names in the request's JSON; renaming a member leaves them
    // unchanged, while changing a key breaks the clients that send it.
    return vd::json::FieldList{json::field("id", &R::ID), json::field("base_price", &R::BasePrice),
                               json::field("price", &R::Price)};
  }
};

// The reading screens of one cargo's feedback; any other source asks `view_sources`.
constexpr SourcePermission kFeedbackReaders[] = {
    {"routes", &domain::PermissionViewRoutes},       {"new-route", &domain::PermissionViewRoutes},
    {"copy-route", &domain::PermissionViewRoutes},   {"routes-data", &domain::PermissionViewRoutes},
    {"update-route", &domain::PermissionViewRoutes}, {"route-feedback", &domain::PermissionViewRouteCargoFeedback},
};

}  // namespace detail_feedback_edit_api

namespace dfea = detail_feedback_edit_api;

// The path id is the only input: no body is read, and success is answered without content, so a
// caller who needs the new feedback has to fetch it.
void FeedbackEdit::createRoutesFeedback(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionCreateRouteCargoFeedback)) return;
  auto created = feedback_edit_.CreateRoutesFeedback(r.pathValue("id"));
  if (!created) return writeError(w, created.error());
  writeEmpty(w);
}

void FeedbackEdit::getRoutesFeedbackByID(http::ResponseWriter& w, http::Request& r) {
  // The permission depends on the screen that asks: `routes` needs the right to view routes,
  // `route-feedback` the right to view cargo feedback. A new screen that reads feedback needs its
  // own row in kFeedbackReaders, or its users are asked for `view_sources`.
  if (!permittedBySource(access_, w, r, "getRoutesFeedbackByID", dfea::kFeedbackReaders,
                         domain::PermissionViewSources)) {
    return;
  }
  auto feedback = feedback_edit_.GetRoutesFeedbackByID(r.pathValue("id"));
  if (!feedback) return writeError(w, feedback.error());
  // An empty RouteID marks a lookup that found no feedback. It is answered as an empty success, so
  // the client doesn't take a record of blank fields for real feedback.
  if (feedback->RouteID.empty()) return writeEmpty(w);
  writeJSON(w, *feedback);
}

// Accepts feedback on this server's own cargo; updateFederationRouteFeedback takes the same body
// for a peer's cargo. The body is decoded and its numbers bounded before the permission is asked,
// so a malformed body is answered as such even to a caller without the right.
void FeedbackEdit::updateRouteFeedback(http::ResponseWriter& w, http::Request& r) {
  auto feedback = decodeBoundedBody<domain::FeedbackRoute>(w, r);
  if (!feedback) return;
  if (!permitted(access_, w, r, domain::PermissionUpdateRouteCargoFeedback)) return;
  auto accepted = feedback_edit_.UpdateRouteFeedback(*feedback);
  if (!accepted) return writeError(w, accepted.error());
  writeJSON(w, *accepted);
}

void FeedbackEdit::updateRoutePrice(http::ResponseWriter& w, http::Request& r) {
  // The prices are judged against the stored route (UpdateRoutePrice).
  auto body = decodeBody<dfea::RoutePriceCorrection>(w, r);
  if (!body) return;
  vdlog::plain::Println("BasePrice", body->BasePrice);
  if (!permitted(access_, w, r, domain::PermissionUpdateRouteCargoFeedback)) return;
  // Only the id and the two prices go on to the service, and its refusal becomes the reply;
  // success has no content.
  if (auto patched = feedback_edit_.UpdateRoutePrice(body->ID, body->BasePrice, body->Price); !patched) {
    return writeError(w, patched.error());
  }
  writeEmpty(w);
}

void FeedbackEdit::getFeedback(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewRouteCargoFeedback)) return;
  auto answers = feedback_edit_.GetFeedback();
  if (!answers) return writeError(w, answers.error());
  writeJSON(w, *answers);
}

void FeedbackEdit::patchFeedback(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  domain::TpAnswer answer;
  // Decoded by hand, not through decodeBody, so that an unreadable body gets this handler's own
  // text with status 400 and the cause goes to the log.
  if (auto decoded = json::decode(r.body(), answer); !decoded) {
    vdlog::plain::Println("Error decoding JSON:", decoded.error());
    return writeError(w, "Invalid request payload", 400);
  }
  // A number can be valid JSON and still be out of bounds, so this runs after decoding and before
  // anything is stored. The client sees the same text as for an unreadable body.
  if (!domain::NumbersInBounds(answer)) return refuseUnbounded(w, "Invalid request payload");
  auto stored = feedback_edit_.PatchFeedback(answer);
  if (!stored) return writeError(w, stored.error());
  writeJSON(w, *stored);
}

void FeedbackEdit::bind(Bindings& b) {
  b.add("createRoutesFeedback", *this, &FeedbackEdit::createRoutesFeedback);
  b.add("getRoutesFeedbackByID", *this, &FeedbackEdit::getRoutesFeedbackByID);
  b.add("updateRouteFeedback", *this, &FeedbackEdit::updateRouteFeedback);
  b.add("updateRoutePrice", *this, &FeedbackEdit::updateRoutePrice);
  b.add("getFeedback", *this, &FeedbackEdit::getFeedback);
  b.add("patchFeedback", *this, &FeedbackEdit::patchFeedback);
  // This handler and the next are members of the same class but defined in
  // api/federation_feedback.cpp; they are registered here because the class has a single bind.
  b.add("updateFederationRouteFeedback", *this, &FeedbackEdit::updateFederationRouteFeedback);
  b.add("updateRouteFeedbackFromConnectedFederation", *this, &FeedbackEdit::updateRouteFeedbackFromConnectedFederation);
}

}  // namespace vd::api
