#include "app/password_hashing.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "platform/http/running.hpp"

namespace vd::app {

PasswordHashing::Limits PasswordHashing::ForCores(unsigned cores) {
  Limits l;
  l.threads = cores > 1 ? cores - 1 : 1;
  l.running_per_key = std::max<std::size_t>(1, (l.threads + 1) / 2);
  l.waiting_per_key = std::max<std::size_t>(4, l.threads);
  l.room = 64;
  l.remembered = 1024;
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
    for (Key* key : active_) {
      for (Job* job : key->waiting) {
        job->state = State::refused;
        job->finished.notify_one();
      }
      waiting_ -= key->waiting.size();
      key->waiting.clear();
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
  const std::size_t has = known == keys_.end() ? 0 : known->second.waiting.size();
  if (has >= limits_.waiting_per_key) return std::nullopt;
  if (waiting_ >= limits_.room) {
    // Full: the key with the most waiting gives up its newest place, if it
    // has two more than this key would have.
    Key* most = nullptr;
    for (Key* k : active_) {
      if (most == nullptr || k->waiting.size() > most->waiting.size()) most = k;
    }
    if (most == nullptr || most->waiting.size() < has + 2) return std::nullopt;
    Job* given_up = most->waiting.back();
    most->waiting.pop_back();
    --waiting_;
    given_up->state = State::refused;
    given_up->finished.notify_one();
    // `most` still has hashes waiting, so it stays active.
  }
  Key& key = activate(name);
  auto job = std::make_unique<Job>();
  job->arrival = ++counter_;
  job->key = &key;
  key.waiting.push_back(job.get());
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
  for (const Key* key : active_) {
    n += static_cast<std::size_t>(
        std::count_if(key->waiting.begin(), key->waiting.end(), [](const Job* j) { return j->state == State::ready; }));
  }
  return n;
}

// --- Keys ----------------------------------------------------------------------------

// Under the lock: the key `name`, among the active ones.
PasswordHashing::Key& PasswordHashing::activate(std::string_view name) {
  auto [it, added] = keys_.try_emplace(std::string(name));
  Key& key = it->second;
  if (added) {
    key.name = it->first;
  } else if (!key.active) {
    idle_.erase(key.where);
  }
  if (!key.active) {
    key.active = true;
    key.where = active_.insert(active_.end(), &key);
  }
  return key;
}

// Under the lock: a key with nothing waiting or running becomes idle, and the
// key idle longest is forgotten when too many are remembered (`key` itself,
// when none are). `key` is not to be used after.
void PasswordHashing::settle(Key& key) {
  if (!key.active || !key.waiting.empty() || key.running != 0) return;
  active_.erase(key.where);
  key.active = false;
  key.where = idle_.insert(idle_.end(), &key);
  if (idle_.size() > limits_.remembered) {
    const Key* forgotten = idle_.front();
    idle_.pop_front();
    keys_.erase(forgotten->name);
  }
}

// Under the lock: a placed job that will not run leaves its key's line.
void PasswordHashing::leave(Job& job) {
  Key& key = *job.key;
  const bool first = !key.waiting.empty() && key.waiting.front() == &job;
  std::erase(key.waiting, &job);
  --waiting_;
  job.state = State::refused;
  settle(key);
  // The job behind it may be ready to run.
  if (first) wake_.notify_all();
}

// --- The hashing threads -------------------------------------------------------------

// Under the lock: the next job to run, taken out of its line, or none. The
// first of each key's line is a candidate while the key runs fewer than its
// share; of those, the key running the fewest goes first, then the key whose
// last hash started longest ago (a key not remembered before all), then the
// job that came first.
PasswordHashing::Job* PasswordHashing::pick() {
  Key* best = nullptr;
  for (Key* key : active_) {
    if (key->waiting.empty() || key->running >= limits_.running_per_key) continue;
    if (key->waiting.front()->state != State::ready) continue;
    if (best == nullptr || std::tuple(key->running, key->last_started, key->waiting.front()->arrival) <
                               std::tuple(best->running, best->last_started, best->waiting.front()->arrival)) {
      best = key;
    }
  }
  if (best == nullptr) return nullptr;
  Job* job = best->waiting.front();
  best->waiting.pop_front();
  --waiting_;
  ++best->running;
  best->last_started = ++counter_;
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
    job->state = done ? State::done : State::refused;
    job->finished.notify_one();
    settle(key);
  }
}

}  // namespace vd::app
