#pragma once

// Internal to platform/http: the handler threads. Included by .cpp files only.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <malloc.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/http/running.hpp"

namespace vd::http::detail_server {

// The handler threads. At most `running` jobs run at once: past that, the
// threads mostly wait for a core and each other (and MariaDB's and Redis's
// threads with them), so each job ends later. A job goes straight to an idle
// thread (the one that went idle last, its caches still warm) and wakes only
// that thread; when `running` jobs already run, or no thread is free, it waits
// in a queue that a thread takes from when it finishes. A job that waits long
// (password hashing, another server, a long query) gives its place up: at
// once through leaveRunning(), otherwise once it has run for `long_job`, and
// goes on beside the running ones. Threads start as they are needed, up to
// `max_threads`; past the `resting` ones started first, a thread that has
// had no job for `idle_limit` ends, and the heap memory freed meanwhile goes
// back to the system, so that the pool and the heap shrink again after a burst.
class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;
  using Clock = std::chrono::steady_clock;

  WorkerPool(std::size_t max_threads, std::size_t running, Clock::duration long_job, std::size_t resting,
             Clock::duration idle_limit)
      : max_(std::max<std::size_t>(max_threads, 1)),
        long_job_(std::max<Clock::duration>(long_job, std::chrono::milliseconds(1))),
        resting_(std::min(resting, max_)),
        idle_limit_(std::max<Clock::duration>(idle_limit, std::chrono::milliseconds(1))),
        running_(std::clamp<std::size_t>(running, 1, max_)) {
    std::lock_guard lk(mu_);
    for (std::size_t i = 0; i < resting_; ++i) startThread(nullptr);
    watcher_ = std::thread([this] { watch(); });
  }
  ~WorkerPool() { join(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(Job job) {
    std::unique_lock lk(mu_);
    queue_.push_back(std::move(job));
    Worker* woken = dispatch();
    const bool first_queued = queue_.size() == 1;
    lk.unlock();
    if (woken) woken->wake.release();
    if (first_queued) watch_cv_.notify_one();
  }

  // Runs what is queued, then ends every thread.
  void join() {
    std::vector<std::thread> threads;
    std::thread watcher;
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      running_ = max_;  // what is queued runs on every thread there is
      for (Worker* w : idle_) w->wake.release();
      idle_.clear();
      threads.swap(threads_);
      for (auto& t : ended_) threads.push_back(std::move(t));
      ended_.clear();
      watcher.swap(watcher_);
    }
    watch_cv_.notify_one();
    for (auto& t : threads) t.join();
    if (watcher.joinable()) watcher.join();
  }

  // Called on a handler thread about to wait long: its place goes to a queued job.
  static void leaveRunning() {
    if (current_ == nullptr) return;
    std::unique_lock lk(current_->mu_);
    Worker* woken = current_->uncount(*current_worker_);
    lk.unlock();
    if (woken) woken->wake.release();
  }

  // The calling handler thread's pool: its threads busy and jobs queued, and its most threads.
  static HandlerThreads load() {
    if (current_ == nullptr) return {};
    std::lock_guard lk(current_->mu_);
    return {current_->threads_.size() - current_->idle_.size() + current_->queue_.size(), current_->max_};
  }

  // Threads there are now (for tests).
  std::size_t threads() {
    std::lock_guard lk(mu_);
    return threads_.size();
  }

 private:
  // A sleeping thread's wake-up. The standard semaphore spins and yields
  // the processor before it sleeps, which on a loaded machine costs more
  // than the wake-up it hopes to catch; this one sleeps at once.
  class Wake {
   public:
    void release() {
      state_.store(1, std::memory_order_release);
      ::syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    // False when `limit` passed without a wake-up.
    bool acquireFor(Clock::duration limit) {
      const auto until = Clock::now() + limit;
      while (state_.exchange(0, std::memory_order_acquire) == 0) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        ::syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, 0, &ts, nullptr, 0);
      }
      return true;
    }

   private:
    std::atomic<int> state_{0};
  };

  struct Worker {
    Wake wake;
    Job job;
    bool counted = false;  // among the running jobs (under the lock)
    Clock::time_point started;
    std::thread::id id;
  };

  // Under the lock, as are the rest.
  void count(Worker& w) {
    w.counted = true;
    w.started = Clock::now();
    ++active_;
  }

