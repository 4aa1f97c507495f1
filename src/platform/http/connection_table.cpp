#include "platform/http/connection_table.hpp"

#include <algorithm>
#include <tuple>

#include "platform/http/running.hpp"

namespace vd::http {

namespace detail_server {

thread_local SessionBase* serving = nullptr;

void SessionBase::enter(Stage s) {
  if (s != Stage::handler && s != Stage::fresh) stage_since.store(ticksNow(), std::memory_order_relaxed);
  if (s < Stage::idle) return stage.store(s, std::memory_order_relaxed);
  // A wait is seen by the table's lines from here on (ConnectionTable::waits).
  stage.store(s);
  if (table != nullptr && table->keepsLines()) table->waits(this);
}

std::size_t ConnectionTable::heldMost() const { return std::clamp<std::size_t>(max_ / 16, 8, 256); }

bool ConnectionTable::addressFull(const std::string& address) {
  if (max_per_address_ == 0) return false;
  std::lock_guard lk(mu_);
  auto it = by_address_.find(address);
  return it != by_address_.end() && it->second.all >= max_per_address_;
}

std::size_t ConnectionTable::draining() {
  std::lock_guard lk(mu_);
  return draining_;
}

AddressConnections& ConnectionTable::connectionsOf(const std::string& address) {
  auto [it, added] = by_address_.try_emplace(address);
  if (added) it->second.activity->store(idle_addresses_.take(address));
  return it->second;
}

void ConnectionTable::forget(const std::string& address, AddressConnections& connections) {
  idle_addresses_.keep(address, connections.activity->load());
  by_address_.erase(address);
}

void ConnectionTable::countOpen(Entry& e, SessionBase* s, bool open) {
  Holder& h = e.caller != nullptr ? *e.caller : *e.connections;
  // Holders are looked at by how many they hold (rules 3 and 4 of the order).
  const bool address = e.caller == nullptr;
  auto& by_open = address ? addresses_by_open_ : callers_by_open_;
  if (!h.open.empty()) by_open.erase({h.open.size(), &h});
  if (open) {
    h.open.push_back(s);
  } else {
    std::erase(h.open, s);
  }
  if (!h.open.empty()) by_open.insert({h.open.size(), &h});
  if (address) without_account_ = open ? without_account_ + 1 : without_account_ - 1;
  if (open) {
    open_.fetch_add(1);
  } else {
    open_.fetch_sub(1);
  }
  // The lines are kept from half of the limit on, and no longer below a
  // quarter of it: below, nothing gives way, and a connection's waits cost
  // the table nothing.
  if (open_.load() >= max_ / 2) keepLines(true);
  if (open_.load() < max_ / 4) keepLines(false);
}

void ConnectionTable::link(Entry& e, Line& line, bool front) {
  unlink(e);
  e.line = &line;
  if (front) {
    e.next = line.first;
    (line.first ? line.first->prev : line.last) = &e;
    line.first = &e;
  } else {
    e.prev = line.last;
    (line.last ? line.last->next : line.first) = &e;
    line.last = &e;
  }
}

void ConnectionTable::unlink(Entry& e) {
  if (e.line == nullptr) return;
  (e.prev ? e.prev->next : e.line->first) = e.next;
  (e.next ? e.next->prev : e.line->last) = e.prev;
  e.prev = e.next = nullptr;
  e.line = nullptr;
}

void ConnectionTable::waits(SessionBase* s) {
  std::lock_guard lk(mu_);
  if (!lines_kept_.load()) return;
  auto it = sessions_.find(s);
  if (it == sessions_.end() || it->second.place != Place::open || !it->second.counted) return;
  const Stage stage = s->stage.load();
  Line* line = lineOf(it->second, stage);
  if (line == nullptr) return unlink(it->second);
  link(it->second, *line, stage == Stage::closing);
}

void ConnectionTable::keepLines(bool keep) {
  if (keep == lines_kept_.load()) return;
  // The connections' waits seen from here on link themselves (enter); those
  // already waiting are linked now, in the order in which they came to wait.
  lines_kept_.store(keep);
  if (!keep) {
    for (Line* line : {&fresh_, &idle_, &idle_callers_}) {
      while (line->first != nullptr) unlink(*line->first);
    }
    return;
  }
  struct Waiting {
    std::int64_t since;  // 0: closing, at the front
    std::uint64_t seq;   // of those that came to wait at once, the first admitted first
    Entry* entry;
    Line* line;
  };
  std::vector<Waiting> waiting;
  for (auto& [key, e] : sessions_) {
    const Stage stage = key->stage.load();
    Line* line = e.place == Place::open && e.counted ? lineOf(e, stage) : nullptr;
    if (line != nullptr) waiting.push_back({stage == Stage::closing ? 0 : key->stage_since.load(), e.seq, &e, line});
  }
  std::sort(waiting.begin(), waiting.end(),
            [](const Waiting& a, const Waiting& b) { return std::tie(a.since, a.seq) < std::tie(b.since, b.seq); });
  for (const Waiting& w : waiting) link(*w.entry, *w.line, false);
}

template <class Takes>
SessionBase* ConnectionTable::firstWaiting(Line& line, Takes takes) {
  constexpr std::size_t kMostLooked = 1024;
  std::size_t looked = 0;
  const std::int64_t in_use_since = ticksNow() - (&line == &fresh_ ? kAboutToAsk : kInUse);
  for (Entry* e = line.first; e != nullptr && looked < kMostLooked;) {
    Entry* next = e->next;
    if (lineOf(*e, e->key->stage.load()) != &line) {
      unlink(*e);  // its request began (or its holder changed): it waits here no more
    } else if (e->key->stage.load() != Stage::closing && e->key->stage_since.load() > in_use_since) {
      break;  // in use, as are those waiting since after it
    } else if (takes(*e)) {
      return e->key;
    } else {
      ++looked;
    }
    e = next;
  }
  return nullptr;
}

bool ConnectionTable::yields(std::size_t count, unsigned standing, const AddressConnections& own, unsigned quiet) {
  const std::size_t has = own.open.size();
  return count >= has + 2 || (count >= has + 1 && standing < quiet);
}

std::shared_ptr<SessionBase> ConnectionTable::leave(SessionBase* s, std::int64_t now) {
  move(s, Place::leaving);
  Entry& e = sessions_.at(s);
  // Giving a place up without an account is its address's activity.
  if (e.caller == nullptr) e.connections->activity->store(now);
  return e.session.lock();
}

void ConnectionTable::move(SessionBase* s, Place place) {
  auto it = sessions_.find(s);
  if (it == sessions_.end()) return;
  Entry& e = it->second;
  const bool was_open = e.place == Place::open && e.counted;
  const bool was_draining = e.place == Place::leaving || e.place == Place::refused;
  if (was_open && place != Place::open) countOpen(e, s, false);
  if (place == Place::open && !was_open) countOpen(e, s, true);
  const bool draining = place == Place::leaving || place == Place::refused;
  if (draining && !was_draining) ++draining_;
  if (!draining && was_draining) --draining_;
  e.place = place;
  e.counted = true;
  // Only open connections wait in a line.
  if (place != Place::open) {
    unlink(e);
  } else if (!was_open) {
    const Stage stage = s->stage.load();
    // A new connection waits for its first request from its first place.
    if (stage == Stage::fresh) s->stage_since.store(ticksNow());
    if (Line* line = lineOf(e, stage); line != nullptr && lines_kept_.load()) link(e, *line, stage == Stage::closing);
  }
}

void ConnectionTable::forgetCaller(Entry& e) {
  if (e.caller == nullptr) return;
  if (--e.caller->entries == 0) by_caller_.erase(e.caller_key);
  e.caller = nullptr;
  e.caller_key.clear();
}

void ConnectionTable::erase(std::unordered_map<SessionBase*, Entry>::iterator it) {
  Entry& e = it->second;
  move(it->first, Place::held);  // neither open nor draining any more
  forgetCaller(e);
  if (--e.connections->all == 0) forget(e.address, *e.connections);
  sessions_.erase(it);
}

ConnectionTable::Admission ConnectionTable::admit(const std::shared_ptr<SessionBase>& s, const std::string& address) {
  Admission out;
  std::lock_guard lk(mu_);
  auto& own = connectionsOf(address);
  // The newcomer counts among its address's connections from here on: a
  // connection of that address refused below (displaceWaiting), its last
  // one, leaves the address in place.
  ++own.all;
  const std::int64_t now = ticksNow();
  // The attempt is the address's activity, whatever becomes of it.
  const unsigned quiet = quietness(own.activity->exchange(now), now);
  if (open_.load() >= max_) {
    // While others wait, it waits among them (serveHeld).
    if (SessionBase* other = held_.empty() ? givingWay(own, quiet, now) : nullptr) {
      // Past as many draining connections as may be, it closes at once.
      out.gives_way_drains = draining_ < heldMost();
      out.gives_way = leave(other, now);
    } else if (held_.size() < heldMost()) {
      out.place = Place::held;
    } else {
      out.displaced = displaceWaiting(quiet, out.displaced_at_once);
      out.place = out.displaced ? Place::held : Place::refused;
    }
  }
  // Past as many draining connections as may be, a refusal is made at once:
  // answered without reading what the client sends.
  if (out.place == Place::refused && draining_ >= heldMost()) {
    if (--own.all == 0) forget(address, own);
    out.at_once = true;
    return out;
  }
  s->standing.store(quiet);
  s->activity = own.activity;
  s->table = this;
  Entry e{s, address, &own};
  e.key = s.get();
  e.seq = ++admitted_;
  sessions_.emplace(s.get(), std::move(e));
  move(s.get(), out.place);
  return out;
}

ConnectionTable::Joined ConnectionTable::signIn(SessionBase* s, const std::string& caller) {
  Joined out;
  // Its caller's again, as the connection's requests mostly are: nothing changes.
  if (caller.empty() || s->caller == caller) return out;
  std::lock_guard lk(mu_);
  auto it = sessions_.find(s);
  if (it == sessions_.end()) return out;
  Entry& e = it->second;
  const bool open = e.place == Place::open;
  // At the limit a caller that holds its share makes room among its own
  // connections: its longest idle one gives way, or this request is refused.
  if (auto held = by_caller_.find(caller);
      open && open_.load() >= max_ && held != by_caller_.end() && held->second.open.size() >= share()) {
    SessionBase* idle = nullptr;
    for (SessionBase* x : held->second.open)
      if (x->stage.load() == Stage::idle && (idle == nullptr || x->stage_since.load() < idle->stage_since.load()))
        idle = x;
    if (idle == nullptr) {
      out.refused = true;
      return out;
    }
    out.gives_way_drains = draining_ < heldMost();
    out.gives_way = leave(idle, ticksNow());
  }
  if (open) countOpen(e, s, false);
  forgetCaller(e);
  e.caller_key = caller;
  e.caller = &by_caller_[caller];
  ++e.caller->entries;
  s->caller = caller;
  s->under_caller.store(true);
  if (open) countOpen(e, s, true);
  return out;
}

bool ConnectionTable::remove(SessionBase* s) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(s);
  if (it == sessions_.end()) return false;
  const bool room = it->second.place != Place::held && it->second.place != Place::gone;
  erase(it);
  return room && open_.load() < max_ && held_now_.load() > 0;
}

bool ConnectionTable::clientGone(SessionBase* s) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(s);
  if (it == sessions_.end() || it->second.place != Place::open) return false;
  move(s, Place::gone);
  return open_.load() < max_ && held_now_.load() > 0;
}

