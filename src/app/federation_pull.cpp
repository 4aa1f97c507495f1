// Calls to peers: the bounds of a call, the fan-outs to every live peer and
// the checks and cursor step of a pull.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/federation_pull.hpp"
#include "config/config.hpp"
#include "platform/httpclient/peer.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/federation_store.hpp"

namespace vd::app {

namespace detail_federation_pull {

// A setting's value, or its default when it is unset or below 1.
std::int64_t positiveOr(const std::optional<std::int64_t>& setting, std::int64_t fallback) {
  // The value is read only after the presence check. Unset, 0 and -3 all give the fallback, while
  // 1 is kept, so a limit taken from here is never zero or negative as long as the fallback is
  // positive.
  return setting && *setting >= 1 ? *setting : fallback;
}

// Shared by the error that TakePeerPullPlace builds and the answer that PullRefusedAnswer gives,
// so both carry the same words.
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

// With since 5, "api/x" becomes "api/x?since=5" and "api/x?a=1" becomes "api/x?a=1&since=5". A
// cursor of 0 or below adds nothing, which asks the peer without a lower bound.
std::string withSince(std::string url, std::int64_t since) {
  if (since <= 0) return url;
  const char* sep = url.find('?') == std::string::npos ? "?" : "&";
  return url + sep + "since=" + std::to_string(since);
}

// Everything but A-Z a-z 0-9 - . _ ~ as %XX; a blank as "+" when asked.
std::string percentEncoded(std::string_view s, bool blank_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The byte has to be unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be negative
  // and the shift below would index outside kHex. Each byte of a multi-byte character is escaped
  // on its own.
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      // The high four bits come first, then the low four: "/" is 0x2F, giving "2" and "F", so
      // "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Reduces the HTTP client's error to its message, for callers whose error type is a plain string;
// a successful body is moved through unchanged.
template <class T>
std::expected<std::string, std::string> messageOnly(std::expected<std::string, T>&& r) {
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

}  // namespace detail_federation_pull

FederationPull::FederationPull(store::FederationStore& federation, store::AdministrationStore& administration,
                               config::ConfigStore& config)
    : federation_(federation), administration_(administration), config_(config) {}

AppError PullRefusedAnswer(const PullError& error) {
  // The busy case writes no line here because TakePeerPullPlace has already logged it with the
  // endpoint.
  if (error.busy) return AppError{std::string(detail_federation_pull::kServerBusy), 503};
  return Logged400(error.message);
}

PeerLimits FederationPull::peerLimits() const {
  // The reference below points into the configuration that cfg holds, so cfg must stay in scope
  // while the settings are read. Reading one snapshot also keeps the three limits consistent with
  // each other.
  const auto cfg = config_.Get();
  const auto& s = cfg->ServerSettings;
  using detail_federation_pull::positiveOr;
  const std::int64_t seconds = positiveOr(s.PeerRequestTimeoutSeconds, domain::kDefaultPeerRequestTimeoutSeconds);
  const std::int64_t megabytes = positiveOr(s.MaxPeerAnswerSizeMB, domain::kDefaultMaxPeerAnswerSizeMB);
  const std::int64_t connect = positiveOr(s.PeerConnectTimeoutSeconds, domain::kDefaultPeerConnectTimeoutSeconds);
  // Values are capped before they are converted. Times stop at 24 * 3600 = 86400 seconds.
  // Megabytes stop at 1 << 20 and are then shifted by 20 to bytes: 8 becomes 8388608, and the
  // largest result is 2^40. Shifting an uncapped setting could overflow.
  return PeerLimits{std::chrono::seconds(std::min<std::int64_t>(seconds, 24 * 3600)),
                    static_cast<std::size_t>(std::min<std::int64_t>(megabytes, 1 << 20)) << 20,
                    std::chrono::seconds(std::min<std::int64_t>(connect, 24 * 3600))};
}

httpclient::Limits FederationPull::clientLimits(const PeerLimits& peer) {
  httpclient::Limits l;
  l.total = peer.deadline;
  // Connecting is part of the overall deadline and may not outlast it: with a deadline of 3 s and
  // a connect limit of 5 s, 3 s is used.
  l.connect = std::min(peer.connect, peer.deadline);
  l.max_body = peer.max_answer;
  return l;
}

std::expected<utils::InFlight::Place, PullError> FederationPull::TakePeerPullPlace(std::string_view endpoint,
                                                                                   WhenBusy when_busy) {
  // The cap is read on each call rather than kept, so the limit in force is the one the
  // configuration holds when the pull starts.
  const std::int64_t cap = detail_federation_pull::positiveOr(config_.Get()->ServerSettings.MaxConcurrentPeerPulls,
                                                              domain::kDefaultMaxConcurrentPeerPulls);
  auto place = pulls_.take(cap);
  if (place) return place;
  vdlog::plain::Printf("[federation] %d peer pulls are waiting already; endpoint=%s %s", cap, endpoint,
                       when_busy == WhenBusy::Skip ? "answers from the stored rows" : "is refused");
  // An empty place is a success value, not an error. Callers therefore need two tests: the result
  // for refusal, then the place itself for "busy, ask nobody".
  if (when_busy == WhenBusy::Skip) return utils::InFlight::Place();
  return std::unexpected(PullError{std::string(detail_federation_pull::kServerBusy), true});
}

std::expected<std::vector<FederationResponse>, PullError> FederationPull::GetFederationData(
    std::string_view endpoint, std::string_view cursor_prefix, WhenBusy when_busy, std::span<const std::string> only,
    const std::function<std::string(std::string_view)>& query) {
  auto peers = detail_federation_pull::livePeers(federation_);
  if (!peers) return std::unexpected(peers.error());
  // An empty filter means every live peer, not none; a caller that has no ids to ask must not call
  // at all.
  if (!only.empty()) {
    std::erase_if(*peers, [&](const domain::FederationServer& p) {
      return std::find(only.begin(), only.end(), p.ID) == only.end();
    });
  }
  std::vector<FederationResponse> done;
  // Checked before a place is taken, so a server without matching peers neither uses up a place
  // nor reports itself busy.
  if (peers->empty()) return done;
  // The place is a local held until the return, so it covers the whole wait in DoGetRequests;
  // letting it go earlier would let more fan-outs wait than the cap allows.
  auto place = TakePeerPullPlace(endpoint, when_busy);
  if (!place) return std::unexpected(place.error());
  if (!*place) return done;

  const std::string ep(endpoint);
  // Grows in step with gets, because skipped peers make positions in the peer list differ from
  // request indexes. With peers A, B, C and B's cursor unreadable, request 1 belongs to C, which
  // is asked[1], not the second peer. The pointers refer into the peer list, so it must not be
  // changed from here on.
  std::vector<const domain::FederationServer*> asked;
  std::vector<httpclient::PeerGet> gets;
  for (const auto& peer : *peers) {
    // The key is the prefix plus the endpoint as passed, without since or the query text.
    // StorePullCursor builds the same key; if the two differed, a pull would never see its own
    // stored cursor.
    auto since = federation_.GetEndpointLastSyncedAt(peer.ID, std::string(cursor_prefix) + ep);
    if (!since) {
      vdlog::plain::Printf("[federation] GetEndpointLastSyncedAt failed server_id=%s endpoint=%s: %v", peer.ID, ep,
                           since.error().message);
      continue;
    }
    std::string url = detail_federation_pull::withSince(peer.ServerAddress + ep, *since);
    if (query) {
      // Added after since, so the separator depends on what the URL already holds: "?" for a bare
      // endpoint, "&" once since or another parameter is there. The text is appended as given, so
      // the callback has to escape its values.
      if (const std::string more = query(peer.ID); !more.empty())
        url += (url.find('?') == std::string::npos ? "?" : "&") + more;
    }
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
                              // Carries the endpoint text rather than the requested URL, because
                              // StorePullCursor derives the cursor key from it.
                              done.push_back(FederationResponse{peer, std::move(*body), ep, true});
                            });
  return done;
}

std::expected<std::vector<FederationResponse>, PullError> FederationPull::GetFederationServerData(
    std::string_view endpoint) {
  auto peers = detail_federation_pull::livePeers(federation_);
  if (!peers) return std::unexpected(peers.error());
  std::vector<FederationResponse> done;
  if (peers->empty()) return done;
  auto place = TakePeerPullPlace(endpoint, WhenBusy::Skip);
  // Being busy gives the same empty list as having no live peers, so a caller cannot tell the two
  // apart from the result.
  if (!place || !*place) return done;

  std::vector<httpclient::PeerGet> gets;
  // One request per peer, none skipped, so a request's index is also the peer's index and no
  // separate list is needed as in GetFederationData.
  for (const auto& peer : *peers) gets.push_back({peer.ServerAddress + std::string(endpoint), peer.Token});
  httpclient::DoGetRequests(gets, clientLimits(peerLimits()),
                            [&](std::size_t i, std::expected<std::string, httpclient::Error>&& body) {
                              if (!body) {
                                vdlog::plain::Println(body.error().message);
                                // A failed peer is kept with ServerOnline false, so the caller can
                                // show it as offline. Endpoint stays empty in both kinds of
                                // result, so they carry no key for a cursor step.
                                done.push_back(FederationResponse{(*peers)[i], {}, {}, false});
                                return;
                              }
                              done.push_back(FederationResponse{(*peers)[i], std::move(*body), {}, true});
                            });
  return done;
}

// The order matters: an empty claim is refused first, so an empty own_id can never match in the
// second test. A peer without a recorded row passes the last one. If "p1" is recorded with
// ServerID "f1", its claim of "f2" is refused, while a claim of "f2" from an unrecorded "p9" gives
// the empty text.
std::string AnswerOwners::problem(std::string_view server_id, std::string_view claimed) const {
  if (claimed.empty()) return "no federation_id";
  if (claimed == own_id) return "this server's own federation_id";
  auto row = std::find_if(known.begin(), known.end(),
                          [&](const domain::FederationServerInfo& f) { return f.LocalServerID == server_id; });
  if (row != known.end() && row->ServerID != claimed) return "not the federation_id known for this peer";
  return {};
}

std::expected<AnswerOwners, std::string> FederationPull::ReadAnswerOwners() {
  AnswerOwners owners;
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(token.error().message);
  // Having no access token is not an error: own_id stays empty and the comparison with this
  // server's own id then matches nothing. Only a failed read ends the call.
  if (*token) owners.own_id = (*token)->ID;
  auto rows = administration_.GetFederationInfo();
  if (!rows) return std::unexpected(rows.error().message);
  owners.known = std::move(*rows);
  return owners;
}

void FederationPull::StorePullCursor(const FederationResponse& response, const domain::FederationEnvelope& envelope,
                                     std::string_view done_label, std::string_view cursor_prefix,
                                     std::string_view resume) {
  vdlog::plain::Printf("[federation] %s: federation_id=%s sync_timestamp=%d is_incremental=%t", done_label,
                       envelope.FederationID, envelope.SyncTimestamp, envelope.IsIncremental);
  // Without a positive timestamp the stored cursor stays where it was, so the next pull asks from
  // the same point again.
  if (envelope.SyncTimestamp <= 0) return;
  // The timestamp is the peer's, taken from its envelope, not this server's clock. Call this only
  // once the rows are stored: a cursor moved ahead of them would make later pulls pass over what
  // was lost.
  if (auto moved = federation_.UpsertEndpointCursor(response.Server.ID, std::string(cursor_prefix) + response.Endpoint,
                                                    envelope.SyncTimestamp, resume);
      !moved) {
    vdlog::plain::Printf("Failed to update last_synced_at for federation %s endpoint=%s: %v", envelope.FederationID,
                         response.Endpoint, moved.error().message);
  }
}

// The endpoint is used as passed, with no prefix added. A caller that stored its cursor under a
// prefix has to pass the prefix and endpoint joined.
std::string FederationPull::PullResume(std::string_view server_id, std::string_view endpoint) {
  auto resume = federation_.GetEndpointResume(server_id, endpoint);
  if (resume) return std::move(*resume);
  vdlog::plain::Printf("[federation] GetEndpointResume failed server_id=%s endpoint=%s: %v", server_id, endpoint,
                       resume.error().message);
  return {};
}

std::int64_t FederationPull::maxPeerRelays() const {
  return detail_federation_pull::positiveOr(config_.Get()->ServerSettings.MaxConcurrentPeerRelays,
                                            domain::kDefaultMaxConcurrentPeerRelays);
}

std::expected<std::string, std::string> FederationPull::DoGetRequest(std::string_view url, std::string_view token,
                                                                     const PeerLimits& limits) {
  return detail_federation_pull::messageOnly(httpclient::DoGetRequest(url, token, clientLimits(limits)));
}

std::expected<std::string, std::string> FederationPull::DoPostRequest(std::string_view url, std::string_view token,
                                                                      std::string_view body, const PeerLimits& limits) {
  return detail_federation_pull::messageOnly(httpclient::DoPostRequest(url, token, body, clientLimits(limits)));
}

// A blank becomes "%20" here but "+" in QueryValue: "a b/c" gives "a%20b%2Fc" as a segment and
// "a+b%2Fc" as a query value. The two are not interchangeable, since "+" in a path is a literal
// plus.
std::string FederationPull::PathSegment(std::string_view s) { return detail_federation_pull::percentEncoded(s, false); }

std::string FederationPull::QueryValue(std::string_view s) { return detail_federation_pull::percentEncoded(s, true); }

// Looks the peer up in the current list on each call, so the address and token are those stored
// now. It makes one attempt, bounded by peerLimits, and takes no place among the peer pulls.
// Having no peers and having no peer of this id are reported as different errors.
std::expected<FederationResponse, std::string> FederationPull::postFederationJSON(std::string_view endpoint,
                                                                                  std::string_view body,
                                                                                  std::string_view serverID) {
  auto servers = federation_.GetServers();
  if (!servers) return std::unexpected("get federation servers: " + servers.error().message);
  if (servers->empty()) return std::unexpected(std::string("no federation servers available"));
  vdlog::plain::Printf("Total servers: %d, looking for ID=%s", servers->size(), serverID);
  for (auto& server : *servers) {
    if (server.ID != serverID) continue;
    const std::string url = server.ServerAddress + std::string(endpoint);
    vdlog::plain::Printf("[POST] url=%s payload_bytes=%d", url, body.size());
    auto answer = DoPostRequest(url, server.Token, body, peerLimits());
    if (!answer) return std::unexpected(text::format("post to server %s (%s): %s", server.ID, url, answer.error()));
    vdlog::plain::Printf("Returning response from server %s", server.ID);
    // Moving the row out of the list is fine only because the function returns at once; the log
    // line above reads server.ID and so has to come before the move.
    return FederationResponse{std::move(server), std::move(*answer), {}, true};
  }
  return std::unexpected("no matching federation server found for ID=" + std::string(serverID));
}

std::expected<std::string, std::string> FederationPull::getFederationNameByID(std::string_view serverID) {
  auto servers = federation_.GetServers();
  if (!servers) return std::unexpected(servers.error().message);
  // Only the named peer's answer is used, so only that peer is asked.
  for (const auto& server : *servers) {
    if (server.ID != serverID) continue;
    auto answer = DoGetRequest(server.ServerAddress + "api/federation/federation-details", server.Token, peerLimits());
    if (!answer) {
      vdlog::plain::Printf("Failed to get federation details from server %s: %s", server.ID, answer.error());
      // A peer that cannot be reached counts as having no name, not as an error, unlike an answer
      // that arrives but cannot be parsed.
      return std::string();
    }
    auto parsed = json::parse(*answer);
    // A JSON null is let through and ends as an empty name, while any other non-object, such as
    // [1], is turned into a parse error and handled by the branch below.
    if (parsed && !parsed->isNull() && !parsed->asObject())
      parsed = std::unexpected(std::string("json: cannot unmarshal ") +
                               std::string(json::detail_record::kindName(*parsed)) + " into a JSON object");
    if (!parsed) {
      vdlog::plain::Printf("Failed to parse response data: %v", parsed.error());
      return std::unexpected(parsed.error());
    }
    const json::Value* name = parsed->isNull() ? nullptr : parsed->find("name");
    // A name that is present but not a string, such as 5, falls through to the empty result.
    if (name && name->asString()) return *name->asString();
    return std::string();
  }
  return std::string();
}

std::expected<std::vector<PullOutcome>, PullError> FederationPull::pullFromPeers(std::string_view endpoint,
                                                                                 const AnswerStore& store,
                                                                                 const PullOptions& options) {
  // Who this server is and which federation id each peer registered under;
  // without them no answer can be checked, so nothing is pulled.
  AnswerOwners owners;
  if (options.check_owner) {
    auto read = ReadAnswerOwners();
    if (!read) return std::unexpected(PullError{read.error()});
    owners = std::move(*read);
  }
  // Stays empty when the owner check is off, because owners is then never filled; adoptPeerRows
  // called from such a store callback therefore drops no rows. PeerAnswer only views this text, so
  // a callback must copy it to keep it.
  const std::string& own_id = owners.own_id;

  auto answers = GetFederationData(endpoint, options.cursor_prefix, options.when_busy);
  if (!answers) return std::unexpected(answers.error());

  std::vector<PullOutcome> outcomes;
  outcomes.reserve(answers->size());
  for (const auto& response : *answers) {
    // The outcome is added before anything can fail and starts as Failed, so each early continue
    // below leaves an entry. The result thus has one outcome per received answer, in the same
    // order; peers that did not answer have none.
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
      // Runs before the store callback, so an answer under a wrong id writes no rows. It is marked
      // Skipped rather than Failed, with the reason in error.
      const std::string why = owners.problem(response.Server.ID, claimed);
      if (!why.empty()) {
        out.state = PullOutcome::State::Skipped;
        out.error = why;
        vdlog::plain::Printf("[federation] answer skipped: server_id=%s endpoint=%s federation_id=%q: %s",
                             response.Server.ID, response.Endpoint, claimed, why);
        continue;
      }
    }
    // Storing comes before the cursor step. When it fails, the cursor stays put and the next pull
    // asks for the same range again, so the callback must cope with rows it has already stored.
    if (auto stored = store(PeerAnswer{response, out.Envelope, own_id}); !stored) {
      out.error = stored.error();
      vdlog::plain::Printf("[federation] storing the answer of server_id=%s endpoint=%s failed: %v", response.Server.ID,
                           response.Endpoint, out.error);
      continue;
    }
    out.state = PullOutcome::State::Stored;
    // Without keep_cursor the done line is not written either, since StorePullCursor does both;
    // the outcome already counts as Stored.
    if (!options.keep_cursor) continue;
    StorePullCursor(response, out.Envelope, options.done_label, options.cursor_prefix);
  }
  return outcomes;
}

// The escaping keeps the id within one segment: "a/b" gives
// "api/federation/destinations/a%2Fb/clients".
std::string DestinationClientsEndpoint(std::string_view destination_id) {
  return "api/federation/destinations/" + FederationPull::PathSegment(destination_id) + "/clients";
}

// Empty values keep their parameter names, so the text always has the same three parameters.
// Passed to GetFederationData, this text is also the cursor key, so changing the order or escaping
// would leave the stored cursors unused and start those pulls afresh.
std::string AssortmentsEndpoint(std::string_view logyard_source_id, std::string_view logyard_id,
                                std::string_view client_id) {
  return "api/federation/assortments/get?logyardSourceID=" + FederationPull::QueryValue(logyard_source_id) +
         "&logyardID=" + FederationPull::QueryValue(logyard_id) + "&clientID=" + FederationPull::QueryValue(client_id);
}

}  // namespace vd::app
