#pragma once

// Requests of one caller being prepared at once: a user with all its sessions
// and tokens, a peer server by its federation token (from whatever addresses
// it comes), or a client address on the routes that need no sign-in. A
// request takes a turn once its caller is known (after its session or token
// was read) and holds it until its handler returns: through the permission
// check, the operation and the first piece of a long answer. While its caller
// holds all its turns it waits a little for one (as many may wait as may hold
// one), else it is refused at once, so that one caller's requests can take
// only so many of the handler threads and database connections, and every
// other caller's requests start as before. The peers together hold and wait
// for at most their own number of turns, so that no peer load takes the
// users' threads and connections.
//
// A caller beyond its share may still borrow a turn that nobody else wants:
// while no request of another caller waits for a turn and the server has room
// (at least half of its handler threads and database connections free). A
// borrowed turn counts as the caller's own, so its waiting requests wait for
// its holding to fall below its share; borrowing stops as soon as another
// caller waits or the room is gone, and so the caller is held to its share
// again within the time of the requests it has running. While nobody else
// waits and half the handler threads are free, its requests past its waiting
// share wait too instead of being refused: a caller alone whose own requests
// take half the connections for a moment waits for its turns to come back
// (a waiting request counts among the busy threads, so such waits stop
// themselves at half the threads). A peer borrows only
// while the peers' turns leave one peer's share free, so that a peer that
// comes finds its turns whatever another one's requests wait for. Only a
// request beyond its caller's share looks at the room; the others pay one
// lock and one look-up.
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
    std::int64_t per_peer = 0;  // a peer's federation token (below 1: 1)
    std::int64_t peers = 0;     // all peers together (below 1: per_peer)
    std::chrono::milliseconds wait{1000};
  };
  static Caps defaults();

  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)), peer_(other.peer_) {}
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class RequestTurns;
    Turn(RequestTurns* owner, std::string key, bool peer) : owner_(owner), key_(std::move(key)), peer_(peer) {}
    void release();
    RequestTurns* owner_ = nullptr;
    std::string key_;
    bool peer_ = false;
  };

  explicit RequestTurns(std::function<Caps()> caps) : caps_(std::move(caps)) {}
  RequestTurns(const RequestTurns&) = delete;
  RequestTurns& operator=(const RequestTurns&) = delete;

  // The process's own, whose caps come from the function given here (the
  // server's settings, read at each request); the defaults until then.
  static RequestTurns& process();
  void readCapsFrom(std::function<Caps()> caps);
  // The server's room to lend turns beyond a caller's share: at least half of
  // its handler threads free, and of its database connections. Read only for
  // a request beyond its share, under the turns' lock; none until set.
  struct Room {
    bool threads = false;
    bool connections = false;
  };
  void readRoomFrom(std::function<Room()> room);

  // A turn for a request of the caller, at once or after a short wait; an
  // empty one (false) when the caller's turns stayed taken.
  Turn enter(CallerKind kind, std::string_view id);

  // Turns held now by the caller (borrowed ones too), and its requests
  // waiting for one (tests).
  std::int64_t held(CallerKind kind, std::string_view id);
  std::int64_t waiting(CallerKind kind, std::string_view id);

 private:
  struct Caller {
    std::int64_t holding = 0;
    std::int64_t waiting = 0;
    std::condition_variable freed;
  };
  static std::string keyOf(CallerKind kind, std::string_view id);
  void leave(const std::string& key, bool peer);

  std::mutex mu_;
  std::function<Caps()> caps_;
  std::function<Room()> room_;
  std::map<std::string, std::unique_ptr<Caller>, std::less<>> callers_;
  // Requests waiting for a turn, of every caller; the peers' turns held and
  // waited for, and the peers' waiters' wake-up (a peer may wait for the
  // peers' number, which any peer's turn given back frees).
  std::int64_t waiting_ = 0;
  std::int64_t peers_holding_ = 0;
  std::int64_t peers_waiting_ = 0;
  std::condition_variable peers_freed_;
};

// Middleware of the routes that need no sign-in: a turn of the client's address
// (an IPv6 address by its /64).
http::Handler RequireAddressTurn(http::Handler next);

}  // namespace vd::api