std::shared_ptr<SessionBase> ConnectionTable::displaceWaiting(unsigned quiet, bool& at_once) {
  // The waiting room's last is the newest of the least quiet.
  if (held_.empty() || held_.back().session->standing.load() > quiet) return nullptr;
  std::shared_ptr<SessionBase> out = std::move(held_.back().session);
  held_.pop_back();
  held_now_.store(held_.size());
  at_once = draining_ >= heldMost();
  if (at_once) {
    if (auto it = sessions_.find(out.get()); it != sessions_.end()) erase(it);
  } else {
    move(out.get(), Place::refused);
  }
  return out;
}

void ConnectionTable::hold(std::shared_ptr<SessionBase> s, Clock::time_point until) {
  // Behind those as quiet or quieter, before the less quiet.
  const unsigned quiet = s->standing.load();
  auto at =
      std::find_if(held_.begin(), held_.end(), [quiet](const Held& h) { return h.session->standing.load() < quiet; });
  held_.insert(at, {std::move(s), until, ticksNow()});
  held_now_.store(held_.size());
}

std::vector<ConnectionTable::Leaving> ConnectionTable::leaveWaitingRoom(Clock::time_point now, bool closing) {
  std::vector<Leaving> out;
  // Where none gives way to one whose address holds no open connection
  // without an account, none does to such a one no quieter that came later
  // (here: the earliest that came of those that found none).
  std::optional<std::int64_t> found_none;
  // Each in turn, the quietest first: one that may take no place yet keeps
  // waiting and leaves the later ones their turn.
  for (auto held = held_.begin(); held != held_.end();) {
    Leaving leaving;
    {
      std::lock_guard lk(mu_);
      leaving.served = !closing && open_.load() < max_;
      auto it = sessions_.find(held->session.get());
      const unsigned quiet = held->session->standing.load();
      const bool alone = it != sessions_.end() && it->second.connections->open.empty();
      // A place given up to it, in the table's order.
      if (!leaving.served && !closing && it != sessions_.end() &&
          !(alone && found_none && held->since >= *found_none)) {
        SessionBase* other = givingWay(*it->second.connections, quiet, held->since);
        if (other == nullptr && alone) found_none = std::min(found_none.value_or(held->since), held->since);
        if (other != nullptr) {
          leaving.gives_way_drains = draining_ < heldMost();
          leaving.gives_way = leave(other, ticksNow());
          leaving.served = true;
        }
      }
      if (!leaving.served && held->until > now && !closing) {
        ++held;
        continue;
      }
      leaving.at_once = !leaving.served && draining_ >= heldMost();
      if (leaving.at_once) {
        if (it != sessions_.end()) erase(it);
      } else {
        move(held->session.get(), leaving.served ? Place::open : Place::refused);
      }
    }
    leaving.session = std::move(held->session);
    out.push_back(std::move(leaving));
    held = held_.erase(held);
  }
  held_now_.store(held_.size());
  return out;
}

