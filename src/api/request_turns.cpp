#include "api/request_turns.hpp"

#include <algorithm>

#include "api/json_stream.hpp"
#include "api/reply.hpp"
#include "domain/config.hpp"
#include "platform/http/address.hpp"
#include "platform/http/request.hpp"
#include "platform/http/running.hpp"

namespace vd::api {

RequestTurns::Turn& RequestTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

void RequestTurns::Turn::release() {
  if (owner_ != nullptr) owner_->leave(key_);
  owner_ = nullptr;
}

RequestTurns::Caps RequestTurns::defaults() {
  return Caps{domain::kDefaultMaxConcurrentRequestsPerUser, domain::kDefaultMaxConcurrentRequestsPerPeer};
}

RequestTurns& RequestTurns::process() {
  static RequestTurns turns([] { return defaults(); });
  return turns;
}

void RequestTurns::readCapsFrom(std::function<Caps()> caps) {
  std::lock_guard lock(mu_);
  caps_ = std::move(caps);
}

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
  const Caps caps = read_caps();
  const std::int64_t cap = std::max<std::int64_t>(kind == CallerKind::Peer ? caps.per_peer : caps.per_user, 1);
  std::string key = keyOf(kind, id);

  std::unique_lock lock(mu_);
  auto at = callers_.find(key);
  if (at == callers_.end()) at = callers_.emplace(key, std::make_unique<Caller>()).first;
  Caller& caller = *at->second;
  if (caller.holding < cap) {
    ++caller.holding;
    return Turn(this, std::move(key));
  }
  if (caller.waiting >= cap) return {};
  ++caller.waiting;
  // A waiting request gives its running place to another meanwhile.
  lock.unlock();
  http::leaveRunningHandlers();
  lock.lock();
  const bool freed = caller.freed.wait_for(lock, caps.wait, [&] { return caller.holding < cap; });
  --caller.waiting;
  if (!freed) {
    if (caller.holding == 0 && caller.waiting == 0) callers_.erase(key);
    return {};
  }
  ++caller.holding;
  return Turn(this, std::move(key));
}

void RequestTurns::leave(const std::string& key) {
  std::lock_guard lock(mu_);
  auto at = callers_.find(key);
  if (at == callers_.end()) return;
  Caller& caller = *at->second;
  --caller.holding;
  if (caller.waiting > 0) {
    caller.freed.notify_one();
  } else if (caller.holding <= 0) {
    callers_.erase(at);
  }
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
    auto turn = RequestTurns::process().enter(CallerKind::Address, http::addressShare(r.remoteAddr()));
    if (!turn) return writeError(w, kServerBusy, 503);
    next(w, r);
  };
}

}  // namespace vd::api
