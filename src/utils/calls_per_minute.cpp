#include "utils/calls_per_minute.hpp"

#include <algorithm>

#include "platform/http/address.hpp"

namespace vd::utils {

bool CallsPerMinute::admit(std::string_view remote, std::int64_t limit, Clock::time_point now) {
  const std::string key = http::addressShare(remote);
  std::lock_guard lock(mu_);
  if (now - window_start_ >= std::chrono::minutes(1)) {
    window_start_ = now;
    counts_.clear();
  }
  auto it = counts_.find(key);
  if (it == counts_.end()) {
    if (counts_.size() >= kMaxAddresses) return false;
    it = counts_.emplace(key, 0).first;
  }
  if (it->second >= std::max<std::int64_t>(limit, 1)) return false;
  ++it->second;
  return true;
}

}  // namespace vd::utils