std::optional<ConnectionTable::Clock::time_point> ConnectionTable::nextRefusal() const {
  if (held_.empty()) return std::nullopt;
  return std::min_element(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return a.until < b.until; })
      ->until;
}

std::shared_ptr<SessionBase> ConnectionTable::longestWaiting() {
  std::lock_guard lk(mu_);
  SessionBase* oldest = nullptr;
  std::int64_t since = 0;
  for (auto& [key, entry] : sessions_) {
    const std::int64_t t = key->header_wait_since.load();
    if (entry.place == Place::open && t != 0 && (oldest == nullptr || t < since)) {
      oldest = key;
      since = t;
    }
  }
  return oldest ? sessions_.at(oldest).session.lock() : nullptr;
}

std::vector<std::shared_ptr<SessionBase>> ConnectionTable::takeWaiting() {
  std::vector<std::shared_ptr<SessionBase>> out;
  std::lock_guard lk(mu_);
  for (Held& h : held_) out.push_back(std::move(h.session));
  held_.clear();
  held_now_.store(0);
  return out;
}

std::vector<std::shared_ptr<SessionBase>> ConnectionTable::all() {
  std::vector<std::shared_ptr<SessionBase>> out;
  std::lock_guard lk(mu_);
  for (auto& [key, entry] : sessions_)
    if (auto s = entry.session.lock()) out.push_back(std::move(s));
  return out;
}

