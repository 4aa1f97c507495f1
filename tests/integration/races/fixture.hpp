#pragma once

// The same request sent many times at once, as a double click, two browser
// tabs or a retrying proxy send it: handlers called in-process from threads
// released together, and what the database holds afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/handlers.hpp"

namespace integration_races {

namespace races_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::API;

// Calls `request(i)` for i in 0..n-1, all threads released at once; the
// replies in the order of i.
inline std::vector<Reply> parallel(int n, const std::function<Reply(int)>& request) {
  std::vector<Reply> replies(static_cast<std::size_t>(n));
  std::latch start(n);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      replies[static_cast<std::size_t>(i)] = request(i);
    });
  }
  for (std::thread& t : threads) t.join();
  return replies;
}

// How many replies came with each "status body".
inline std::map<std::string, int> tally(const std::vector<Reply>& replies) {
  std::map<std::string, int> out;
  for (const Reply& r : replies) ++out[std::to_string(r.status) + " " + (r.status == 200 ? "" : r.body)];
  return out;
}

}  // namespace races_test

}  // namespace integration_races