  // When a place is free, hands the oldest queued job to the idle thread that
  // went idle last, returned to be woken once the lock is released, or else to
  // a new thread.
  Worker* dispatch() {
    if (queue_.empty() || active_ >= running_) return nullptr;
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->job = std::move(queue_.front());
      queue_.pop_front();
      count(*w);
      return w;
    }
    if (threads_.size() < max_ && !stopping_) {
      try {
        startThread(&queue_.front());
        queue_.pop_front();
      } catch (...) {
        // No thread could start: the threads there are take the job.
      }
    }
    return nullptr;
  }

  // The worker's job no longer counts as running; a queued job takes its place.
  Worker* uncount(Worker& w) {
    if (!w.counted) return nullptr;
    w.counted = false;
    --active_;
    return dispatch();
  }

  // Starts a thread, with `job` (moved from) when there is one.
  void startThread(Job* job) {
    if (spare_.empty()) {
      workers_.push_back(std::make_unique<Worker>());
    } else {
      workers_.push_back(std::move(spare_.back()));
      spare_.pop_back();
    }
    Worker* w = workers_.back().get();
    if (job) {
      w->job = std::move(*job);
      count(*w);
    }
    try {
      threads_.emplace_back([this, w] { run(*w); });
      w->id = threads_.back().get_id();
    } catch (...) {
      if (job) {
        *job = std::move(w->job);
        --active_;
      }
      spare_.push_back(std::move(workers_.back()));
      workers_.pop_back();
      throw;
    }
  }

  // Under the lock: the worker's thread ends (an idle one past the resting
  // number). Its thread is joined later, by the next to end or by join().
  // The worker itself is kept for a later thread: a wake-up released just
  // after its last job was handed over may still reach it.
  void retire(Worker& w) {
    std::erase(idle_, &w);
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() != w.id) continue;
      ended_.push_back(std::move(*it));
      threads_.erase(it);
      break;
    }
    auto it =
        std::find_if(workers_.begin(), workers_.end(), [&](const std::unique_ptr<Worker>& p) { return p.get() == &w; });
    spare_.push_back(std::move(*it));
    workers_.erase(it);
  }

  void run(Worker& w) {
    current_ = this;
    current_worker_ = &w;
    for (;;) {
      if (w.job) {
        try {
          w.job();
        } catch (...) {
          // Jobs report their own failures.
        }
        w.job = nullptr;
      }
      std::unique_lock lk(mu_);
      if (w.counted) {
        w.counted = false;
        --active_;
      }
      if (!queue_.empty() && active_ < running_) {
        w.job = std::move(queue_.front());
        queue_.pop_front();
        count(w);
        continue;
      }
      if (stopping_ && queue_.empty()) return;
      idle_.push_back(&w);
      // Waits for a job; past the resting threads, one that gets none in
      // time ends. A wake-up may come late, for a job already taken.
      for (;;) {
        lk.unlock();
        const bool woken = w.wake.acquireFor(idle_limit_);
        lk.lock();
        if (w.job || stopping_) break;
        if (woken || threads_.size() <= resting_) continue;
        std::vector<std::thread> earlier;
        earlier.swap(ended_);
        retire(w);  // `w` belongs to the next thread from here on
        lk.unlock();
        for (auto& t : earlier) t.join();
        malloc_trim(0);
        return;
      }
      if (!w.job) {
        std::erase(idle_, &w);
        if (queue_.empty()) return;
      }
    }
  }

  // While jobs are queued, looks every half `long_job` for running jobs that
  // have run that long and lets queued jobs take their places.
  void watch() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (stopping_) return;
      if (queue_.empty()) {
        watch_cv_.wait(lk);
        continue;
      }
      watch_cv_.wait_for(lk, long_job_ / 2);
      const auto since = Clock::now() - long_job_;
      // By index: a place given up can start a thread, which adds a worker.
      for (std::size_t i = 0; i < workers_.size(); ++i) {
        Worker& w = *workers_[i];
        if (!w.counted || w.started > since) continue;
        if (Worker* woken = uncount(w)) woken->wake.release();
      }
    }
  }

  static inline thread_local WorkerPool* current_ = nullptr;
  static inline thread_local Worker* current_worker_ = nullptr;

  const std::size_t max_;
  const Clock::duration long_job_;
  const std::size_t resting_;
  const Clock::duration idle_limit_;
  std::size_t running_;
  std::size_t active_ = 0;  // jobs that count as running
  std::mutex mu_;
  std::condition_variable watch_cv_;
  std::deque<Job> queue_;
  std::vector<Worker*> idle_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::unique_ptr<Worker>> spare_;  // of ended threads, for the next ones
  std::vector<std::thread> threads_;
  std::vector<std::thread> ended_;  // threads that ended, not joined yet
  std::thread watcher_;
  bool stopping_ = false;
};

}  // namespace vd::http::detail_server