SessionBase* ConnectionTable::givingWay(const AddressConnections& own, unsigned quiet, std::int64_t since) {
  // An address that holds its share takes only from itself.
  const bool only_own = own.open.size() >= share();
  auto mine = [&own](const Entry& e) { return e.connections == &own && e.caller == nullptr; };
  // 1. No request begun yet (or closing), the longest waiting first.
  if (SessionBase* x = firstWaiting(fresh_, [&](const Entry& e) { return !only_own || mine(e); })) return x;
  if (only_own) return firstWaiting(idle_, mine);
  // 2. Idle between two requests, the longest idle first: without an
  // account, or of a signed-in caller holding its share.
  SessionBase* idle = firstWaiting(idle_, [&](const Entry& e) {
    return mine(e) || yields(e.connections->open.size(), e.key->standing.load(), own, quiet);
  });
  SessionBase* past = firstWaiting(idle_callers_, [this](const Entry& e) { return holdsShare(*e.caller); });
  if (past != nullptr && (idle == nullptr || past->stage_since.load() < idle->stage_since.load())) idle = past;
  if (idle != nullptr) return idle;
  // 3. A body's sender or answer's reader of a caller holding its share.
  bool about_to = false;
  if (SessionBase* x = takingLeast(own, true, &about_to)) return x;
  // A new connection that came before the newcomer, about to be one of 1:
  // the newcomer waits for it.
  if (fresh_.first != nullptr && fresh_.first->key->stage_since.load() <= since) return nullptr;
  // 4. The body's sender or answer's reader that takes the least.
  if (SessionBase* x = takingLeast(own, false, &about_to)) return x;
  // While one of 3 or 4 is about to be one, the newcomer waits for it.
  if (about_to) return nullptr;
  // 5. Idle, of a signed-in caller, while the connections without an account
  // hold less than a share (past it they make room among themselves).
  if (without_account_ < share()) {
    if (SessionBase* x = firstWaiting(idle_callers_, [](const Entry&) { return true; })) return x;
  }
  // 6. A request in progress without an account, of an address holding more.
  return requestGivingWay(own, quiet);
}

