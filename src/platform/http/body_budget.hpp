#pragma once

// Internal to platform/http: the budgets that request bodies and long headers
// take their memory from. Included by .cpp files only.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vd::http::detail_server {

// Bytes of request bodies held over all connections, and per key (a client
// address, or a signed-in caller). With `half_free`, a key holds up to an
// eighth of the budget (or its share, if less) whatever the others hold, the
// body that crosses that line included (a user's second upload beside a
// first), and past that, up to its share, only while half of the budget stays
// free: so a few keys at their shares never hold the whole budget, and a key
// alone borrows what nobody else wants.
class BodyBudget {
 public:
  // `per_address` 0: an address may take the whole budget.
  BodyBudget(std::uint64_t cap, std::uint64_t per_address, bool half_free = false)
      : cap_(cap),
        per_address_(per_address == 0 ? cap : std::min(per_address, cap)),
        own_(per_address == 0 || !half_free ? per_address_ : std::min(per_address_, cap / 8)) {}
  // Takes `n` bytes for `address`; false when they fit neither the budget
  // nor that address's share (held past an eighth of the budget already,
  // while less than half of it would stay free).
  bool take(const std::string& address, std::uint64_t n) {
    std::lock_guard lk(mu_);
    if (n > cap_ - used_) return false;
    auto [it, added] = by_address_.try_emplace(address, 0);
    const bool fits = n <= per_address_ - it->second && (it->second < own_ || used_ + n <= cap_ / 2);
    if (!fits) {
      if (added) by_address_.erase(it);
      return false;
    }
    it->second += n;
    used_ += n;
    return true;
  }
  void give(const std::string& address, std::uint64_t n) {
    if (n == 0) return;
    std::lock_guard lk(mu_);
    used_ -= n;
    auto it = by_address_.find(address);
    if (it != by_address_.end() && (it->second -= n) == 0) by_address_.erase(it);
  }

 private:
  const std::uint64_t cap_;
  const std::uint64_t per_address_;
  const std::uint64_t own_;  // held whatever the others hold
  std::mutex mu_;
  std::uint64_t used_ = 0;
  std::unordered_map<std::string, std::uint64_t> by_address_;
};

// The bytes of a budget one connection's request holds, under the key of
// its share, given back when the request ends (or its body is dropped).
class BodyHold {
 public:
  BodyHold() = default;
  ~BodyHold() { release(); }
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;
  // The budget and share the request's body counts under from now on.
  void assign(BodyBudget& budget, std::string key) {
    release();
    budget_ = &budget;
    key_ = std::move(key);
  }
  bool take(std::uint64_t n) {
    if (budget_ == nullptr || !budget_->take(key_, n)) return false;
    held_ += n;
    return true;
  }
  void release() {
    if (budget_ != nullptr) budget_->give(key_, held_);
    held_ = 0;
  }

 private:
  BodyBudget* budget_ = nullptr;
  std::string key_;
  std::uint64_t held_ = 0;
};

}  // namespace vd::http::detail_server
