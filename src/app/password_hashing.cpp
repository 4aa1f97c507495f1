#include "app/password_hashing.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <tuple>
#include <utility>

#include "platform/http/running.hpp"

namespace vd::app {

namespace detail_password_hashing {

std::uint64_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }

// The quiet of a key never seen: more than any time can give.
constexpr unsigned kNeverSeen = 255;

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
  // A client whose connection gave its place up waits no more: its place
  // goes to the others, and no hash is made for nobody.
  http::StopWhenGivenUp gone([this] { queue_->withdraw(*job_); });
  std::unique_lock lk(queue_->mu_);
  job_->finished.wait(lk, [&] { return job_->state == State::done || job_->state == State::refused; });
  return job_->state == State::done;
}

std::optional<PasswordHashing::Place> PasswordHashing::enter(std::string_view name) {
  const Clock::time_point t = now();
  std::lock_guard lk(mu_);
  if (stop_) return std::nullopt;
  auto known = keys_.find(std::string(name));
  Key* key = known == keys_.end() ? nullptr : &known->second;
  const std::size_t has = key != nullptr ? key->waiting.size() : 0;
  const unsigned quiet = quietSince(key != nullptr ? key->seen : seenOf(name), t);
  // Past its waiting share a key waits only while no other key does.
  if (has >= limits_.waiting_per_key && waiting_ != has) {
    refuse(name, key, t);
    return std::nullopt;
  }
  if (waiting_ >= limits_.room) {
    Job* given_up = displaceable(key, has, quiet);
    if (given_up == nullptr) {
      refuse(name, key, t);
      return std::nullopt;
    }
    Key& loser = *given_up->key;
    loser.waiting.pop_back();
    --waiting_;
    given_up->state = State::refused;
    given_up->finished.notify_one();
    // An attempt of that key refused: its activity as any attempt.
    loser.seen.active = t;
    settle(loser);
  }
  Key& k = key != nullptr ? *key : activate(name);
  auto job = std::make_unique<Job>();
  job->arrival = ++counter_;
  job->quiet = quiet;
  job->key = &k;
  k.waiting.push_back(job.get());
  k.seen.active = t;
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
// and had been quiet `quiet`: the newest of another key's that has two more
// waiting, or one more and stands less quiet; of those, of the key with the
// most waiting, then of the one standing least quiet, then the newest. None
// when no key gives way.
PasswordHashing::Job* PasswordHashing::displaceable(const Key* key, std::size_t has, unsigned quiet) {
  using detail_password_hashing::kNeverSeen;
  Job* best = nullptr;
  auto rank = [](const Job& newest) {
    return std::tuple(newest.key->waiting.size(), kNeverSeen - newest.quiet, newest.arrival);
  };
  for (auto& [name, other] : keys_) {
    if (&other == key || other.waiting.size() <= has) continue;
    Job* newest = other.waiting.back();
    if (other.waiting.size() < has + 2 && quiet <= newest->quiet) continue;
    if (best == nullptr || rank(*newest) > rank(*best)) best = newest;
  }
  return best;
}

// --- Keys ----------------------------------------------------------------------------

PasswordHashing::Clock::time_point PasswordHashing::now() const { return limits_.now ? limits_.now() : Clock::now(); }

// Under the lock: what is known of the key `name`, with nothing waiting or
// running: as remembered, or as active as the latest of those forgotten.
PasswordHashing::Seen PasswordHashing::seenOf(std::string_view name) const {
  auto idle = idle_.find(detail_password_hashing::hashOf(name));
  return idle == idle_.end() ? forgotten_ : idle->second.seen;
}

// How long a key seen so had been quiet at `now`, as bit_width(milliseconds).
unsigned PasswordHashing::quietSince(const Seen& seen, Clock::time_point now) const {
  if (!seen.active) return detail_password_hashing::kNeverSeen;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *seen.active).count();
  return static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0))));
}

// Under the lock: an attempt of `name` (`key` when it has a hash waiting or
// running) refused at `now`: its activity as any attempt, and an idle key is
// remembered so.
void PasswordHashing::refuse(std::string_view name, Key* key, Clock::time_point now) {
  if (key != nullptr) {
    key->seen.active = now;
    return;
  }
  Seen seen = seenOf(name);
  seen.active = now;
  remember(detail_password_hashing::hashOf(name), seen);
}

// Under the lock: the idle key of `hash` remembered as the one that did
// anything last; the one that did anything longest ago is forgotten when too
// many are.
void PasswordHashing::remember(std::uint64_t hash, Seen seen) {
  auto [it, added] = idle_.try_emplace(hash);
  if (added) {
    it->second.where = idle_order_.insert(idle_order_.end(), hash);
  } else {
    idle_order_.splice(idle_order_.end(), idle_order_, it->second.where);
  }
  it->second.seen = seen;
  while (idle_.size() > limits_.remembered) {
    auto forgotten = idle_.find(idle_order_.front());
    const Seen& was = forgotten->second.seen;
    if (was.active && (!forgotten_.active || *forgotten_.active < *was.active)) forgotten_.active = was.active;
    forgotten_.started = std::max(forgotten_.started, was.started);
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
    key.seen = forgotten_;
  } else {
    key.seen = idle->second.seen;
    idle_order_.erase(idle->second.where);
    idle_.erase(idle);
  }
  return key;
}

// Under the lock: a key with nothing waiting or running becomes idle and is
// remembered. `key` is not to be used after.
void PasswordHashing::settle(Key& key) {
  if (!key.waiting.empty() || key.running != 0) return;
  remember(detail_password_hashing::hashOf(key.name), key.seen);
  keys_.erase(keys_.find(key.name));
}

void PasswordHashing::withdraw(Job& job) {
  std::lock_guard lk(mu_);
  if (job.state != State::placed && job.state != State::ready) return;
  leave(job);
  job.finished.notify_one();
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
// whose hash stands quietest, then the one whose last hash began longest ago,
// then the job that came first.
PasswordHashing::Job* PasswordHashing::pick() {
  using detail_password_hashing::kNeverSeen;
  Key* best = nullptr;
  auto rank = [](const Key& k) {
    const Job* first = k.waiting.front();
    return std::tuple(k.running, kNeverSeen - first->quiet, k.seen.started, first->arrival);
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
  best->seen.started = ++counter_;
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
    const Clock::time_point ended = now();
    lk.lock();
    Key& key = *job->key;
    // The end of a hash is its key's activity: an attempt right after it is not quiet.
    key.seen.active = ended;
    --key.running;
    --running_;
    job->state = done ? State::done : State::refused;
    job->finished.notify_one();
    settle(key);
  }
}

}  // namespace vd::app