SessionBase* ConnectionTable::requestGivingWay(const AddressConnections& own, unsigned quiet) {
  // What a request that may give way is doing: the greatest gives way first.
  struct Rank {
    std::size_t open = 0;  // its address's open connections without an account
    Stage stage = Stage::answer;
    std::int64_t since = 0;  // in its stage: the longest first
    auto key() const { return std::tuple(open, stage, -since); }
  };
  SessionBase* best = nullptr;
  Rank best_rank;
  // Past this many the look at the connections of one address (or at
  // addresses) ends: a very large server chooses among some.
  constexpr std::size_t kMostLooked = 1024;
  const std::size_t has = own.open.size();
  std::size_t holders = 0;
  for (auto it = addresses_by_open_.rbegin(); it != addresses_by_open_.rend() && holders < kMostLooked;
       ++it, ++holders) {
    const auto& [count, h] = *it;
    // Fewer than two more yield only to a quieter newcomer.
    if (count < has + 1 || (quiet == 0 && count < has + 2) || (best != nullptr && count < best_rank.open)) break;
    if (h == &own) continue;
    std::size_t looked = 0;
    for (SessionBase* x : h->open) {
      if (++looked > kMostLooked) break;
      Rank r{count, x->stage.load(), x->stage_since.load()};
      // Waiting (1 and 2), or a signed-in caller's request (its caller unnamed).
      if (r.stage > Stage::body || x->signed_in.load() || !yields(count, x->standing.load(), own, quiet)) continue;
      if (best == nullptr || r.key() > best_rank.key()) {
        best = x;
        best_rank = r;
      }
    }
  }
  return best;
}

