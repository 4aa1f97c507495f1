// Calls to peers: the bounds of a call, the fan-outs to every live peer and
// the checks and cursor step of a pull.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "platform/httpclient/peer.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

namespace detail_federation_pull {

// A setting's value, or its default when it is unset or below 1.
std::int64_t positiveOr(const std::optional<std::int64_t>& setting, std::int64_t fallback) {
  return setting && *setting >= 1 ? *setting : fallback;
}

constexpr std::string_view kServerBusy = "Server busy";

// The live peers; a failure is written as a diagnostic line.
std::expected<std::vector<domain::FederationServer>, PullError> livePeers(store::FederationStore& fed) {
  auto peers = fed.GetServers();
  if (!peers) {
    vdlog::plain::Println(peers.error().message);
    return std::unexpected(PullError{peers.error().message});
  }
  return std::move(*peers);
}

std::string withSince(std::string url, std::int64_t since) {
  if (since <= 0) return url;
  const char* sep = url.find('?') == std::string::npos ? "?" : "&";
  return url + sep + "since=" + std::to_string(since);
}

}  // namespace detail_federation_pull

AppError PullRefusedAnswer(const PullError& error) {
  if (error.busy) return AppError{std::string(detail_federation_pull::kServerBusy), 503};
  return Logged400(error.message);
}

PeerLimits App::peerLimits() const {
  const auto cfg = Config();
  const auto& s = cfg->ServerSettings;
  using detail_federation_pull::positiveOr;
  const std::int64_t seconds = positiveOr(s.PeerRequestTimeoutSeconds, domain::kDefaultPeerRequestTimeoutSeconds);
  const std::int64_t megabytes = positiveOr(s.MaxPeerAnswerSizeMB, domain::kDefaultMaxPeerAnswerSizeMB);
  const std::int64_t connect = positiveOr(s.PeerConnectTimeoutSeconds, domain::kDefaultPeerConnectTimeoutSeconds);
  return PeerLimits{std::chrono::seconds(std::min<std::int64_t>(seconds, 24 * 3600)),
                    static_cast<std::size_t>(std::min<std::int64_t>(megabytes, 1 << 20)) << 20,
                    std::chrono::seconds(std::min<std::int64_t>(connect, 24 * 3600))};
}

httpclient::Limits App::clientLimits(const PeerLimits& peer) {
  httpclient::Limits l;
  l.total = peer.deadline;
  l.connect = std::min(peer.connect, peer.deadline);
  l.max_body = peer.max_answer;
  return l;
}

std::expected<utils::InFlight::Place, PullError> App::TakePeerPullPlace(std::string_view endpoint,
                                                                        WhenBusy when_busy) {
  const std::int64_t cap = detail_federation_pull::positiveOr(Config()->ServerSettings.MaxConcurrentPeerPulls,
                                                              domain::kDefaultMaxConcurrentPeerPulls);
  auto place = PeerPulls.take(cap);
  if (place) return place;
  vdlog::plain::Printf("[federation] %d peer pulls are waiting already; endpoint=%s %s", cap, endpoint,
                       when_busy == WhenBusy::Skip ? "answers from the stored rows" : "is refused");
  if (when_busy == WhenBusy::Skip) return utils::InFlight::Place();
  return std::unexpected(PullError{std::string(detail_federation_pull::kServerBusy), true});
}

