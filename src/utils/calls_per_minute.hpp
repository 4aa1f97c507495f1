#pragma once

// Calls per client address and minute, for an open route that anyone may
// call: a client address past its share of the minute is refused until the
// next minute begins. IPv6 addresses count by their /64 network, which one
// client commonly holds whole.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vd::utils {

class CallsPerMinute {
 public:
  using Clock = std::chrono::steady_clock;

  // Addresses counted in one minute at most: past them a new address is
  // refused too, so that a flood of addresses cannot grow the count without bound.
  static constexpr std::size_t kMaxAddresses = 65536;

  // Counts one call from `remote` ("ip:port" or "[ipv6]:port") at `now`;
  // false (and not counted) when that address made `limit` calls this
  // minute already (a limit below 1 counts as 1).
  bool admit(std::string_view remote, std::int64_t limit, Clock::time_point now = Clock::now());

 private:
  std::mutex mu_;
  Clock::time_point window_start_{};
  std::unordered_map<std::string, std::int64_t> counts_;
};

}  // namespace vd::utils
