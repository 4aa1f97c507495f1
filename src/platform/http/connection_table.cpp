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

AddressConnections& ConnectionTable::connectionsOf(const std::string& address) {
  auto [it, added] = by_address_.try_emplace(address);
  if (added) it->second.activity->store(idle_addresses_.take(address));
  return it->second;
}

void ConnectionTable::countOpen(AddressConnections& c, SessionBase* s, bool open) {
  if (!c.open.empty()) by_open_.erase({c.open.size(), &c});
  if (open) {
    c.open.push_back(s);
  } else {
    std::erase(c.open, s);
  }
  if (!c.open.empty()) by_open_.insert({c.open.size(), &c});
  if (open) {
    open_.fetch_add(1);
  } else {
    open_.fetch_sub(1);
  }
}

void ConnectionTable::add(const std::shared_ptr<SessionBase>& s, const std::string& address, Place place) {
  auto& c = connectionsOf(address);
  ++c.all;
  sessions_.emplace(s.get(), Entry{s, address, &c, place});
  if (place == Place::open) countOpen(c, s.get(), true);
  if (place == Place::refused) ++refusing_;
}

void ConnectionTable::move(SessionBase* s, Place place) {
  auto it = sessions_.find(s);
  if (it == sessions_.end() || it->second.place == place) return;
  if (it->second.place == Place::open) countOpen(*it->second.connections, s, false);
  if (place == Place::open) countOpen(*it->second.connections, s, true);
  if (place == Place::refused) ++refusing_;
  it->second.place = place;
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
      move(other, Place::leaving);
      // Giving a place up is its address's activity too.
      sessions_.at(other).connections->activity->store(now);
      out.gives_way = sessions_.at(other).session.lock();
    } else {
      out.place = held_.size() < heldMost() ? Place::held : Place::refused;
    }
  }
  // Past as many refusals as may wait, one more is closed unanswered: each
  // reads what its client sends for a moment before it closes.
  if (out.place == Place::refused && refusing_ >= heldMost()) {
    if (own.all == 0) {
      idle_addresses_.keep(address, own.activity->load());
      by_address_.erase(address);
    }
    out.dropped = true;
    return out;
  }
  s->standing.store(quiet);
  s->activity = own.activity;
  add(s, address, out.place);
  return out;
}

bool ConnectionTable::remove(SessionBase* s) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(s);
  if (it == sessions_.end()) return false;
  Entry& entry = it->second;
  if (entry.place == Place::open) countOpen(*entry.connections, s, false);
  if (entry.place == Place::refused) --refusing_;
  const bool room = entry.place != Place::held && open_.load() < max_;
  if (--entry.connections->all == 0) {
    idle_addresses_.keep(entry.address, entry.connections->activity->load());
    by_address_.erase(entry.address);
  }
  sessions_.erase(it);
  return room && held_now_.load() > 0;
}

void ConnectionTable::hold(std::shared_ptr<SessionBase> s, Clock::time_point until) {
  held_.push_back({std::move(s), until});
  held_now_.store(held_.size());
}

std::vector<ConnectionTable::Leaving> ConnectionTable::leaveWaitingRoom(Clock::time_point now, bool closing) {
  std::vector<Leaving> out;
  while (!held_.empty()) {
    Held& first = held_.front();
    bool served = false;
    {
      std::lock_guard lk(mu_);
      served = !closing && open_.load() < max_;
      if (!served && first.until > now && !closing) break;
      move(first.session.get(), served ? Place::open : Place::refused);
    }
    out.push_back({std::move(first.session), served});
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
    bool unprotected = false;  // not a signed-in caller's request in progress
    std::size_t open = 0;      // its address's open connections
    Stage stage = Stage::answer;
    std::int64_t since = 0;  // in its stage: the longest first
    auto key() const { return std::tuple(unprotected, open, stage, -since); }
  };
  SessionBase* best = nullptr;
  Rank best_rank;
  // Past this many the look at the connections of one address (or at
  // addresses) ends: a very large server chooses among some.
  constexpr std::size_t kMostLooked = 1024;
  const std::size_t has = own.open.size();
  auto consider = [&](const AddressConnections& c, bool mine) {
    std::size_t looked = 0;
    for (SessionBase* x : c.open) {
      if (++looked > kMostLooked) break;
      Rank r{false, c.open.size(), x->stage.load(), x->stage_since.load()};
      // Of its own address only a connection that waits for a request.
      if (mine && r.stage < Stage::header) continue;
      // Of an address holding one more, one less quiet than the newcomer.
      if (!mine && c.open.size() < has + 2 && x->standing.load() >= quiet) continue;
      r.unprotected = !(x->signed_in.load() && r.stage <= Stage::body);
      if (best == nullptr || r.key() > best_rank.key()) {
        best = x;
        best_rank = r;
      }
    }
  };
  std::size_t addresses = 0;
  for (auto it = by_open_.rbegin(); it != by_open_.rend() && addresses < kMostLooked; ++it, ++addresses) {
    const auto& [count, c] = *it;
    if (count < has + 1 || (best != nullptr && best_rank.unprotected && count < best_rank.open)) break;
    if (c != &own) consider(*c, false);
  }
  consider(own, true);
  return best;
}

}  // namespace detail_server

void callerSignedIn() {
  if (detail_server::serving != nullptr) detail_server::serving->signed_in.store(true);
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
