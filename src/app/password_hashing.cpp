#include "app/password_hashing.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "platform/http/running.hpp"

namespace vd::app {

namespace detail_password_hashing {

std::uint64_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace detail_password_hashing

PasswordHashing::Limits PasswordHashing::ForCores(unsigned cores) {
  Limits l;
  l.threads = cores > 1 ? cores - 1 : 1;
  l.running_per_key = std::max<std::size_t>(1, (l.threads + 1) / 2);
  l.waiting_per_key = std::max<std::size_t>(4, l.threads);
  l.room = 64;
  l.remembered = 65536;
  l.nice = 10;
  return l;
}

PasswordHashing::PasswordHashing(Limits limits) : limits_(limits) {
  for (std::size_t i = 0; i < std::max<std::size_t>(limits_.threads, 1); ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

PasswordHashing::~PasswordHashing() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
    for (auto& [name, key] : keys_) {
      for (Job* job : key.waiting) {
        job->state = State::refused;
        job->finished.notify_one();
      }
      waiting_ -= key.waiting.size();
      key.waiting.clear();
    }
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

// --- Places ------------------------------------------------------------------------

PasswordHashing::Place::Place(PasswordHashing& queue, std::unique_ptr<Job> job)
    : queue_(&queue), job_(std::move(job)) {}

PasswordHashing::Place::Place(Place&& other) noexcept : queue_(other.queue_), job_(std::move(other.job_)) {}

PasswordHashing::Place::~Place() {
  if (!job_) return;
  std::lock_guard lk(queue_->mu_);
  if (job_->state == State::placed) queue_->leave(*job_);
}

bool PasswordHashing::Place::run(std::function<void()> job) {
  if (!job_) return false;
  {
    std::lock_guard lk(queue_->mu_);
    if (job_->state != State::placed) return false;
    job_->work = std::move(job);
    job_->state = State::ready;
  }
  queue_->wake_.notify_all();
  // A hash or two: other requests run meanwhile.
  http::leaveRunningHandlers();
  std::unique_lock lk(queue_->mu_);
  job_->finished.wait(lk, [&] { return job_->state == State::done || job_->state == State::refused; });
  return job_->state == State::done;
}

std::optional<PasswordHashing::Place> PasswordHashing::enter(std::string_view name) {
  std::lock_guard lk(mu_);
  if (stop_) return std::nullopt;
  auto known = keys_.find(std::string(name));
  Key* key = known == keys_.end() ? nullptr : &known->second;
  const std::size_t has = key != nullptr ? key->waiting.size() : 0;
  // Past its waiting share a key waits only while no other key does.
  if (has >= limits_.waiting_per_key && waiting_ != has) {
    refuse(name, key);
    return std::nullopt;
  }
  if (waiting_ >= limits_.room) {
    // A key refused since its last hash began (a flooder trying again) takes
    // no place by where it stands; one not remembered is not known to be.
    const std::optional<Standing> known_standing = key != nullptr ? key->standing : rememberedStanding(name);
    const Standing standing = known_standing.value_or(forgotten_);
    const bool refused_lately = known_standing && standing.refused > standing.started;
    Job* given_up = displaceable(key, has, standing, !refused_lately);
    if (given_up == nullptr) {
      refuse(name, key);
      return std::nullopt;
    }
    Key& loser = *given_up->key;
    loser.waiting.pop_back();
    --waiting_;
    given_up->state = State::refused;
    given_up->finished.notify_one();
    // An attempt of that key refused: it stands behind for it.
    loser.standing.refused = ++counter_;
    settle(loser);
  }
  Key& k = key != nullptr ? *key : activate(name);
  auto job = std::make_unique<Job>();
  job->arrival = ++counter_;
  job->refused_before = k.standing.refused;
  job->key = &k;
  k.waiting.push_back(job.get());
  ++waiting_;
  return Place(*this, std::move(job));
}

bool PasswordHashing::run(std::string_view key, std::function<void()> job) {
  auto place = enter(key);
  return place && place->run(std::move(job));
}

std::size_t PasswordHashing::ready() {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  for (const auto& [name, key] : keys_) {
    n += static_cast<std::size_t>(
        std::count_if(key.waiting.begin(), key.waiting.end(), [](const Job* j) { return j->state == State::ready; }));
  }
  return n;
}

std::size_t PasswordHashing::remembered() {
  std::lock_guard lk(mu_);
  return idle_.size();
}

// Under the lock: the place a full room gives to a key that has `has` waiting
// and stands at `standing`: the newest of another key's that has two more
// waiting, or (`by_standing`) one more and stands worse; of those, of the key
// with the most waiting, then of the one standing worst, then the newest. None
// when no key gives way.
PasswordHashing::Job* PasswordHashing::displaceable(const Key* key, std::size_t has, Standing standing,
                                                    bool by_standing) {
  Job* best = nullptr;
  auto rank = [](const Key& k) {
    const Job* newest = k.waiting.back();
    return std::tuple(k.waiting.size(), Standing{newest->refused_before, k.standing.started}, newest->arrival);
  };
  for (auto& [name, other] : keys_) {
    if (&other == key || other.waiting.size() <= has) continue;
    const auto r = rank(other);
    if (other.waiting.size() < has + 2 && !(by_standing && standing < std::get<1>(r))) continue;
    if (best == nullptr || r > rank(*best->key)) best = other.waiting.back();
  }
  return best;
}

// --- Keys ----------------------------------------------------------------------------

// Under the lock: where the idle key `name` stands, if it is remembered.
std::optional<PasswordHashing::Standing> PasswordHashing::rememberedStanding(std::string_view name) const {
  auto idle = idle_.find(detail_password_hashing::hashOf(name));
  if (idle == idle_.end()) return std::nullopt;
  return idle->second.standing;
}

// Under the lock: an attempt of `name` (`key` when it has a hash waiting or
// running) refused: the key stands behind for it, and an idle key is
// remembered so.
void PasswordHashing::refuse(std::string_view name, Key* key) {
  if (key != nullptr) {
    key->standing.refused = ++counter_;
    return;
  }
  Standing standing = rememberedStanding(name).value_or(forgotten_);
  standing.refused = ++counter_;
  remember(detail_password_hashing::hashOf(name), standing);
}

// Under the lock: the idle key of `hash` remembered as the one that did
// anything last; the one that did anything longest ago is forgotten when too
// many are.
void PasswordHashing::remember(std::uint64_t hash, Standing standing) {
  auto [it, added] = idle_.try_emplace(hash);
  if (added) {
    it->second.where = idle_order_.insert(idle_order_.end(), hash);
  } else {
    idle_order_.splice(idle_order_.end(), idle_order_, it->second.where);
  }
  it->second.standing = standing;
  while (idle_.size() > limits_.remembered) {
    auto forgotten = idle_.find(idle_order_.front());
    forgotten_ = std::max(forgotten_, forgotten->second.standing);
    idle_order_.pop_front();
    idle_.erase(forgotten);
  }
}

// Under the lock: the key `name`, with hashes waiting or running.
PasswordHashing::Key& PasswordHashing::activate(std::string_view name) {
  auto [it, added] = keys_.try_emplace(std::string(name));
  Key& key = it->second;
  if (!added) return key;
  key.name = it->first;
  auto idle = idle_.find(detail_password_hashing::hashOf(name));
  if (idle == idle_.end()) {
    key.standing = forgotten_;
  } else {
    key.standing = idle->second.standing;
    idle_order_.erase(idle->second.where);
    idle_.erase(idle);
  }
  return key;
}

// Under the lock: a key with nothing waiting or running becomes idle and is
// remembered. `key` is not to be used after.
void PasswordHashing::settle(Key& key) {
  if (!key.waiting.empty() || key.running != 0) return;
  remember(detail_password_hashing::hashOf(key.name), key.standing);
  keys_.erase(keys_.find(key.name));
}

// Under the lock: a placed job that will not run leaves its key's line.
void PasswordHashing::leave(Job& job) {
  Key& key = *job.key;
  std::erase(key.waiting, &job);
  --waiting_;
  job.state = State::refused;
  settle(key);
  // The job behind it may be ready to run, or a key left alone may borrow.
  if (waiting_ > 0) wake_.notify_all();
}

// --- The hashing threads -------------------------------------------------------------

// Under the lock: the next job to run, taken out of its line, or none. The
// first of each key's line is a candidate while the key runs fewer than its
// share, or, while no other key has a hash waiting, while a thread would stay
// free after it. Of those, the key running the fewest goes first, then the one
// standing best (by the refusal its place saw, and its last hash's start),
// then the job that came first.
PasswordHashing::Job* PasswordHashing::pick() {
  Key* best = nullptr;
  auto rank = [](const Key& k) {
    const Job* first = k.waiting.front();
    return std::tuple(k.running, first->refused_before, k.standing.started, first->arrival);
  };
  for (auto& [name, key] : keys_) {
    if (key.waiting.empty() || key.waiting.front()->state != State::ready) continue;
    if (key.running >= limits_.running_per_key) {
      const bool alone = waiting_ == key.waiting.size();
      if (!alone || running_ + 1 >= limits_.threads) continue;
    }
    if (best == nullptr || rank(key) < rank(*best)) best = &key;
  }
  if (best == nullptr) return nullptr;
  Job* job = best->waiting.front();
  best->waiting.pop_front();
  --waiting_;
  ++best->running;
  ++running_;
  best->standing.started = ++counter_;
  job->state = State::running;
  return job;
}

void PasswordHashing::work() {
  // Below the request threads: they keep their cores while hashes wait.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), limits_.nice);
  std::unique_lock lk(mu_);
  for (;;) {
    Job* job = nullptr;
    wake_.wait(lk, [&] { return stop_ || (job = pick()) != nullptr; });
    if (job == nullptr) return;  // stopping
    // Another job may be ready behind this one.
    if (waiting_ > 0) wake_.notify_one();
    lk.unlock();
    bool done = true;
    try {
      job->work();
    } catch (...) {
      done = false;  // its caller is refused as though the queue had no room
    }
    lk.lock();
    Key& key = *job->key;
    --key.running;
    --running_;
    job->state = done ? State::done : State::refused;
    job->finished.notify_one();
    settle(key);
  }
}

}  // namespace vd::app
