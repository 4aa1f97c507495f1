// Which assortments a client may deliver: from a logyard to a destination,
// and into a warehouse destination. Both pull the peers' assortments data
// first when partners' data is involved.

#include <optional>
#include <string>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/assortments.hpp"
#include "domain/permissions.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_assortments_api {

constexpr std::string_view kParseFailure = "Failed to parse response data";

}  // namespace detail_assortments_api

namespace das = detail_assortments_api;

std::expected<void, app::AppError> API::pullAssortments(const std::string& endpoint, bool with_eudr) {
  std::optional<app::AppError> failure;
  auto outcomes = pullFromPeers(endpoint, [&](const PeerAnswer& a) -> std::expected<void, std::string> {
    // After a failed answer nothing more is stored.
    if (failure) return std::unexpected(std::string("not stored after an earlier failure"));
    domain::AssortmentsAnswer answer;
    if (auto decoded = json::decode(a.response.Response, answer); !decoded) {
      vdlog::plain::Printf("Failed to parse response data: %v", decoded.error());
      failure = app::AppError{std::string(das::kParseFailure), 500};
      return std::unexpected(decoded.error());
    }
    adoptPeerRows(answer.Specifications, a);
    adoptPeerRows(answer.Forwards, a);
    adoptPeerRows(answer.Harvests, a);
    adoptPeerRows(answer.Contracts, a);
    adoptPeerRows(answer.SharedConsumerContractDetails, a);
    if (auto stored = app.StoreAssortmentsAnswer(answer, with_eudr); !stored) {
      failure = app::AppError{stored.error(), 500};
      return std::unexpected(stored.error());
    }
    return {};
  });
  if (!outcomes) {
    vdlog::plain::Println(outcomes.error().message);
    return std::unexpected(app::AppError{std::string(kBadRequest), 400});
  }
  if (failure) return std::unexpected(*failure);
  for (const auto& outcome : *outcomes) {
    if (outcome.state != PullOutcome::State::Failed) continue;
    vdlog::plain::Printf("Failed to parse response data: %v", outcome.error);
    return std::unexpected(app::AppError{std::string(das::kParseFailure), 500});
  }
  return {};
}

void API::getDestinationClientAssortment(http::ResponseWriter& w, http::Request& r) {
  const auto& permission = permissionBySource(r.query("source"), kRouteAndFeedbackPages,
                                              domain::PermissionViewDestinationClients);
  if (!permitted(app, w, r, permission)) return;
  auto body = decodeBody<domain::AssortmentLogyard>(w, r);
  if (!body) return;
  // Without an identity of its own the server's federation id is empty.
  auto own = app.OwnFederationID({});
  if (!own) return writeError(w, own.error());
  auto logyard = app.FindDeliverableLogyard(body->Logyard, *own);
  if (!logyard) return writeError(w, logyard.error());
  const std::string client(r.pathValue("client"));
  if (logyard->partner) {
    const std::string endpoint = AssortmentsEndpoint(logyard->logyard.SourceID, logyard->logyard.ID, client);
    if (auto pulled = pullAssortments(endpoint, true); !pulled) return writeError(w, pulled.error());
  }
  auto assortment = app.GetDeliverableAssortment(*logyard, r.pathValue("id"), client);
  if (!assortment) return writeError(w, assortment.error());
  writeJSON(w, *assortment);
}

void API::getWarehouseDestinationClientAssortment(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app, w, r, domain::PermissionViewDestinationClients)) return;
  const std::string client(r.pathValue("client"));
  // "1" names no source and no logyard: only the client's contract data is wanted.
  const std::string endpoint = AssortmentsEndpoint("1", "1", client);
  if (auto pulled = pullAssortments(endpoint, false); !pulled) return writeError(w, pulled.error());
  auto attributes = app.GetDeliverableWarehouseAttributes(r.pathValue("id"), client);
  if (!attributes) return writeError(w, attributes.error());
  writeJSON(w, *attributes);
}

void addAssortmentsBindings(BindingMap& m) {
  m["getDestinationClientAssortment"] = &API::getDestinationClientAssortment;
  m["getWarehouseDestinationClientAssortment"] = &API::getWarehouseDestinationClientAssortment;
}

}  // namespace vd::api
