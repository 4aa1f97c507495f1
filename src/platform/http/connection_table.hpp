#pragma once

// Internal to platform/http: the server's table of connections (who holds
// which connection, who gives its place up at the connection limit, the
// connections waiting for room). No Beast here: the connections are seen
// through SessionBase. Included by .cpp files only.
//
// Who makes room at the connection limit. Each open connection counts under
// its holder: a signed-in caller (a user over all its sessions and tokens, a
// partner by its token) once a request of that caller was checked on it,
// until then its address. Below max_connections nothing gives way and no
// share binds. At max_connections a newcomer (a new connection) takes the
// place of the first connection found in this order, and nothing else
// decides:
//  1. a connection on which no request has begun yet (nothing, or only part
//     of its first request's headers, came), new for longer than a request
//     takes to come (kAboutToAsk), or one already closing: the longest
//     waiting first (a flood's, or a browser's spare connection);
//  2. an idle kept-alive connection between two requests, idle for longer
//     than a connection in use is (kInUse), the longest idle first (its
//     client opens another and asks again): one without an account, or a
//     signed-in caller's that holds its share (or more);
//  3. a body whose sender, or an answer whose reader, is a signed-in
//     caller's that holds its share, under way for longer than a connection
//     in use is: of the caller holding the most, the one that takes the
//     least (see 4; those not measured after those measured);
//  4. while no connection of 1 that came before the newcomer is about to be
//     one (the newcomer waits for it, here and in what follows), a body
//     whose sender, or an answer whose reader, takes the least, one without
//     an account or a signed-in caller's that holds two more connections
//     than the newcomer's address: without an account first, then of the
//     holder holding the most, then the one taking the least (bytes a
//     second over its last seconds while bytes waited, kRecent; measured
//     once it has been looked at for half as long as a connection in use
//     is, and not while it keeps up). So readers and senders just above any
//     fixed pace hold no place a newcomer needs, and one person's download
//     or upload is no flood's to take;
//  5. while no body or answer that 3 or 4 would weigh is about to be one
//     (under way for longer than a quick one is, kAboutToAsk, but too
//     briefly to be weighed, kWeighed: the newcomer waits for it), an idle
//     one (as in 2) of a signed-in caller within its share, while the
//     connections without an account hold less than a share (past it they
//     make room among themselves, so that a flood from many addresses
//     takes from itself and not from callers at work);
//  6. (as in 5) a request in progress (its body, its handler, its answer on
//     the way) without an account: of the address holding the most, the
//     least along first (a body, then a handler, then an answer), the
//     longest waiting first.
// A handler of a signed-in caller's request (a caller at work, a websocket's
// handshake) never gives way. A connection without an account, in 2 or 6,
// gives way only where its address holds two more connections without an
// account than the newcomer's, or one more while the newcomer's address had
// been quieter than the connection stood (see quietness; an address is as
// busy as its activity without an account: signed-in callers' requests are
// their callers'): a flooder that asks again at once takes nothing from a
// person who had been quiet. Each holder has a share of the connections,
// shareOf(max_connections), which weighs at the limit only:
//  - a signed-in caller holding it gives way before callers holding less
//    (2, 3), and a connection that comes under a caller holding it makes
//    that caller's own longest idle connection give way, or, where it has
//    none, its request is refused 503;
//  - a newcomer whose address holds its share of connections without an
//    account takes only the place of one of its own address's connections
//    in 1 or 2 (so an address past its share gives way to any other's).
// The connection that gives way is answered where it can be (giveWay). A
// newcomer that finds no place, or finds others waiting, waits for one
// (heldMost): those waiting take places as connections close or, in this
// order, give way (looked at again every kLookAgain), the quietest first (by
// their addresses' quietness when they came), then the longest waiting;
// where as many wait already, it waits in the place of the newest of the
// least quiet where that stood no quieter than it, which is refused (so that
// a burst of newcomers as quiet as one another, a flood's first connections
// from addresses never seen, keeps no later one out). A connection whose
// client went away while its handler waits gives its place up at once
// (clientGone).

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vd::http::detail_server {

// Nanoseconds of the coarse monotonic clock (a few milliseconds' grain, and
// cheap enough to read at every step of every request): the times connections
// are weighed by at the connection limit.
inline std::int64_t ticksNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// What a connection does. A request in progress is in one of the first
// three (the least along last); `idle` and `fresh` wait for a request's
// headers (none, or part of them, came): `fresh` on a connection on which no
// request has begun yet, `idle` between two requests.
enum class Stage : std::uint8_t { answer, handler, body, idle, fresh, closing };

class ConnectionTable;

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Starts serving the connection on its loop (the server counted it).
  virtual void start() = 0;
  // Answers the connection 503 and closes it, unserved (on its loop).
  virtual void refuse() = 0;
  // Closes the connection when it waits for a request's headers (server
  // shutdown, or out of descriptors).
  virtual void closeIfIdle() = 0;
  // The connection gives its place up at the connection limit: a wait of
  // its handler ends, and what it does is answered where it still can be;
  // without `drain` it closes as soon as it can, reading nothing more.
  virtual void giveWay(bool drain) = 0;
  // Answers 503 at once, reading nothing, and closes (over TLS it closes): on
  // the calling thread, for a connection that was not started.
  virtual void refuseAtOnce() = 0;
  // A handler of the connection's request waits (StopWhenGivenUp): the
  // connection looks out for its client going away meanwhile (clientGone).
  virtual void watchClient() {}

  // The connection does `s` from now on. The accept loop reads what it does
  // as it happens to be; a connection that comes to wait for a request (or
  // closes) takes its place in the table's order (ConnectionTable::waits).
  // Only the waits are timed, a body and an answer: of the others, any gives
  // way as well as another.
  void enter(Stage s);

  // Ends the wait of a handler of the connection's request (StopWhenGivenUp),
  // now and for any that comes later.
  void stopWait() {
    std::lock_guard lk(wait_mu);
    given_up = true;
    if (auto stop = std::exchange(stop_wait, nullptr)) stop();
  }

  // Since when (steady clock ticks) the connection waits for a request's
  // headers; 0 while it does not.
  std::atomic<std::int64_t> header_wait_since{0};
  // What the connection does, and since when it waits for a request, or its
  // body or answer goes (ticksNow); whether its request is a signed-in
  // caller's; how quiet
  // its address had been when its request began (see
  // ServerOptions::max_connections). Read by the accept loop to choose the
  // connection that gives its place up.
  std::atomic<Stage> stage{Stage::fresh};
  std::atomic<std::int64_t> stage_since{ticksNow()};
  std::atomic<bool> signed_in{false};
  // The request's caller held its share of the connections when the request
  // was checked (ConnectionTable::signIn): it is answered 503 in place of
  // its handler's answer.
  std::atomic<bool> past_share{false};
  // The connection counts under a signed-in caller (ConnectionTable::signIn),
  // `caller` (touched by the connection's requests alone, one after another).
  std::atomic<bool> under_caller{false};
  std::string caller;
  std::atomic<unsigned> standing{0};
  // What the reader of the connection's answer, or the sender of its body,
  // takes: bytes a second over its last seconds (kRecent), kUnmeasured
  // before it was looked at for long enough and while it keeps up. At the
  // limit the one taking the least gives way (rules 3 and 4 of the order).
  static constexpr std::uint32_t kUnmeasured = UINT32_MAX;
  std::atomic<std::uint32_t> taking{kUnmeasured};
  // The wait a handler of the connection's request registered, and whether
  // the connection gave its place up (under wait_mu).
  std::mutex wait_mu;
  std::function<void()> stop_wait;
  bool given_up = false;
  // The last activity of the connection's address (see AddressConnections).
  std::shared_ptr<std::atomic<std::int64_t>> activity;
  // The table the connection is counted in, once admitted.
  ConnectionTable* table = nullptr;
};

