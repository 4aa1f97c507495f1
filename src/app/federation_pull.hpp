#pragma once

// What a call to peers carries: its bounds, one peer's result, who may own a
// pulled answer, and how rows stamped by their owner are taken from a peer.
// The fan-outs themselves are operations of `App` (app/federation_pull.cpp).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/federation.hpp"
#include "utils/in_flight.hpp"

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

}  // namespace vd::app