SessionBase* ConnectionTable::takingLeast(const AddressConnections& own, bool holding_share, bool* about_to) {
  // What a connection that may give way is, and does: the greatest gives way first.
  struct Rank {
    bool without_account = false;
    std::size_t open = 0;  // its holder's open connections
    std::int64_t taking = 0;
    std::int64_t since = 0;  // in its stage: the longest first
    auto key() const { return std::tuple(without_account, open, -taking, -since); }
    auto holderKey() const { return std::tuple(without_account, open); }
  };
  SessionBase* best = nullptr;
  Rank best_rank;
  constexpr std::size_t kMostLooked = 1024;
  std::size_t looked = 0;
  // Of a caller holding its share, one under way for longer than a
  // connection in use is, measured or not (one not measured keeps up, or
  // has not been looked at yet: after those measured).
  const std::int64_t now = ticksNow(), under_way_since = now - kInUse, weighed_since = now - kWeighed;
  auto lookAt = [&](const std::set<std::pair<std::size_t, Holder*>>& holders, bool callers) {
    // The holders holding the most first: past those whose rank is below the
    // best's, none ranks higher.
    for (auto it = holders.rbegin(); it != holders.rend() && looked < kMostLooked; ++it) {
      const auto& [count, h] = *it;
      if (holding_share && count < share()) break;
      // A signed-in caller's gives way to any newcomer only where it holds
      // two more connections than the newcomer's address: one person's
      // download or upload is no flood's to take.
      if (!holding_share && callers && count < own.open.size() + 2) break;
      Rank r{!callers, count};
      if (best != nullptr && r.holderKey() < best_rank.holderKey()) break;
      if (h == &own) continue;
      for (SessionBase* x : h->open) {
        if (++looked > kMostLooked) break;
        const Stage stage = x->stage.load();
        const std::uint32_t taking = x->taking.load();
        const std::int64_t since = x->stage_since.load();
        if (stage != Stage::answer && stage != Stage::body) continue;
        if (holding_share ? since > under_way_since : taking == SessionBase::kUnmeasured) {
          // Under way for longer than a quick answer is, too new to be
          // weighed: about to be one.
          if (about_to != nullptr && since > weighed_since && since <= now - kAboutToAsk) *about_to = true;
          continue;
        }
        r.taking = taking;
        r.since = since;
        if (best == nullptr || r.key() > best_rank.key()) {
          best = x;
          best_rank = r;
        }
      }
    }
  };
  if (!holding_share) lookAt(addresses_by_open_, false);
  lookAt(callers_by_open_, true);
  return best;
}

}  // namespace detail_server

bool callerSignedIn(const std::string& caller) {
  detail_server::SessionBase* s = detail_server::serving;
  if (s == nullptr) return true;
  s->signed_in.store(true);
  if (s->table == nullptr) return true;
  auto joined = s->table->signIn(s, caller);
  if (joined.gives_way) joined.gives_way->giveWay(joined.gives_way_drains);
  if (!joined.refused) return true;
  // Past its caller's share: answered 503, and any wait of its handler ends.
  s->signed_in.store(false);
  s->past_share.store(true);
  s->stopWait();
  return false;
}

StopWhenGivenUp::StopWhenGivenUp(std::function<void()> stop) {
  detail_server::SessionBase* s = detail_server::serving;
  if (s == nullptr) return;
  connection_ = s;
  {
    std::lock_guard lk(s->wait_mu);
    if (s->given_up) {
      stop();
      return;
    }
    s->stop_wait = std::move(stop);
  }
  // A client that goes away meanwhile ends the wait as well.
  s->watchClient();
}

StopWhenGivenUp::~StopWhenGivenUp() {
  if (connection_ == nullptr) return;
  auto* s = static_cast<detail_server::SessionBase*>(connection_);
  std::lock_guard lk(s->wait_mu);
  s->stop_wait = nullptr;
}

}  // namespace vd::http