// The connection whose request the calling handler thread serves, if any.
extern thread_local SessionBase* serving;

// Names the connection a handler thread serves while it lives.
class Serving {
 public:
  explicit Serving(SessionBase& s) : was_(serving) { serving = &s; }
  ~Serving() { serving = was_; }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

 private:
  SessionBase* was_;
};

// How quiet an address whose last activity was at `last` (ticksNow, 0: never
// seen) is at `now`: the bit width of the milliseconds between.
constexpr unsigned kNeverSeen = 255;
inline unsigned quietness(std::int64_t last, std::int64_t now) {
  if (last == 0) return kNeverSeen;
  const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(now - last, 0) / 1'000'000);
  return static_cast<unsigned>(std::bit_width(ms));
}

// The open connections that count under one holder: an address (its
// connections without an account) or a signed-in caller; under the table's lock.
struct Holder {
  std::vector<SessionBase*> open;  // served, and not giving their places up
  std::size_t entries = 0;         // connections that count under it, open or not (callers only)
};

// A new connection for less than this has its request on its way (a client
// sends it right behind the handshake's last packet): it gives way to no
// newcomer yet.
constexpr std::int64_t kAboutToAsk = 100'000'000;
// A connection idle for less than this is in use (a page loading asks on it
// again within that): it gives way to no newcomer yet.
constexpr std::int64_t kInUse = 1'000'000'000;

