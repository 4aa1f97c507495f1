#pragma once

// Handing freed heap memory back to the system after a large answer.

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vd::utils {

// Returns the heap memory freed so far to the system on a thread of its own,
// for code that must not wait for it (a connection's event loop): requests
// made while one return runs are served by the next one.
inline void returnFreedMemorySoon() noexcept {
  class Returner {
   public:
    Returner() = default;
    Returner(const Returner&) = delete;
    Returner& operator=(const Returner&) = delete;
    ~Returner() {
      {
        std::lock_guard lock(mu_);
        stop_ = true;
      }
      cv_.notify_one();
      if (thread_.joinable()) thread_.join();
    }
    void ask() {
      {
        std::lock_guard lock(mu_);
        asked_ = true;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      }
      cv_.notify_one();
    }

   private:
    void run() {
      std::unique_lock lock(mu_);
      for (;;) {
        cv_.wait(lock, [this] { return asked_ || stop_; });
        if (stop_) return;
        asked_ = false;
        lock.unlock();
        malloc_trim(0);
        lock.lock();
      }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    bool asked_ = false;
    bool stop_ = false;
    std::thread thread_;
  };
  static Returner returner;
  try {
    returner.ask();
  } catch (...) {
    // No thread could start: the memory goes back with a later answer.
  }
}

// When it leaves its scope, returns the heap memory freed so far to the
// system. Each handler thread allocates from its own heap arena, which keeps
// what it frees: without this, a report that held hundreds of megabytes while
// it was made leaves the process that large, and the next one on another
// thread adds its own. Declare it before the report's data, so that it runs
// after they are gone.
class FreedMemoryReturned {
 public:
  FreedMemoryReturned() = default;
  FreedMemoryReturned(const FreedMemoryReturned&) = delete;
  FreedMemoryReturned& operator=(const FreedMemoryReturned&) = delete;
  ~FreedMemoryReturned() { malloc_trim(0); }
};

}  // namespace vd::utils
