#pragma once

// Calls per client address and minute, for an open route that anyone may
// call: a client address past its share of its minute is refused until that
// minute ends. An address's minute begins with its first call after its last
// minute ended. IPv6 addresses count by their /64 network, which one client
// commonly holds whole.
//
// At most kMaxAddresses addresses are counted at once, so that a flood of
// addresses cannot grow the count without bound; an address is never refused
// for being new. When the count is full, the address whose minute began
// longest ago gives way (one whose minute has ended first, as it counts for
// nothing): its minute would end the soonest, so forgetting it lets through
// the fewest calls. Each call costs one look-up and a move in a list.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vd::utils {

class CallsPerMinute {
 public:
  using Clock = std::chrono::steady_clock;

  // Addresses counted at once at most.
  static constexpr std::size_t kMaxAddresses = 65536;

  // Counts one call from `remote` ("ip:port" or "[ipv6]:port") at `now`;
  // false (and not counted) when that address made `limit` calls in its
  // minute already (a limit below 1 counts as 1).
  bool admit(std::string_view remote, std::int64_t limit, Clock::time_point now = Clock::now());

  // Addresses counted now (tests).
  std::size_t addresses();

 private:
  struct Count {
    std::int64_t calls = 0;
    Clock::time_point began{};
    std::list<const std::string*>::iterator where;  // in by_start_
  };

  std::mutex mu_;
  std::unordered_map<std::string, Count> counts_;
  // The addresses counted, the one whose minute began longest ago first.
  std::list<const std::string*> by_start_;
};

}  // namespace vd::utils