// What a reader or a sender takes is measured over its last kRecent, as two
// spans of half of it (the older dropped as a new one begins).
constexpr std::chrono::seconds kRecent{10};

// The bytes a reader or sender took over the time it was waited for, in its
// last kRecent: what SessionBase::taking holds.
class RecentPace {
 public:
  using Clock = std::chrono::steady_clock;
  // `bytes` taken over `waited` (of the time since the last look), at `now`.
  void add(std::uint64_t bytes, Clock::duration waited, Clock::time_point now) {
    if (now - began_ >= kRecent / 2) {
      older_ = newer_;
      newer_ = {};
      began_ = now;
    }
    newer_.bytes += bytes;
    newer_.waited += waited;
  }
  // Bytes a second: kUnmeasured while it was waited for less than half as
  // long as a connection in use is.
  std::uint32_t rate() const {
    const auto waited = std::chrono::duration<double>(older_.waited + newer_.waited).count();
    if (waited * 2e9 < static_cast<double>(kInUse)) return SessionBase::kUnmeasured;
    const double rate = static_cast<double>(older_.bytes + newer_.bytes) / waited;
    return static_cast<std::uint32_t>(std::min(rate, static_cast<double>(SessionBase::kUnmeasured - 1)));
  }

 private:
  struct Span {
    std::uint64_t bytes = 0;
    Clock::duration waited{};
  };
  Span older_, newer_;
  Clock::time_point began_{};
};

// A reader or sender is weighed within this of its start: what it takes is
// measured (see RecentPace and the connection's looks), or it has been under
// way for longer than a connection in use is.
constexpr std::int64_t kWeighed = kInUse + kInUse / 2;

// How often newcomers waiting for room look again for a place.
constexpr std::chrono::milliseconds kLookAgain{100};

// The connections one holder may hold at the connection limit: an eighth of
// `max_connections`, so that four callers (or addresses) at their shares
// leave half of the connections to everyone else, and at least 8: a
// browser's six kept-alive connections and two more (a download, an upload).
constexpr std::size_t shareOf(std::size_t max_connections) { return std::max<std::size_t>(8, max_connections / 8); }

// The connections of one connection address, under the table's lock.
struct AddressConnections : Holder {
  std::size_t all = 0;  // with the signed-in ones, and those closing, waiting for room or refused
  // The address's last activity (ticksNow, 0: never seen); its connections
  // note their requests' starts without the lock.
  std::shared_ptr<std::atomic<std::int64_t>> activity = std::make_shared<std::atomic<std::int64_t>>(0);
};

