#pragma once

// A job clock that lets the nightly job loop run exactly one night: the
// first sleep jumps to the planned moment, the second ends the loop. Each
// clock starts a day after the one made before it, so every clock's night is
// a new night that no earlier run of the jobs has claimed; clocks made from
// one `start` share their night (two processes waking for the same night).
//
//   vd::testing::OneNight clock;
//   vd::testing::runNightlyJobs(app, clock);  // support/app.hpp

#include <atomic>
#include <chrono>
#include <stop_token>

#include "app/jobs.hpp"

namespace vd::testing {

class OneNight : public vd::app::JobClock {
 public:
  OneNight() : now_(nextStart()) {}
  explicit OneNight(vd::app::TimePoint start) : now_(start) {}

  // The start of the next clock made without one.
  static vd::app::TimePoint nextStart() {
    static std::atomic<int> made{0};
    return std::chrono::system_clock::now() + std::chrono::hours(24) * made.fetch_add(1);
  }

  vd::app::TimePoint now() override { return now_; }
  bool sleepUntil(vd::app::TimePoint when, std::stop_token) override {
    if (slept_) return false;
    slept_ = true;
    now_ = when;
    return true;
  }

 private:
  vd::app::TimePoint now_;
  bool slept_ = false;
};

}  // namespace vd::testing
