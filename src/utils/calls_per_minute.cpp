#include "utils/calls_per_minute.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace vd::utils {

std::string CallsPerMinute::addressKey(std::string_view remote) {
  std::string host(remote);
  if (remote.starts_with('[')) {
    auto close = remote.find(']');
    host = std::string(remote.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else if (auto colon = remote.rfind(':'); colon != std::string_view::npos && remote.find(':') == colon) {
    host = std::string(remote.substr(0, colon));
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    std::memset(v6.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN] = {0};
    if (inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr) return text;
  }
  return host;
}

bool CallsPerMinute::admit(std::string_view remote, std::int64_t limit, Clock::time_point now) {
  const std::string key = addressKey(remote);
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