// Addresses without a connection, remembered with their last activity, up to
// `most`: past that the one put away longest ago is forgotten, and an address
// not remembered counts as active when the latest of those forgotten was, so
// that being forgotten never makes an address quieter.
class QuietAddresses {
 public:
  explicit QuietAddresses(std::size_t most) : most_(most) {}
  // The last activity of `address` (0: never seen); it is no longer kept.
  std::int64_t take(const std::string& address) {
    auto it = kept_.find(std::hash<std::string>{}(address));
    if (it == kept_.end()) return forgotten_;
    const std::int64_t last = it->second.last;
    order_.erase(it->second.where);
    kept_.erase(it);
    return last;
  }
  void keep(const std::string& address, std::int64_t last) {
    const std::uint64_t key = std::hash<std::string>{}(address);
    auto [it, added] = kept_.try_emplace(key);
    if (!added) order_.erase(it->second.where);
    it->second = {last, order_.insert(order_.end(), key)};
    while (kept_.size() > most_) {
      auto gone = kept_.find(order_.front());
      forgotten_ = std::max(forgotten_, gone->second.last);
      kept_.erase(gone);
      order_.pop_front();
    }
  }

 private:
  struct Kept {
    std::int64_t last = 0;
    std::list<std::uint64_t>::iterator where;
  };
  const std::size_t most_;
  std::unordered_map<std::uint64_t, Kept> kept_;
  std::list<std::uint64_t> order_;  // put away longest ago first
  std::int64_t forgotten_ = 0;
};

// The connections of a server (see ServerOptions::max_connections): each
// counts under its holder, a signed-in caller ("user 42", "peer <token>")
// once a request of that caller was checked on it, until then under its
// address (its AddressConnections). Thread-safe but for the waiting room,
// which the accept loop alone uses.
class ConnectionTable {
 public:
  // Where a connection stands among the server's: `gone` holds no place
  // (its client went away), and leaves once its handler is done.
  enum class Place : std::uint8_t { open, leaving, held, refused, gone };
  using Clock = std::chrono::steady_clock;

  // 0: no limit of connections per address.
  ConnectionTable(std::size_t max_connections, std::size_t max_per_address)
      : max_(max_connections), max_per_address_(max_per_address) {}

  // The open connections now (read without the lock).
  std::size_t open() const { return open_.load(); }
  std::size_t maxConnections() const { return max_; }
  // Connections that may wait for room at once (max_connections / 16, 8 to
  // 256), and as many that may drain at once: refused, or given up, each
  // answered and reading what its client still sends before it closes.
  std::size_t heldMost() const;

  // Whether `address` already holds its share of the connections (a new one
  // is refused at once).
  bool addressFull(const std::string& address);

  // What becomes of a new connection of `address`: served (open), in the
  // place of one that gives its place up (`gives_way`, which drains unless
  // `gives_way_drains` is false: as many drain already), waiting for room
  // (held), or refused; a refusal past as many draining ones is made at once
  // (`at_once`, and the newcomer is not in the table). Where as many wait
  // already, it waits in the place of one whose address stood no quieter
  // (`displaced`: refused, at once with `displaced_at_once`, and no longer in
  // the waiting room).
  struct Admission {
    Place place = Place::open;
    std::shared_ptr<SessionBase> gives_way;
    bool gives_way_drains = true;
    bool at_once = false;
    std::shared_ptr<SessionBase> displaced;
    bool displaced_at_once = false;
  };
  Admission admit(const std::shared_ptr<SessionBase>& s, const std::string& address);

