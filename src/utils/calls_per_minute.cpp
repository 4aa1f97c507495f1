#include "utils/calls_per_minute.hpp"

#include <algorithm>

#include "platform/http/address.hpp"

namespace vd::utils {

bool CallsPerMinute::admit(std::string_view remote, std::int64_t limit, Clock::time_point now) {
  constexpr auto kMinute = std::chrono::minutes(1);
  const std::string key = http::addressShare(remote);
  std::lock_guard lock(mu_);
  // Minutes that have ended count for nothing: forget them (those of the
  // addresses that called long ago first).
  while (!by_start_.empty() && now - counts_.find(*by_start_.front())->second.began >= kMinute) {
    counts_.erase(counts_.find(*by_start_.front()));
    by_start_.pop_front();
  }
  auto it = counts_.find(key);
  if (it == counts_.end()) {
    if (counts_.size() >= kMaxAddresses) {
      counts_.erase(counts_.find(*by_start_.front()));
      by_start_.pop_front();
    }
    it = counts_.emplace(key, Count{}).first;
    it->second.began = now;
    it->second.where = by_start_.insert(by_start_.end(), &it->first);
  } else if (now - it->second.began >= kMinute) {
    // Its minute ended (the list's order may lag the clock by the time
    // between reading it and taking the lock): a new one begins.
    it->second = Count{0, now, it->second.where};
    by_start_.splice(by_start_.end(), by_start_, it->second.where);
  }
  Count& count = it->second;
  if (count.calls >= std::max<std::int64_t>(limit, 1)) return false;
  ++count.calls;
  return true;
}

std::size_t CallsPerMinute::addresses() {
  std::lock_guard lock(mu_);
  return counts_.size();
}

}  // namespace vd::utils
