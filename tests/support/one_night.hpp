#pragma once

// A job clock that lets the nightly job loop run exactly one night: the
// first sleep jumps to the planned moment, the second ends the loop.
//
//   vd::testing::OneNight clock;
//   vd::app::runJobLoop(clock, app.Jobs, app.Logger, std::stop_token());

#include <chrono>
#include <stop_token>

#include "app/jobs.hpp"

namespace vd::testing {

class OneNight : public vd::app::JobClock {
 public:
  vd::app::TimePoint now() override { return now_; }
  bool sleepUntil(vd::app::TimePoint when, std::stop_token) override {
    if (slept_) return false;
    slept_ = true;
    now_ = when;
    return true;
  }

 private:
  vd::app::TimePoint now_ = std::chrono::system_clock::now();
  bool slept_ = false;
};

}  // namespace vd::testing
