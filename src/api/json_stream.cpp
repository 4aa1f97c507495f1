#include "api/json_stream.hpp"

#include <algorithm>
#include <utility>

#include "api/request_turns.hpp"
#include "app/caller.hpp"
#include "domain/config.hpp"
#include "platform/http/address.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "utils/freed_memory.hpp"

namespace vd::api {

namespace detail_json_stream {

constexpr std::int64_t kMB = 1 << 20;

std::string routeOf(const http::Request& r) { return std::string(r.method()) + " " + std::string(r.path()); }

}  // namespace detail_json_stream

namespace djs = detail_json_stream;

StreamOwner userOwner(const http::Request& r, std::string_view user_id) {
  return StreamOwner{false, std::string(user_id), djs::routeOf(r)};
}

StreamOwner callerOwner(const http::Request& r) {
  const app::Caller& caller = app::callerOf(r);
  if (const auto& user = caller.user; user && user->has_value() && user->value()) {
    return userOwner(r, user->value()->ID);
  }
  // A caller that resolves to no user counts on its own: by its token's
  // row, else by its address.
  if (caller.token && caller.token->has_value()) return userOwner(r, "token " + caller.token->value().ID);
  return userOwner(r, "address " + http::addressShare(r.clientAddr()));
}

StreamOwner peerOwner(const http::Request& r) {
  // By the federation token its middleware read; by its address when the
  // request came no such way.
  const std::string& token = app::callerOf(r).federation_token;
  if (!token.empty()) return StreamOwner{true, "token " + token, djs::routeOf(r)};
  return StreamOwner{true, http::addressShare(r.clientAddr()), djs::routeOf(r)};
}

StreamPlace& StreamPlace::operator=(StreamPlace&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    peer_ = other.peer_;
    key_ = std::move(other.key_);
    bytes_ = other.bytes_;
  }
  return *this;
}

void StreamPlace::release() {
  if (owner_ != nullptr) owner_->giveBack(peer_, key_, bytes_);
  owner_ = nullptr;
}

StreamPlaces::Caps StreamPlaces::defaults() {
  return Caps{domain::kDefaultMaxStreamedAnswersPerUser, domain::kDefaultMaxStreamedAnswersPerPeer,
              domain::kDefaultStreamedAnswersMemoryMB * djs::kMB,
              domain::kDefaultPeerStreamedAnswersMemoryMB * djs::kMB};
}

StreamPlaces& StreamPlaces::process() {
  static StreamPlaces places([] { return defaults(); });
  return places;
}

void StreamPlaces::readCapsFrom(std::function<Caps()> caps) {
  std::lock_guard lock(mu_);
  caps_ = std::move(caps);
}

StreamPlace StreamPlaces::take(const StreamOwner& owner, std::int64_t bytes) {
  std::function<Caps()> read_caps;
  {
    std::lock_guard lock(mu_);
    read_caps = caps_;
  }
  const Caps caps = read_caps();
  const std::int64_t per_key = std::max<std::int64_t>(owner.peer ? caps.per_peer : caps.per_user, 1);
  const std::int64_t memory = std::max<std::int64_t>(owner.peer ? caps.peers_bytes : caps.users_bytes, djs::kMB);
  bytes = std::max<std::int64_t>(bytes, 0);
  std::lock_guard lock(mu_);
  Share& share = owner.peer ? peers_ : users_;
  // One answer always fits an empty share, however large.
  if (share.bytes > 0 && share.bytes + bytes > memory) return {};
  auto [at, fresh] = share.by_key.try_emplace(owner.key, 0);
  if (at->second >= per_key) return {};
  ++at->second;
  share.bytes += bytes;
  return StreamPlace(this, owner.peer, owner.key, bytes);
}

bool StreamPlace::resize(std::int64_t bytes) {
  if (owner_ == nullptr) return false;
  bytes = std::max<std::int64_t>(bytes, 0);
  if (!owner_->regrow(peer_, bytes_, bytes)) return false;
  bytes_ = bytes;
  return true;
}

std::int64_t StreamPlaces::memoryOf(bool peer) {
  std::function<Caps()> read_caps;
  {
    std::lock_guard lock(mu_);
    read_caps = caps_;
  }
  const Caps caps = read_caps();
  return std::max<std::int64_t>(peer ? caps.peers_bytes : caps.users_bytes, djs::kMB);
}

bool StreamPlaces::regrow(bool peer, std::int64_t from, std::int64_t to) {
  const std::int64_t memory = to > from ? memoryOf(peer) : 0;
  std::lock_guard lock(mu_);
  Share& share = peer ? peers_ : users_;
  // Alone in its share, an answer fits however large.
  if (to > from && share.bytes - from > 0 && share.bytes - from + to > memory) return false;
  share.bytes += to - from;
  return true;
}

bool StreamPlaces::full(const StreamOwner& owner) {
  std::function<Caps()> read_caps;
  {
    std::lock_guard lock(mu_);
    read_caps = caps_;
  }
  const Caps caps = read_caps();
  const std::int64_t per_key = std::max<std::int64_t>(owner.peer ? caps.per_peer : caps.per_user, 1);
  return held(owner.peer, owner.key) >= per_key;
}

