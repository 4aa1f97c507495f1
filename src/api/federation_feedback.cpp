// Feedback across servers: a user's acceptance of a peer's cargo is relayed
// to the peer that owns the cargo, which applies it and answers the result.

#include "api/feedback_edit.hpp"
#include "api/helpers.hpp"
#include "app/feedback_edit.hpp"
#include "domain/feedback.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

// Both ends bound the numbers as this server's own acceptance does
// (updateRouteFeedback): the relay refuses them before anything is sent, and
// the owner refuses a peer's patch of its own lines.
void FeedbackEdit::updateFederationRouteFeedback(http::ResponseWriter& w, http::Request& r) {
  auto feedback = decodeBoundedBody<domain::FeedbackRoute>(w, r);
  if (!feedback) return;
  // The acceptance's own permission: the peer reprices the route in this company's name.
  if (!permitted(access_, w, r, domain::PermissionUpdateRouteCargoFeedback)) return;
  auto answer = feedback_edit_.UpdateFederationRouteFeedback(*feedback);
  if (!answer) return writeError(w, answer.error());
  writeJSON(w, *answer);
}

void FeedbackEdit::updateRouteFeedbackFromConnectedFederation(http::ResponseWriter& w, http::Request& r) {
  auto feedback = decodeBoundedBody<domain::FeedbackRoute>(w, r);
  if (!feedback) return;
  auto accepted = feedback_edit_.UpdateRouteFeedbackFromConnectedFederation(*feedback);
  if (!accepted) return writeError(w, accepted.error());
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *accepted);
}

}  // namespace vd::api
