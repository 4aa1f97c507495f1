// Feedback across servers: a user's acceptance of a peer's cargo is relayed
// to the peer that owns the cargo, which applies it and answers the result.

#include <string>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/feedback.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

void API::updateFederationRouteFeedback(http::ResponseWriter& w, http::Request& r) {
  auto feedback = decodeBody<domain::FeedbackRoute>(w, r);
  if (!feedback) return;
  // The acceptance's own permission: the peer reprices the route in this company's name.
  if (!permitted(app.access, w, r, domain::PermissionUpdateRouteCargoFeedback)) return;
  auto server = app.Store.Administration->GetFederationServerByID(feedback->FederationID);
  if (!server) {
    vdlog::plain::Println(server.error().message);
    return writeError(w, server.error().message, 400);
  }
  vdlog::plain::Println("federationServer.LocalServerID", server->LocalServerID);
  auto posted = app.federation_pull.PostFederationData("api/federation/feedback/patch", *feedback, server->LocalServerID);
  if (!posted) {
    vdlog::plain::Println(posted.error());
    return writeError(w, kBadRequest, 400);
  }
  if (posted->Response.empty()) return writeError(w, "No response data", 500);
  domain::FeedbackRoute answer;
  if (auto decoded = json::decode(posted->Response, answer); !decoded) {
    vdlog::plain::Println(decoded.error());
    return writeError(w, "Failed to parse response data", 500);
  }
  vdlog::plain::Println("RESPONSE", posted->Response);
  writeJSON(w, answer);
}

void API::updateRouteFeedbackFromConnectedFederation(http::ResponseWriter& w, http::Request& r) {
  auto feedback = decodeBody<domain::FeedbackRoute>(w, r);
  if (!feedback) return;
  // Only this server's own cargo: a peer must not write lines or feedback of
  // cargo that this server merely mirrors.
  if (auto own = app.Store.Routes->GetRouteCargoByID(feedback->RouteCargoID); !own) {
    vdlog::plain::Println("feedback patch for a cargo that is not this server's:", feedback->RouteCargoID,
                          own.error().message);
    return writeError(w, kBadRequest, 400);
  }
  auto accepted = app.PatchRouteFeedbackAndRecalculatePrice(*feedback);
  if (!accepted) {
    vdlog::plain::Println(accepted.error().message);
    return writeError(w, kBadRequest, 400);
  }
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *accepted);
}

void addFederationFeedbackBindings(BindingMap& m) {
  m["updateFederationRouteFeedback"] = &API::updateFederationRouteFeedback;
  m["updateRouteFeedbackFromConnectedFederation"] = &API::updateRouteFeedbackFromConnectedFederation;
}

}  // namespace vd::api
