#pragma once

// Calls to peers: their bounds, the fan-outs to every live peer, single
// posts to one peer, and the pull that stores peers' answers in the mirror
// tables after checking who sent them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/federation.hpp"
#include "platform/json/record.hpp"
#include "utils/in_flight.hpp"

namespace vd::config {
class ConfigStore;
}
namespace vd::httpclient {
struct Limits;
}
namespace vd::store {
class AdministrationStore;
class FederationStore;
}  // namespace vd::store

namespace vd::app {

// The bounds of one peer call: an overall deadline, the largest answer body
// taken, counted after decompression (a longer answer fails the call), and
// how long connecting may take of the deadline.
struct PeerLimits {
  std::chrono::milliseconds deadline;
  std::size_t max_answer;
  std::chrono::milliseconds connect{std::chrono::seconds(5)};
};

// What a fan-out does when MaxConcurrentPeerPulls pulls already wait for
// peers (each holds a handler thread while it waits).
enum class WhenBusy {
  Skip,    // ask no peer and give no answer: the caller reads what earlier pulls stored
  Refuse,  // fail as busy: the caller has nothing stored to answer from
};

// Why a fan-out asked no peer: the live peers could not be read (`message`
// names the cause), or it was refused as busy.
struct PullError {
  std::string message;
  bool busy = false;
};

// The answer to a refused fan-out: 503 "Server busy" when busy, otherwise
// 400 "Bad request" (the cause is logged).
AppError PullRefusedAnswer(const PullError& error);

// One peer's result: the peer's row, its answer body (empty for a peer that
// did not answer), the endpoint as the caller passed it (cursor fan-out
// only, never with the appended `since`) and whether the peer answered 200
// (server-list fan-out only).
struct FederationResponse {
  domain::FederationServer Server;
  std::string Response;
  std::string Endpoint;
  bool ServerOnline = false;
};

// Who may own a pulled answer: this server's federation id (empty when it
// has none) and the federation id each registered peer is known under.
struct AnswerOwners {
  std::string own_id;
  std::vector<domain::FederationServerInfo> known;
  // Why the answer of peer `server_id` naming `claimed` as its owner is not
  // stored: no federation id, this server's own, or not the one recorded for
  // that peer. Empty when it may be stored.
  std::string problem(std::string_view server_id, std::string_view claimed) const;
};

// For the mirrors that store each row under the row's own stamp: drops the
// rows that name this server's federation id, and gives a row without a
// federation id the answering peer's id (and name, when it has none), so
// that no peer can plant rows that read as this server's own.
template <class Row>
void adoptPeerRows(std::vector<Row>& rows, std::string_view own_federation_id,
                   const domain::FederationEnvelope& answer) {
  std::erase_if(rows, [&](const Row& r) { return !own_federation_id.empty() && r.FederationID == own_federation_id; });
  for (Row& r : rows) {
    if (!r.FederationID.empty()) continue;
    r.FederationID = answer.FederationID;
    if (r.FederationName.empty()) r.FederationName = answer.FederationName;
  }
}

// The endpoint text of a peer's answer of a destination's clients, the id
// path-escaped.
std::string DestinationClientsEndpoint(std::string_view destination_id);

// The endpoint text of a peer's assortments answer, each value query-escaped.
std::string AssortmentsEndpoint(std::string_view logyard_source_id, std::string_view logyard_id,
                                std::string_view client_id);

// How a pull treats the answers.
struct PullOptions {
  // Move the peer's cursor after a clean answer.
  bool keep_cursor = true;
  // Skip an answer whose federation id is empty, this server's own, or not
  // the one `federations` records for that peer. Off only for answers whose
  // rows feed a computation and are never stored.
  bool check_owner = true;
  // The words of the diagnostic line after a stored answer ("sync done").
  std::string_view done_label = "sync done";
  // Keeps the cursors under this prefix followed by the endpoint text, for
  // a pull that stores only part of an answer that other pulls of the same
  // text store whole (each then moves only its own cursor).
  std::string_view cursor_prefix;
  // Skip: a busy server pulls nothing and the caller reads what earlier
  // pulls stored; Refuse, for a caller that stores nothing to read later.
  WhenBusy when_busy = WhenBusy::Skip;
};

// One peer's answer as the store callback sees it.
struct PeerAnswer {
  const FederationResponse& response;
  const domain::FederationEnvelope& envelope;
  // This server's federation id (empty when it has none).
  std::string_view own_federation_id;
};

// What became of one peer's answer.
struct PullOutcome {
  enum class State { Stored, Skipped, Failed };
  domain::FederationServer Server;
  domain::FederationEnvelope Envelope;
  State state = State::Failed;
  std::string error;
};

// Stores one answer's rows; the first failed row ends it with its error.
using AnswerStore = std::function<std::expected<void, std::string>(const PeerAnswer&)>;

class FederationPull {
 public:
  FederationPull(store::FederationStore& federation, store::AdministrationStore& administration,
                 config::ConfigStore& config);
  FederationPull(const FederationPull&) = delete;
  FederationPull& operator=(const FederationPull&) = delete;

