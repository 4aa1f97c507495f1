// The fan-out to peers and the pull that stores their answers.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/api.hpp"
#include "app/app.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_federation_pull {

// Runs `task(peer)` for every peer on a thread of its own, all started
// before any is joined; the results come in the order the tasks finished.
template <class Task>
std::vector<API::FederationResponse> fanOut(const std::vector<domain::FederationServer>& peers, Task task) {
  std::mutex mu;
  std::vector<API::FederationResponse> done;
  done.reserve(peers.size());
  std::vector<std::thread> tasks;
  tasks.reserve(peers.size());
  for (const auto& peer : peers) {
    tasks.emplace_back([&, peer] {
      auto result = task(peer);
      if (!result) return;
      std::lock_guard lock(mu);
      done.push_back(std::move(*result));
    });
  }
  for (auto& t : tasks) t.join();
  return done;
}

// The live peers; a failure is written as a diagnostic line.
std::expected<std::vector<domain::FederationServer>, std::string> livePeers(store::FederationStore& fed) {
  auto peers = fed.GetServers();
  if (!peers) {
    vdlog::plain::Println(peers.error().message);
    return std::unexpected(peers.error().message);
  }
  return std::move(*peers);
}

std::string withSince(std::string url, std::int64_t since) {
  if (since <= 0) return url;
  const char* sep = url.find('?') == std::string::npos ? "?" : "&";
  return url + sep + "since=" + std::to_string(since);
}

}  // namespace detail_federation_pull

std::expected<std::vector<API::FederationResponse>, std::string> API::GetFederationData(std::string_view endpoint) {
  return GetFederationData(endpoint, {});
}

std::expected<std::vector<API::FederationResponse>, std::string> API::GetFederationData(
    std::string_view endpoint, std::string_view cursor_prefix) {
  auto peers = detail_federation_pull::livePeers(*app.Store.Federation);
  if (!peers) return std::unexpected(peers.error());
  const PeerLimits limits = peerLimits();
  const std::string ep(endpoint);
  auto task = [&](const domain::FederationServer& peer) -> std::optional<FederationResponse> {
    auto since = app.Store.Federation->GetEndpointLastSyncedAt(peer.ID, std::string(cursor_prefix) + ep);
    if (!since) {
      vdlog::plain::Printf("[federation] GetEndpointLastSyncedAt failed server_id=%s endpoint=%s: %v", peer.ID, ep,
                           since.error().message);
      return std::nullopt;
    }
    const std::string url = detail_federation_pull::withSince(peer.ServerAddress + ep, *since);
    vdlog::plain::Printf("[federation] GET %s (server_id=%s since=%d endpoint=%s)", url, peer.ID, *since, ep);
    auto body = DoGetRequest(url, peer.Token, limits);
    if (!body) {
      vdlog::plain::Printf("[federation] GET failed %s (server_id=%s): %v", url, peer.ID, body.error());
      vdlog::plain::Println(body.error());
      return std::nullopt;
    }
    return FederationResponse{peer, std::move(*body), ep, true};
  };
  return detail_federation_pull::fanOut(*peers, task);
}

std::expected<std::vector<API::FederationResponse>, std::string> API::GetFederationServerData(
    std::string_view endpoint) {
  auto peers = detail_federation_pull::livePeers(*app.Store.Federation);
  if (!peers) return std::unexpected(peers.error());
  const PeerLimits limits = peerLimits();
  const std::string ep(endpoint);
  auto task = [&](const domain::FederationServer& peer) -> std::optional<FederationResponse> {
    auto body = DoGetRequest(peer.ServerAddress + ep, peer.Token, limits);
    if (!body) {
      vdlog::plain::Println(body.error());
      return FederationResponse{peer, {}, {}, false};
    }
    return FederationResponse{peer, std::move(*body), {}, true};
  };
  return detail_federation_pull::fanOut(*peers, task);
}

std::expected<std::vector<API::PullOutcome>, std::string> API::pullFromPeers(std::string_view endpoint,
                                                                             const AnswerStore& store) {
  return pullFromPeers(endpoint, store, PullOptions{});
}

std::expected<std::vector<API::PullOutcome>, std::string> API::pullFromPeers(std::string_view endpoint,
                                                                             const AnswerStore& store,
                                                                             const PullOptions& options) {
  // Who this server is and which federation id each peer registered under;
  // without them no answer can be checked, so nothing is pulled.
  std::string own_id;
  std::vector<domain::FederationServerInfo> known;
  if (options.check_owner) {
    auto token = app.Store.Federation->GetAccessToken();
    if (!token) return std::unexpected(token.error().message);
    if (*token) own_id = (*token)->ID;
    auto rows = app.Store.Administration->GetFederationInfo();
    if (!rows) return std::unexpected(rows.error().message);
    known = std::move(*rows);
  }

  auto answers = GetFederationData(endpoint, options.cursor_prefix);
  if (!answers) return std::unexpected(answers.error());

  std::vector<PullOutcome> outcomes;
  outcomes.reserve(answers->size());
  for (const auto& response : *answers) {
    PullOutcome& out = outcomes.emplace_back();
    out.Server = response.Server;
    if (auto decoded = json::decode(response.Response, out.Envelope); !decoded) {
      out.error = decoded.error();
      vdlog::plain::Printf("[federation] answer of server_id=%s endpoint=%s cannot be read: %v", response.Server.ID,
                           response.Endpoint, out.error);
      continue;
    }
    const std::string& claimed = out.Envelope.FederationID;
    if (options.check_owner) {
      std::string why;
      if (claimed.empty()) {
        why = "no federation_id";
      } else if (claimed == own_id) {
        why = "this server's own federation_id";
      } else {
        auto row = std::find_if(known.begin(), known.end(), [&](const domain::FederationServerInfo& f) {
          return f.LocalServerID == response.Server.ID;
        });
        if (row != known.end() && row->ServerID != claimed) why = "not the federation_id known for this peer";
      }
      if (!why.empty()) {
        out.state = PullOutcome::State::Skipped;
        out.error = why;
        vdlog::plain::Printf("[federation] answer skipped: server_id=%s endpoint=%s federation_id=%q: %s",
                             response.Server.ID, response.Endpoint, claimed, why);
        continue;
      }
    }
    if (auto stored = store(PeerAnswer{response, out.Envelope, own_id}); !stored) {
      out.error = stored.error();
      vdlog::plain::Printf("[federation] storing the answer of server_id=%s endpoint=%s failed: %v",
                           response.Server.ID, response.Endpoint, out.error);
      continue;
    }
    out.state = PullOutcome::State::Stored;
    if (!options.keep_cursor) continue;
    vdlog::plain::Printf("[federation] %s: federation_id=%s sync_timestamp=%d is_incremental=%t", options.done_label,
                         claimed, out.Envelope.SyncTimestamp, out.Envelope.IsIncremental);
    if (out.Envelope.SyncTimestamp <= 0) continue;
    if (auto moved = app.Store.Federation->UpsertEndpointLastSyncedAt(
            response.Server.ID, std::string(options.cursor_prefix) + response.Endpoint, out.Envelope.SyncTimestamp);
        !moved) {
      vdlog::plain::Printf("Failed to update last_synced_at for federation %s endpoint=%s: %v", claimed,
                           response.Endpoint, moved.error().message);
    }
  }
  return outcomes;
}

}  // namespace vd::api