  // The request on `s` is a signed-in caller's (`caller` names it; empty:
  // the connection stays under its address): the connection counts under
  // that caller from now on. At the limit a caller that holds its share
  // already gives its own longest idle connection up for it (`gives_way`,
  // which drains unless `gives_way_drains` is false), or, where it has none,
  // the request is refused (`refused`: it is answered 503, and the
  // connection stays under its address).
  struct Joined {
    bool refused = false;
    std::shared_ptr<SessionBase> gives_way;
    bool gives_way_drains = true;
  };
  Joined signIn(SessionBase* s, const std::string& caller);

  // `s` came to wait for a request (fresh, idle) or closes: it takes its
  // place at the end of its line (a closing one at the front). Asked only
  // while the lines are kept (keepsLines: from half of the limit on).
  void waits(SessionBase* s);
  bool keepsLines() const { return lines_kept_.load(); }
  // A holder's share (shareOf).
  std::size_t share() const { return shareOf(max_); }

  // The connection closed; true when a waiting one may have room now.
  bool remove(SessionBase* s);
  // The client of open `s` went away while its handler runs: it holds no
  // place from now on (and leaves once its handler is done); true when a
  // waiting one may have room now.
  bool clientGone(SessionBase* s);

  // The waiting room (accept loop only): `s` (admitted held) waits until `until`.
  void hold(std::shared_ptr<SessionBase> s, Clock::time_point until);
  // Takes from the waiting room, the quietest first and of those the
  // longest waiting, those served now (as there is room, or in the place of
  // a connection that gives way to them in the table's order: `gives_way`,
  // which drains unless `gives_way_drains` is false) and those whose time is
  // up at `now` (refused); with `closing`, all are refused. Each moved to its place; a refused one past as many
  // draining ones leaves the table and is refused at once (`at_once`).
  struct Leaving {
    std::shared_ptr<SessionBase> session;
    bool served = false;
    bool at_once = false;
    std::shared_ptr<SessionBase> gives_way;
    bool gives_way_drains = true;
  };
  std::vector<Leaving> leaveWaitingRoom(Clock::time_point now, bool closing);
  // When the first of those waiting is to be refused, if any waits.
  std::optional<Clock::time_point> nextRefusal() const;
  // Connections waiting for room (read without the lock).
  std::size_t waiting() const { return held_now_.load(); }
  // Connections refused or given up that have not closed yet.
  std::size_t draining();

  // The open connection that has waited longest for a request's headers, if any.
  std::shared_ptr<SessionBase> longestWaiting();
  // Every connection in the table.
  std::vector<std::shared_ptr<SessionBase>> all();
  // The connections still waiting for room, handed out of the waiting room
  // (the server closing: they must end while their loops stand, not with
  // the table).
  std::vector<std::shared_ptr<SessionBase>> takeWaiting();

 private:
  struct Line;
  struct Entry {
    std::weak_ptr<SessionBase> session;
    std::string address;  // the connection's address as shares count it (addressShare)
    AddressConnections* connections = nullptr;
    Holder* caller = nullptr;  // the signed-in caller it counts under, if any
    std::string caller_key;
    Place place = Place::open;
    bool counted = false;   // moved to its first place
    std::uint64_t seq = 0;  // the order in which the connections were admitted
    // Its place in a line of open connections that wait for a request
    // (fresh or closing, or idle), if it is in one.
    SessionBase* key = nullptr;
    Line* line = nullptr;
    Entry* prev = nullptr;
    Entry* next = nullptr;
  };
  // Open connections that wait, in the order in which they came to wait: the
  // longest waiting first. A connection whose request began since stays in
  // its line until it is looked at or waits again.
  struct Line {
    Entry* first = nullptr;
    Entry* last = nullptr;
  };
  struct Held {
    std::shared_ptr<SessionBase> session;
    Clock::time_point until;
    std::int64_t since = 0;  // when it came (ticksNow)
  };