  // --- Bounds ---------------------------------------------------------------

  // The bounds the server settings give.
  PeerLimits peerLimits() const;
  // The same bounds in the HTTP client's terms.
  static httpclient::Limits clientLimits(const PeerLimits& peer);
  // How many file relays through peers may run at once (a server setting).
  std::int64_t maxPeerRelays() const;

  // --- One peer ---------------------------------------------------------------

  // GET `url` (used as given) with "Authorization: Bearer <token>". Only status
  // 200 succeeds, with the whole body (also an empty one); any other status is
  // "HTTP get request failed with status code: N"; a transport failure, a
  // passed deadline or an answer over the size limit is the client's error.
  static std::expected<std::string, std::string> DoGetRequest(std::string_view url, std::string_view token,
                                                              const PeerLimits& limits);
  // POST `body` as "application/json"; as DoGetRequest, with
  // "HTTP post request failed with status code: N".
  static std::expected<std::string, std::string> DoPostRequest(std::string_view url, std::string_view token,
                                                               std::string_view body, const PeerLimits& limits);

  // One text as a URL path segment: everything but A-Z a-z 0-9 - . _ ~ as %XX,
  // so an id can never add segments or a query to a peer's URL.
  static std::string PathSegment(std::string_view s);
  // A value as one query value: everything but A-Z a-z 0-9 - . _ ~ as %XX,
  // a blank as "+".
  static std::string QueryValue(std::string_view s);

  // Posts `payload` as JSON to the live peer whose id in this server's list is
  // `serverID`, at its stored address followed by `endpoint`, with its stored
  // token. Errors: "marshal payload: %w", "get federation servers: %w",
  // "no federation servers available", "no matching federation server found
  // for ID=%s", "post to server %s (%s): %w".
  template <class Payload>
  std::expected<FederationResponse, std::string> PostFederationData(std::string_view endpoint, const Payload& payload,
                                                                    std::string_view serverID) {
    auto body = json::encode(payload);
    if (!body) return std::unexpected(std::string("marshal payload: json: unsupported value"));
    return postFederationJSON(endpoint, *body, serverID);
  }
  std::expected<FederationResponse, std::string> postFederationJSON(std::string_view endpoint, std::string_view body,
                                                                    std::string_view serverID);

  // The company name that the peer `serverID` gives in its federation details;
  // empty when the peer is unknown, does not answer or gives no name. Errors:
  // the peers cannot be listed, or the answer is not JSON.
  std::expected<std::string, std::string> getFederationNameByID(std::string_view serverID);

  // --- Every live peer ------------------------------------------------------------

