/*
 * Limits how many requests a user, address or peer runs at once. enter counts the request and
 * returns a Turn, waits for one to come free, or returns an empty Turn as a refusal; releasing a
 * Turn goes through leave, which lowers the counts and wakes waiters. The counts and the caller
 * map are guarded by mu_, and a caller's entry exists only while it holds or waits.
 */
#include "api/request_turns.hpp"

#include <algorithm>

#include "api/json_stream.hpp"
#include "api/reply.hpp"
#include "domain/config.hpp"
#include "platform/http/address.hpp"
#include "platform/http/request.hpp"
#include "platform/http/running.hpp"

namespace vd::api {

// The turn held so far is given back before the other is taken over. Clearing other.owner_ leaves
// one owner, so the count is lowered once and not twice.
RequestTurns::Turn& RequestTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
    peer_ = other.peer_;
  }
  return *this;
}

void RequestTurns::Turn::release() {
  if (owner_ != nullptr) owner_->leave(key_, peer_);
  owner_ = nullptr;
}

RequestTurns::Caps RequestTurns::defaults() {
  return Caps{domain::kDefaultMaxConcurrentRequestsPerUser, domain::kDefaultMaxConcurrentRequestsPerPeer,
              domain::kDefaultMaxConcurrentPeerRequests};
}

RequestTurns& RequestTurns::process() {
  static RequestTurns turns([] { return defaults(); });
  return turns;
}

void RequestTurns::readCapsFrom(std::function<Caps()> caps) {
  std::lock_guard lock(mu_);
  caps_ = std::move(caps);
}

// enter calls this function with mu_ held, so it must not call back into the same RequestTurns, or
// it would deadlock.
void RequestTurns::readRoomFrom(std::function<Room()> room) {
  std::lock_guard lock(mu_);
  room_ = std::move(room);
}

// The prefix keeps equal ids of different kinds apart: user 7 is "user 7" and peer 7 is "peer 7",
// each with its own counts.
std::string RequestTurns::keyOf(CallerKind kind, std::string_view id) {
  switch (kind) {
    case CallerKind::User: return "user " + std::string(id);
    case CallerKind::Peer: return "peer " + std::string(id);
    case CallerKind::Address: return "address " + std::string(id);
  }
  return std::string(id);
}

RequestTurns::Turn RequestTurns::enter(CallerKind kind, std::string_view id) {
  std::function<Caps()> read_caps;
  {
    std::lock_guard lock(mu_);
    read_caps = caps_;
  }
  // Called on a copy and outside the lock, so a slow reader of the caps does not hold up other
  // requests. A waiting request keeps the caps it read here.
  const Caps caps = read_caps();
  const bool peer = kind == CallerKind::Peer;
  const std::int64_t cap = std::max<std::int64_t>(peer ? caps.per_peer : caps.per_user, 1);
  const std::int64_t peers_cap = caps.peers > 0 ? caps.peers : std::max<std::int64_t>(caps.per_peer, 1);
  std::string key = keyOf(kind, id);

  std::unique_lock lock(mu_);
  auto at = callers_.find(key);
  // The Caller sits behind a pointer, so the reference below stays good while other threads change
  // the map during the wait.
  if (at == callers_.end()) at = callers_.emplace(key, std::make_unique<Caller>()).first;
  Caller& caller = *at->second;
  const auto room = [&] { return room_ ? room_() : Room{}; };
  const auto nobody_else_waits = [&] { return waiting_ == caller.waiting; };
  // Runs with mu_ held, at once and again on each wake. With a share of 4 and a peers' cap of 10,
  // a peer's fifth turn needs fewer than 6 held by all peers, since 6 + 4 reaches 10.
  const auto may_hold = [&] {
    if (peer && peers_holding_ >= peers_cap) return false;
    if (caller.holding < cap) return true;
    // Beyond its share: a turn nobody else wants. A peer's leaves a whole
    // share of the peers' number free, for another peer that comes.
    if (peer && peers_holding_ + cap >= peers_cap) return false;
    if (!nobody_else_waits()) return false;
    const Room now = room();
    return now.threads && now.connections;
  };
  const auto hold = [&] {
    ++caller.holding;
    if (peer) ++peers_holding_;
    // Moves key away, so nothing after a call to hold may use it.
    return Turn(this, std::move(key), peer);
  };
  if (may_hold()) return hold();
  // Past its waiting share a user or address still waits on a thread nobody
  // else wants, for its own turns or the connections it lacked.
  const bool waits_beyond = !peer && nobody_else_waits() && room().threads;
  if ((caller.waiting >= cap && !waits_beyond) || (peer && peers_waiting_ >= peers_cap)) {
    // Drops the entry just created for a refused newcomer, so refusals do not make the map grow.
    if (caller.holding == 0 && caller.waiting == 0) callers_.erase(at);
    return {};
  }
  // Counted before the lock is let go: a waiting count above zero keeps leave from erasing the
  // entry this request still refers to.
  ++caller.waiting;
  ++waiting_;
  if (peer) ++peers_waiting_;
  // A waiting request gives its running place to another meanwhile.
  lock.unlock();
  http::leaveRunningHandlers();
  lock.lock();
  // Peers wait on one shared condition, since any peer's turn may free a place under the common
  // cap. At the time limit may_hold is tested once more, so a turn free by then is still taken.
  const bool freed = (peer ? peers_freed_ : caller.freed).wait_for(lock, caps.wait, may_hold);
  --caller.waiting;
  --waiting_;
  if (peer) --peers_waiting_;
  if (freed) return hold();
  // Erased by key, because the iterator found before the wait may no longer be valid.
  if (caller.holding == 0 && caller.waiting == 0) callers_.erase(key);
  return {};
}

void RequestTurns::leave(const std::string& key, bool peer) {
  std::lock_guard lock(mu_);
  auto at = callers_.find(key);
  if (at == callers_.end()) return;
  Caller& caller = *at->second;
  --caller.holding;
  if (peer) {
    --peers_holding_;
    // The turn may serve a waiter of any peer.
    if (peers_waiting_ > 0) peers_freed_.notify_all();
  } else if (caller.waiting > 0) {
    caller.freed.notify_one();
  }
  if (caller.holding <= 0 && caller.waiting == 0) callers_.erase(at);
}

std::int64_t RequestTurns::held(CallerKind kind, std::string_view id) {
  std::lock_guard lock(mu_);
  auto at = callers_.find(keyOf(kind, id));
  return at == callers_.end() ? 0 : at->second->holding;
}

std::int64_t RequestTurns::waiting(CallerKind kind, std::string_view id) {
  std::lock_guard lock(mu_);
  auto at = callers_.find(keyOf(kind, id));
  return at == callers_.end() ? 0 : at->second->waiting;
}

http::Handler RequireAddressTurn(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    // The turn stays in scope until next returns, so the address counts as busy for the whole run
    // of the handler.
    auto turn = RequestTurns::process().enter(CallerKind::Address, http::addressShare(r.clientAddr()));
    if (!turn) return writeError(w, kServerBusy, 503);
    next(w, r);
  };
}

}  // namespace vd::api