  // Under the lock, as are the rest.
  AddressConnections& connectionsOf(const std::string& address);
  // The address has no connection left: it is put away with its activity.
  void forget(const std::string& address, AddressConnections& connections);
  void countOpen(Entry& e, SessionBase* s, bool open);
  void move(SessionBase* s, Place place);
  void forgetCaller(Entry& e);
  void erase(std::unordered_map<SessionBase*, Entry>::iterator it);
  void link(Entry& e, Line& line, bool front);
  void unlink(Entry& e);
  // The lines kept (every open connection that waits linked, in the order in
  // which it came to wait), or no longer.
  void keepLines(bool keep);
  // The line an open connection `e` doing `s` waits in, if any.
  Line* lineOf(const Entry& e, Stage s) {
    if (s == Stage::idle) return e.caller != nullptr ? &idle_callers_ : &idle_;
    return s >= Stage::fresh ? &fresh_ : nullptr;
  }
  // The first connection of `line` that still waits, waits for longer than
  // one in use, and `takes(entry)`. Those whose request began meanwhile
  // leave the line.
  template <class Takes>
  SessionBase* firstWaiting(Line& line, Takes takes);
  // Whether a connection without an account gives way to such a newcomer:
  // its address holds `count` of them, two more than the newcomer's, or one
  // more while it stood less quiet (`standing`) than the newcomer.
  static bool yields(std::size_t count, unsigned standing, const AddressConnections& own, unsigned quiet);
  // The open connection that gives its place up to a newcomer of `own`
  // (its address's connections) that is `quiet` and came at `since`
  // (ticksNow), or none.
  SessionBase* givingWay(const AddressConnections& own, unsigned quiet, std::int64_t since);
  // The newest of the least quiet of those waiting for room, where it stood
  // no quieter than `quiet`, taken out of the waiting room and refused (at
  // once past as many draining: `at_once`, out of the table).
  std::shared_ptr<SessionBase> displaceWaiting(unsigned quiet, bool& at_once);
  // A request in progress without an account that gives way to a newcomer
  // (rule 6 of the order).
  SessionBase* requestGivingWay(const AddressConnections& own, unsigned quiet);
  // The body's sender or answer's reader that gives way, of other holders
  // than `own`: of a caller holding its share (rule 3), or of any (rule 4);
  // `about_to`: one of those is under way for longer than a quick one is but
  // too briefly to be weighed (kWeighed).
  SessionBase* takingLeast(const AddressConnections& own, bool holding_share, bool* about_to = nullptr);
  // Whether a signed-in caller holds its share, or more.
  bool holdsShare(const Holder& caller) const { return caller.open.size() >= share(); }
  // The open connection `s` gives its place up (under the lock): it is
  // leaving, and its address is active now.
  std::shared_ptr<SessionBase> leave(SessionBase* s, std::int64_t now);

  const std::size_t max_;
  const std::size_t max_per_address_;
  std::mutex mu_;
  std::unordered_map<SessionBase*, Entry> sessions_;
  std::atomic<std::size_t> open_{0};
  std::unordered_map<std::string, AddressConnections> by_address_;
  std::unordered_map<std::string, Holder> by_caller_;
  // The addresses with open connections without an account, and the
  // signed-in callers with open connections, by how many; the connections
  // without an account in all.
  std::set<std::pair<std::size_t, Holder*>> addresses_by_open_;
  std::set<std::pair<std::size_t, Holder*>> callers_by_open_;
  std::size_t without_account_ = 0;
  // The open connections that wait for a request: those on which none has
  // begun yet (and those closing, first), and the idle ones, without an
  // account and of signed-in callers.
  Line fresh_;
  Line idle_;
  Line idle_callers_;
  std::atomic<bool> lines_kept_{false};
  std::uint64_t admitted_ = 0;
  QuietAddresses idle_addresses_{65536};
  std::size_t draining_ = 0;  // refused or given up, not closed yet
  std::deque<Held> held_;     // the waiting room, the quietest first, then the oldest (accept loop only)
  std::atomic<std::size_t> held_now_{0};
};

}  // namespace vd::http::detail_server
