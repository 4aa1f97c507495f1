#pragma once

// Work of one kind that waits on something slow (a peer, an outside
// service), counted so that only so many pieces of it wait at once in this
// process; one more is refused at once instead of holding a thread.
//
//   static utils::InFlight relays;
//   auto place = relays.take(16);
//   if (!place) return busy;  // 16 relays were waiting already

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

namespace vd::utils {

class InFlight {
 public:
  // One piece of work's place, given back when it is destroyed; an empty
  // one (false) when the cap was reached.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Place& operator=(Place&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class InFlight;
    explicit Place(InFlight* owner) : owner_(owner) {}
    void release() {
      if (owner_ != nullptr) owner_->running_.fetch_sub(1);
      owner_ = nullptr;
    }
    InFlight* owner_ = nullptr;
  };

  InFlight() = default;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  // A place while fewer than `cap` hold one (a cap below 1 counts as 1).
  Place take(std::int64_t cap) {
    if (running_.fetch_add(1) < std::max<std::int64_t>(cap, 1)) return Place(this);
    running_.fetch_sub(1);
    return Place();
  }

 private:
  std::atomic<std::int64_t> running_{0};
};

}  // namespace vd::utils
