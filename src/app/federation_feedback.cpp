// Feedback across servers: a user's acceptance of a peer's cargo is relayed
// to the peer that owns the cargo, which applies it and answers the result.

#include <string>

#include "app/federation_pull.hpp"
#include "app/feedback_edit.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/route_store.hpp"

namespace vd::app {

std::expected<domain::FeedbackRoute, AppError> FeedbackEdit::UpdateFederationRouteFeedback(
    const domain::FeedbackRoute& feedback) {
  auto server = administration_.GetFederationServerByID(feedback.FederationID);
  if (!server) return std::unexpected(Logged400(server.error().message, server.error().message));
  vdlog::plain::Println("federationServer.LocalServerID", server->LocalServerID);
  auto posted = peers_.PostFederationData("api/federation/feedback/patch", feedback, server->LocalServerID);
  if (!posted) return std::unexpected(Logged400(posted.error()));
  if (posted->Response.empty()) return std::unexpected(AppError{"No response data", 500});
  domain::FeedbackRoute answer;
  if (auto decoded = json::decode(posted->Response, answer); !decoded) {
    vdlog::plain::Println(decoded.error());
    return std::unexpected(AppError{"Failed to parse response data", 500});
  }
  vdlog::plain::Println("RESPONSE", posted->Response);
  return answer;
}

std::expected<domain::FeedbackRoute, AppError> FeedbackEdit::UpdateRouteFeedbackFromConnectedFederation(
    const domain::FeedbackRoute& feedback) {
  // Only this server's own cargo: a peer must not write lines or feedback of
  // cargo that this server merely mirrors.
  if (auto own = routes_.GetRouteCargoByID(feedback.RouteCargoID); !own) {
    vdlog::plain::Println("feedback patch for a cargo that is not this server's:", feedback.RouteCargoID,
                          own.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  auto accepted = PatchRouteFeedbackAndRecalculatePrice(feedback);
  if (!accepted) return std::unexpected(Logged400(accepted.error().message));
  return accepted;
}

}  // namespace vd::app
