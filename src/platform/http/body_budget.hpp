#pragma once

// Internal to platform/http: the budgets that request bodies and long headers
// take their memory from. Included by .cpp files only.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vd::http::detail_server {

// Bytes of request bodies held over all connections, and per client address.
class BodyBudget {
 public:
  // `per_address` 0: an address may take the whole budget.
  BodyBudget(std::uint64_t cap, std::uint64_t per_address)
      : cap_(cap), per_address_(per_address == 0 ? cap : std::min(per_address, cap)) {}
  // Takes `n` bytes for `address`; false when they fit neither the budget
  // nor that address's share.
  bool take(const std::string& address, std::uint64_t n) {
    std::lock_guard lk(mu_);
    if (n > cap_ - used_) return false;
    auto [it, added] = by_address_.try_emplace(address, 0);
    if (n > per_address_ - it->second) {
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