  // A place among the fan-outs waiting for peers (MaxConcurrentPeerPulls) for
  // a pull of `endpoint`. When they are all taken: an empty place
  // (WhenBusy::Skip) or the busy error (WhenBusy::Refuse), with a diagnostic
  // line either way.
  std::expected<utils::InFlight::Place, PullError> TakePeerPullPlace(std::string_view endpoint, WhenBusy when_busy);
  // Asks every live peer for `endpoint` at once, all from the calling thread
  // (no thread per peer), while holding a place among the peer pulls (none is
  // needed without live peers). With the peer's cursor for (peer, endpoint)
  // above 0, "since=<cursor>" is appended ("?" or "&"); a peer whose cursor
  // cannot be read is not asked. The answers with status 200 come in the order
  // they arrived; a peer that failed (unreachable, past the time limits,
  // another status) is left out. Errors: the peers cannot be listed, or busy
  // (WhenBusy::Refuse); with WhenBusy::Skip a busy server asks no one and
  // gives no answer. With `cursor_prefix`, each peer's cursor is kept under
  // prefix + endpoint while the same endpoint is asked for. With `only`, just
  // the live peers of those ids are asked. With `query`, each peer's URL ends
  // with what it gives for that peer's id ("a=1&b=2"; "" nothing), which the
  // endpoint text of the cursor does not hold.
  std::expected<std::vector<FederationResponse>, PullError> GetFederationData(
      std::string_view endpoint, std::string_view cursor_prefix = {}, WhenBusy when_busy = WhenBusy::Skip,
      std::span<const std::string> only = {}, const std::function<std::string(std::string_view)>& query = {});
  // As GetFederationData without cursors: one result per live peer, answered
  // or not (`ServerOnline` false and an empty body for a failed one); a busy
  // server asks no one and gives no result.
  std::expected<std::vector<FederationResponse>, PullError> GetFederationServerData(std::string_view endpoint);
  // This server's federation id and the registered peers' ids; error: either
  // cannot be read.
  std::expected<AnswerOwners, std::string> ReadAnswerOwners();
  // The cursor step after a peer's answer is stored: the line
  // "[federation] <done_label>: federation_id=... sync_timestamp=... is_incremental=..."
  // and, with sync_timestamp above 0, the cursor for (peer, endpoint); a failed
  // cursor write is only logged. The cursor is kept under cursor_prefix + endpoint,
  // with `resume`, the place within the next second where the answer stopped
  // as the peer named it ("" none).
  void StorePullCursor(const FederationResponse& response, const domain::FederationEnvelope& envelope,
                       std::string_view done_label = "sync done", std::string_view cursor_prefix = {},
                       std::string_view resume = {});
  // That place as the last stored answer of (peer, endpoint) named it; ""
  // when none or unreadable (logged).
  std::string PullResume(std::string_view server_id, std::string_view endpoint);

  // Fans out for `endpoint`, then takes the answers in arrival order: decodes
  // the envelope, checks the owner (options), hands the answer to `store`, and
  // on success does the cursor step (the "[federation] sync done: ..." line,
  // and the cursor stored when sync_timestamp > 0; a failed cursor write is
  // only logged). A skipped or failed answer stores no cursor; the other
  // answers go on. Error: the peers, this server's identity or the known
  // federations cannot be read, or busy (options.when_busy).
  std::expected<std::vector<PullOutcome>, PullError> pullFromPeers(std::string_view endpoint, const AnswerStore& store,
                                                                   const PullOptions& options = {});

  // pullFromPeers with the body decoded into an `Answer` record first (an
  // answer that does not decode counts as failed).
  template <class Answer, class Store>
  std::expected<std::vector<PullOutcome>, PullError> pullAnswers(std::string_view endpoint, Store store,
                                                                 const PullOptions& options = {}) {
    return pullFromPeers(
        endpoint,
        [&](const PeerAnswer& a) -> std::expected<void, std::string> {
          Answer answer{};
          if (auto decoded = json::decode(a.response.Response, answer); !decoded)
            return std::unexpected(decoded.error());
          return store(answer, a);
        },
        options);
  }

  // adoptPeerRows for a pulled answer: no row of this server's own, and the
  // peer's stamp on rows that carry none.
  template <class Row>
  static void adoptPeerRows(std::vector<Row>& rows, const PeerAnswer& a) {
    app::adoptPeerRows(rows, a.own_federation_id, a.envelope);
  }

 private:
  store::FederationStore& federation_;
  store::AdministrationStore& administration_;
  config::ConfigStore& config_;
  // The fan-outs waiting for peers in this process (MaxConcurrentPeerPulls).
  utils::InFlight pulls_;
};

}  // namespace vd::app
