#pragma once

// The two kinds of queue the hubs are built from.
//
// `Handoff`: a queue without room. `put` waits until the one consuming task
// has taken the item, so a producer never runs ahead of the hub.
//
// `SendQueue`: a bounded queue that only its owner (the hub task) fills and
// closes. `tryPush` never waits; a closed queue still hands out what it held.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace vd::projects {

template <class T>
class Handoff {
 public:
  void put(T item) {
    std::unique_lock lk(mu_);
    std::uint64_t ticket = ++next_ticket_;
    items_.emplace_back(ticket, std::move(item));
    cv_.notify_all();
    cv_.wait(lk, [&] { return taken_ >= ticket; });
  }

  T take() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !items_.empty(); });
    auto [ticket, item] = std::move(items_.front());
    items_.pop_front();
    taken_ = ticket;
    cv_.notify_all();
    return std::move(item);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::uint64_t, T>> items_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t taken_ = 0;
};

template <class T>
class SendQueue {
 public:
  explicit SendQueue(std::size_t room) : room_(room) {}

  // Called after every item queued and on closing, outside the lock (set
  // before the queue is shared; it must not block).
  void setOnReady(std::function<void()> on_ready) { on_ready_ = std::move(on_ready); }

  // False when the queue is full or closed.
  bool tryPush(T item) {
    {
      std::lock_guard lk(mu_);
      if (closed_ || items_.size() >= room_) return false;
      items_.push_back(std::move(item));
      cv_.notify_all();
    }
    if (on_ready_) on_ready_();
    return true;
  }

  void close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      cv_.notify_all();
    }
    if (on_ready_) on_ready_();
  }

  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

  enum class Status { Item, Closed, Timeout };
  // Waits until `deadline` for the next item; Closed once closed and empty.
  Status pop(T& out, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_until(lk, deadline, [&] { return !items_.empty() || closed_; })) return Status::Timeout;
    if (items_.empty()) return Status::Closed;
    out = std::move(items_.front());
    items_.pop_front();
    return Status::Item;
  }

  // Takes the next item when one is waiting.
  std::optional<T> tryPop() {
    std::lock_guard lk(mu_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::size_t size() const {
    std::lock_guard lk(mu_);
    return items_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  std::size_t room_;
  bool closed_ = false;
  std::function<void()> on_ready_;
};

}  // namespace vd::projects