std::expected<std::vector<FederationResponse>, PullError> App::GetFederationData(std::string_view endpoint,
                                                                                 std::string_view cursor_prefix,
                                                                                 WhenBusy when_busy) {
  auto peers = detail_federation_pull::livePeers(*Store.Federation);
  if (!peers) return std::unexpected(peers.error());
  std::vector<FederationResponse> done;
  if (peers->empty()) return done;
  auto place = TakePeerPullPlace(endpoint, when_busy);
  if (!place) return std::unexpected(place.error());
  if (!*place) return done;

  const std::string ep(endpoint);
  std::vector<const domain::FederationServer*> asked;
  std::vector<httpclient::PeerGet> gets;
  for (const auto& peer : *peers) {
    auto since = Store.Federation->GetEndpointLastSyncedAt(peer.ID, std::string(cursor_prefix) + ep);
    if (!since) {
      vdlog::plain::Printf("[federation] GetEndpointLastSyncedAt failed server_id=%s endpoint=%s: %v", peer.ID, ep,
                           since.error().message);
      continue;
    }
    std::string url = detail_federation_pull::withSince(peer.ServerAddress + ep, *since);
    vdlog::plain::Printf("[federation] GET %s (server_id=%s since=%d endpoint=%s)", url, peer.ID, *since, ep);
    asked.push_back(&peer);
    gets.push_back({std::move(url), peer.Token});
  }
  httpclient::DoGetRequests(gets, clientLimits(peerLimits()),
                            [&](std::size_t i, std::expected<std::string, httpclient::Error>&& body) {
                              const domain::FederationServer& peer = *asked[i];
                              if (!body) {
                                vdlog::plain::Printf("[federation] GET failed %s (server_id=%s): %v", gets[i].url,
                                                     peer.ID, body.error().message);
                                vdlog::plain::Println(body.error().message);
                                return;
                              }
                              done.push_back(FederationResponse{peer, std::move(*body), ep, true});
                            });
  return done;
}

std::expected<std::vector<FederationResponse>, PullError> App::GetFederationServerData(std::string_view endpoint) {
  auto peers = detail_federation_pull::livePeers(*Store.Federation);
  if (!peers) return std::unexpected(peers.error());
  std::vector<FederationResponse> done;
  if (peers->empty()) return done;
  auto place = TakePeerPullPlace(endpoint, WhenBusy::Skip);
  if (!place || !*place) return done;

  std::vector<httpclient::PeerGet> gets;
  for (const auto& peer : *peers) gets.push_back({peer.ServerAddress + std::string(endpoint), peer.Token});
  httpclient::DoGetRequests(gets, clientLimits(peerLimits()),
                            [&](std::size_t i, std::expected<std::string, httpclient::Error>&& body) {
                              if (!body) {
                                vdlog::plain::Println(body.error().message);
                                done.push_back(FederationResponse{(*peers)[i], {}, {}, false});
                                return;
                              }
                              done.push_back(FederationResponse{(*peers)[i], std::move(*body), {}, true});
                            });
  return done;
}

std::string AnswerOwners::problem(std::string_view server_id, std::string_view claimed) const {
  if (claimed.empty()) return "no federation_id";
  if (claimed == own_id) return "this server's own federation_id";
  auto row = std::find_if(known.begin(), known.end(),
                          [&](const domain::FederationServerInfo& f) { return f.LocalServerID == server_id; });
  if (row != known.end() && row->ServerID != claimed) return "not the federation_id known for this peer";
  return {};
}

std::expected<AnswerOwners, std::string> App::ReadAnswerOwners() {
  AnswerOwners owners;
  auto token = Store.Federation->GetAccessToken();
  if (!token) return std::unexpected(token.error().message);
  if (*token) owners.own_id = (*token)->ID;
  auto rows = Store.Administration->GetFederationInfo();
  if (!rows) return std::unexpected(rows.error().message);
  owners.known = std::move(*rows);
  return owners;
}

void App::StorePullCursor(const FederationResponse& response, const domain::FederationEnvelope& envelope,
                          std::string_view done_label, std::string_view cursor_prefix) {
  vdlog::plain::Printf("[federation] %s: federation_id=%s sync_timestamp=%d is_incremental=%t", done_label,
                       envelope.FederationID, envelope.SyncTimestamp, envelope.IsIncremental);
  if (envelope.SyncTimestamp <= 0) return;
  if (auto moved =
          Store.Federation->UpsertEndpointLastSyncedAt(
              response.Server.ID, std::string(cursor_prefix) + response.Endpoint, envelope.SyncTimestamp);
      !moved) {
    vdlog::plain::Printf("Failed to update last_synced_at for federation %s endpoint=%s: %v", envelope.FederationID,
                         response.Endpoint, moved.error().message);
  }
}

}  // namespace vd::app