std::int64_t StreamPlaces::held(bool peer, std::string_view key) {
  std::lock_guard lock(mu_);
  const Share& share = peer ? peers_ : users_;
  auto at = share.by_key.find(key);
  return at == share.by_key.end() ? 0 : at->second;
}

void StreamPlaces::giveBack(bool peer, const std::string& key, std::int64_t bytes) {
  std::lock_guard lock(mu_);
  Share& share = peer ? peers_ : users_;
  share.bytes -= bytes;
  if (auto at = share.by_key.find(key); at != share.by_key.end() && --at->second <= 0) share.by_key.erase(at);
}

OwnedPieces::~OwnedPieces() {
  // It may end on the connection's event loop, which must not wait for it.
  constexpr std::uint64_t kMuch = 8 << 20;
  if (made_ >= kMuch) utils::returnFreedMemorySoon();
}

void OwnedPieces::cut(std::uint64_t sent) {
  vdlog::plain::Printf("Answer cut short by its reader: %s, %s %s, %d bytes sent", owner_.route,
                       owner_.peer ? "peer" : "user", owner_.key.empty() ? "-" : owner_.key, sent);
}

StreamPlace OwnedPieces::takeBefore(const StreamOwner& owner) {
  // Its first piece, on its way and the next being made, until its own
  // state is known.
  return StreamPlaces::process().take(owner, static_cast<std::int64_t>(2 * kJsonPiece));
}

bool OwnedPieces::send(http::ResponseWriter& w, std::string first, std::unique_ptr<OwnedPieces> rest, std::size_t held,
                       StreamPlace place) {
  // Between pieces it holds its own state, one piece on its way and one
  // being made: small ones once its reader falls behind, but the one on its
  // way may be a large one when a reader that kept up stops.
  const auto bytes = static_cast<std::int64_t>(held + std::max(first.size(), http::BodyPieces::kLargest) + kJsonPiece);
  if (place) {
    if (!place.resize(bytes)) place = StreamPlace();
  } else {
    place = StreamPlaces::process().take(rest->owner_, bytes);
  }
  if (!place) {
    writeError(w, kServerBusy, 503);
    return false;
  }
  rest->place_ = std::move(place);
  w.writeHeader(200);
  w.write(first);
  w.sendInPieces(std::move(rest));
  return true;
}

std::size_t BatchSize::keys(std::size_t piece) const {
  if (bytes_per_key_ <= 0) return first_;
  const double fit = static_cast<double>(piece) / bytes_per_key_;
  return std::clamp<std::size_t>(static_cast<std::size_t>(fit) + 1, 1, most_);
}

void BatchSize::made(std::size_t keys, std::size_t bytes) {
  if (keys == 0) return;
  const double per_key = static_cast<double>(bytes) / static_cast<double>(keys);
  bytes_per_key_ = bytes_per_key_ == 0 ? per_key : (bytes_per_key_ + per_key) / 2;
  // Keys that made nothing (rows left out): try twice as many next time.
  if (bytes_per_key_ <= 0) first_ = std::min(first_ * 2, most_);
}

void JsonPieces::send(http::ResponseWriter& w, std::unique_ptr<JsonPieces> pieces) {
  // A list that cannot end within its first piece takes its owner's place
  // before the rest of its keys is read.
  StreamPlace place;
  auto may_end = pieces->mayEndWithinFirstPiece();
  if (!may_end) return writeError(w, may_end.error());
  if (!*may_end) {
    place = takeBefore(pieces->owner());
    if (!place) return writeError(w, kServerBusy, 503);
  }
  std::string first;
  const Made made = pieces->make(first, kJsonPiece);
  if (made == Made::Failed) {
    if (pieces->unencodable_) return writeUnencodable(w);
    return writeError(w, pieces->error_);
  }
  if (made == Made::End) {
    pieces->ended_ = true;
    if (!pieces->any_) return writeJsonText(w, pieces->closing());
    first.append(pieces->closing());
    return writeJsonText(w, std::move(first));
  }
  const std::size_t held = pieces->heldBytes();
  pieces->made_ = first.size();
  OwnedPieces::send(w, std::move(first), std::move(pieces), held, std::move(place));
}

http::BodyPieces::Step JsonPieces::next(std::string& out, std::size_t size) {
  if (ended_) return Step::Last;
  const Made made = make(out, std::max(size, kJsonPiece));
  made_ += out.size();
  if (made == Made::Failed) {
    ended_ = true;
    out.clear();
    if (unencodable_) vdlog::plain::Println("Error encoding JSON: json: unsupported value");
    return Step::Failed;
  }
  if (made == Made::More) return Step::More;
  ended_ = true;
  out.append(closing());
  out.push_back('\n');
  return Step::Last;
}

std::string JsonPieces::closing() const {
  std::string end = any_ ? tail_ : empty_;
  if (!count_key_.empty()) end += "," + count_key_ + ":" + std::to_string(elements_) + "}";
  return end;
}

}  // namespace vd::api
