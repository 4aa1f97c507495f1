#pragma once

// Feedback acceptance, creation, price correction and KPDC answers
// (api/feedback_edit.cpp); feedback across servers (api/federation_feedback.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class FeedbackEdit;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class FeedbackEdit {
 public:
  FeedbackEdit(app::FeedbackEdit& feedback_edit, app::Access& access)
      : feedback_edit_(feedback_edit), access_(access) {}
  void bind(Bindings& b);

  void createRoutesFeedback(http::ResponseWriter& w, http::Request& r);
  void getRoutesFeedbackByID(http::ResponseWriter& w, http::Request& r);
  void updateRouteFeedback(http::ResponseWriter& w, http::Request& r);
  void updateRoutePrice(http::ResponseWriter& w, http::Request& r);
  void getFeedback(http::ResponseWriter& w, http::Request& r);
  void patchFeedback(http::ResponseWriter& w, http::Request& r);

  // Feedback across servers (api/federation_feedback.cpp): the relay of a
  // user's acceptance of a peer's cargo to that peer, and the owner's side.
  void updateFederationRouteFeedback(http::ResponseWriter& w, http::Request& r);
  void updateRouteFeedbackFromConnectedFederation(http::ResponseWriter& w, http::Request& r);

 private:
  app::FeedbackEdit& feedback_edit_;
  app::Access& access_;
};

}  // namespace vd::api
