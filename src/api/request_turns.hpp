#pragma once

// Requests of one caller being prepared at once: a user with all its sessions
// and tokens, a peer server by its address, or a client address on the
// routes that need no sign-in. A request takes a turn once its caller is
// known (after its session or token was read) and holds it until its handler
// returns: through the permission check, the operation and the first piece of
// a long answer. While its caller holds all its turns it waits a little for
// one (as many may wait as may hold one), else it is refused at once, so that
// one caller's requests can take only so many of the handler threads and
// database connections, and every other caller's requests start as before.
//
//   auto turn = RequestTurns::process().enter(CallerKind::User, user_id);
//   if (!turn) return writeError(w, kServerBusy, 503);

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http/handler.hpp"

namespace vd::api {

enum class CallerKind { User, Peer, Address };

class RequestTurns {
 public:
  struct Caps {
    std::int64_t per_user = 0;  // a user, or a client address (below 1: 1)
    std::int64_t per_peer = 0;  // a peer address (below 1: 1)
    std::chrono::milliseconds wait{1000};
  };
  static Caps defaults();

  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class RequestTurns;
    Turn(RequestTurns* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    void release();
    RequestTurns* owner_ = nullptr;
    std::string key_;
  };

  explicit RequestTurns(std::function<Caps()> caps) : caps_(std::move(caps)) {}
  RequestTurns(const RequestTurns&) = delete;
  RequestTurns& operator=(const RequestTurns&) = delete;

  // The process's own, whose caps come from the function given here (the
  // server's settings, read at each request); the defaults until then.
  static RequestTurns& process();
  void readCapsFrom(std::function<Caps()> caps);

  // A turn for a request of the caller, at once or after a short wait; an
  // empty one (false) when the caller's turns stayed taken.
  Turn enter(CallerKind kind, std::string_view id);

  // Turns held now by the caller, and its requests waiting for one (tests).
  std::int64_t held(CallerKind kind, std::string_view id);
  std::int64_t waiting(CallerKind kind, std::string_view id);

 private:
  struct Caller {
    std::int64_t holding = 0;
    std::int64_t waiting = 0;
    std::condition_variable freed;
  };
  static std::string keyOf(CallerKind kind, std::string_view id);
  void leave(const std::string& key);

  std::mutex mu_;
  std::function<Caps()> caps_;
  std::map<std::string, std::unique_ptr<Caller>, std::less<>> callers_;
};

// Middleware of the routes that need no sign-in: a turn of the client's address
// (an IPv6 address by its /64).
http::Handler RequireAddressTurn(http::Handler next);

}  // namespace vd::api
