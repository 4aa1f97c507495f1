#include "platform/http/connection_table.hpp"

#include <algorithm>
#include <tuple>

#include "platform/http/running.hpp"

namespace vd::http {

namespace detail_server {

thread_local SessionBase* serving = nullptr;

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

void ConnectionTable::countOpen(Entry& e, SessionBase* s, bool open) {
  Holder& h = e.caller != nullptr ? *e.caller : *e.connections;
  auto& by_open = e.caller != nullptr ? callers_by_open_ : addresses_by_open_;
  if (!h.open.empty()) by_open.erase({h.open.size(), &h});
  if (open) {
    h.open.push_back(s);
  } else {
    std::erase(h.open, s);
  }
  if (!h.open.empty()) by_open.insert({h.open.size(), &h});
  if (open) {
    open_.fetch_add(1);
  } else {
    open_.fetch_sub(1);
  }
}

void ConnectionTable::add(const std::shared_ptr<SessionBase>& s, const std::string& address, Place place) {
  auto& c = connectionsOf(address);
  ++c.all;
  s->table = this;
  sessions_.emplace(s.get(), Entry{s, address, &c});
  move(s.get(), place);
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
  if (--e.connections->all == 0) {
    idle_addresses_.keep(e.address, e.connections->activity->load());
    by_address_.erase(e.address);
  }
  sessions_.erase(it);
}

ConnectionTable::Admission ConnectionTable::admit(const std::shared_ptr<SessionBase>& s, const std::string& address) {
  Admission out;
  std::lock_guard lk(mu_);
  auto& own = connectionsOf(address);
  const std::int64_t now = ticksNow();
  // The attempt is the address's activity, whatever becomes of it.
  const unsigned quiet = quietness(own.activity->exchange(now), now);
  if (open_.load() >= max_) {
    if (SessionBase* other = givingWay(own, quiet)) {
      // Past as many draining connections as may be, it closes at once.
      out.gives_way_drains = draining_ < heldMost();
      move(other, Place::leaving);
      // Giving a place up is its address's activity too.
      sessions_.at(other).connections->activity->store(now);
      out.gives_way = sessions_.at(other).session.lock();
    } else {
      out.place = held_.size() < heldMost() ? Place::held : Place::refused;
    }
  }
  // Past as many draining connections as may be, a refusal is made at once:
  // answered without reading what the client sends.
  if (out.place == Place::refused && draining_ >= heldMost()) {
    if (own.all == 0) {
      idle_addresses_.keep(address, own.activity->load());
      by_address_.erase(address);
    }
    out.at_once = true;
    return out;
  }
  s->standing.store(quiet);
  s->activity = own.activity;
  add(s, address, out.place);
  return out;
}

void ConnectionTable::signIn(SessionBase* s, const std::string& caller) {
  if (caller.empty()) return;
  std::lock_guard lk(mu_);
  auto it = sessions_.find(s);
  if (it == sessions_.end() || it->second.caller_key == caller) return;
  Entry& e = it->second;
  const bool open = e.place == Place::open;
  if (open) countOpen(e, s, false);
  forgetCaller(e);
  e.caller_key = caller;
  e.caller = &by_caller_[caller];
  ++e.caller->entries;
  s->under_caller.store(true);
  if (open) countOpen(e, s, true);
}

bool ConnectionTable::remove(SessionBase* s) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(s);
  if (it == sessions_.end()) return false;
  const bool room = it->second.place != Place::held;
  erase(it);
  return room && open_.load() < max_ && held_now_.load() > 0;
}

void ConnectionTable::hold(std::shared_ptr<SessionBase> s, Clock::time_point until) {
  held_.push_back({std::move(s), until});
  held_now_.store(held_.size());
}

std::vector<ConnectionTable::Leaving> ConnectionTable::leaveWaitingRoom(Clock::time_point now, bool closing) {
  std::vector<Leaving> out;
  while (!held_.empty()) {
    Held& first = held_.front();
    Leaving leaving;
    {
      std::lock_guard lk(mu_);
      leaving.served = !closing && open_.load() < max_;
      if (!leaving.served && first.until > now && !closing) break;
      auto it = sessions_.find(first.session.get());
      leaving.at_once = !leaving.served && draining_ >= heldMost();
      if (leaving.at_once) {
        if (it != sessions_.end()) erase(it);
      } else {
        move(first.session.get(), leaving.served ? Place::open : Place::refused);
      }
    }
    leaving.session = std::move(first.session);
    out.push_back(std::move(leaving));
    held_.pop_front();
  }
  held_now_.store(held_.size());
  return out;
}

std::optional<ConnectionTable::Clock::time_point> ConnectionTable::nextRefusal() const {
  if (held_.empty()) return std::nullopt;
  return held_.front().until;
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

std::vector<std::shared_ptr<SessionBase>> ConnectionTable::all() {
  std::vector<std::shared_ptr<SessionBase>> out;
  std::lock_guard lk(mu_);
  for (auto& [key, entry] : sessions_)
    if (auto s = entry.session.lock()) out.push_back(std::move(s));
  return out;
}

SessionBase* ConnectionTable::givingWay(const AddressConnections& own, unsigned quiet) {
  // What a connection that may give way is doing: the greatest gives way first.
  struct Rank {
    std::size_t open = 0;  // its holder's open connections
    Stage stage = Stage::answer;
    std::int64_t since = 0;  // in its stage: the longest first
    auto key() const { return std::tuple(open, stage, -since); }
  };
  SessionBase* best = nullptr;
  Rank best_rank;
  // Past this many the look at the connections of one holder (or at
  // holders) ends: a very large server chooses among some.
  constexpr std::size_t kMostLooked = 1024;
  const std::size_t has = own.open.size();
  auto consider = [&](const Holder& h, bool mine, bool signed_in) {
    std::size_t looked = 0;
    for (SessionBase* x : h.open) {
      if (++looked > kMostLooked) break;
      // A signed-in caller's request in progress never gives way to a newcomer.
      if (x->inSignedInRequest()) continue;
      Rank r{h.open.size(), x->stage.load(), x->stage_since.load()};
      // Of its own address only a connection that waits for a request.
      if (mine && r.stage < Stage::header) continue;
      // Of an address holding one more, one less quiet than the newcomer.
      if (!mine && !signed_in && h.open.size() < has + 2 && x->standing.load() >= quiet) continue;
      if (best == nullptr || r.key() > best_rank.key()) {
        best = x;
        best_rank = r;
      }
    }
  };
  // Connections without an account first, of the address holding the most.
  std::size_t holders = 0;
  for (auto it = addresses_by_open_.rbegin(); it != addresses_by_open_.rend() && holders < kMostLooked;
       ++it, ++holders) {
    const auto& [count, h] = *it;
    if (count < has + 1 || (best != nullptr && count < best_rank.open)) break;
    if (h != &own) consider(*h, false, false);
  }
  consider(own, true, false);
  // A signed-in caller's idle connection only while no other address holds
  // one without an account: a flood of them takes from itself.
  if (best != nullptr || addresses_by_open_.size() > (own.open.empty() ? 0 : 1)) return best;
  holders = 0;
  for (auto it = callers_by_open_.rbegin(); it != callers_by_open_.rend() && holders < kMostLooked; ++it, ++holders) {
    const auto& [count, h] = *it;
    if (count < has + 1 || (best != nullptr && count < best_rank.open)) break;
    consider(*h, false, true);
  }
  return best;
}

}  // namespace detail_server

void callerSignedIn(const std::string& caller) {
  detail_server::SessionBase* s = detail_server::serving;
  if (s == nullptr) return;
  s->signed_in.store(true);
  if (s->table != nullptr) s->table->signIn(s, caller);
}

StopWhenGivenUp::StopWhenGivenUp(std::function<void()> stop) {
  detail_server::SessionBase* s = detail_server::serving;
  if (s == nullptr) return;
  connection_ = s;
  std::lock_guard lk(s->wait_mu);
  if (s->given_up) {
    stop();
    return;
  }
  s->stop_wait = std::move(stop);
}

StopWhenGivenUp::~StopWhenGivenUp() {
  if (connection_ == nullptr) return;
  auto* s = static_cast<detail_server::SessionBase*>(connection_);
  std::lock_guard lk(s->wait_mu);
  s->stop_wait = nullptr;
}

}  // namespace vd::http
