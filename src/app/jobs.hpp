#pragma once

// The nightly job task: wakes at 01:30 local time and runs the jobs in order.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace vd::vdlog {
class Logger;
}

namespace vd::app {

using TimePoint = std::chrono::system_clock::time_point;

// Time source of the job loop; tests replace it to run a night without waiting.
class JobClock {
 public:
  virtual ~JobClock() = default;
  virtual TimePoint now() = 0;
  // Sleeps until `when`; returns false when the loop should stop instead.
  virtual bool sleepUntil(TimePoint when, std::stop_token stop) = 0;
};

class SystemJobClock final : public JobClock {
 public:
  TimePoint now() override;
  bool sleepUntil(TimePoint when, std::stop_token stop) override;
};

// The three jobs of the night; each answers an error text or nothing. Owners
// fill them in; an empty function only logs its start line.
struct NightlyJobs {
  std::function<std::optional<std::string>()> AutoRefreshKpdcToken;
  std::function<std::optional<std::string>()> SyncAllCarsWithKPDCBulk;
  std::function<std::optional<std::string>()> AutoCloseOldRoutes;
};

// Today's 01:30:00 in local time, or that moment plus 24 hours of elapsed time
// when it is not strictly after `now`.
TimePoint nextDailyRun(TimePoint now);

// Runs until `stop` is requested (or the clock refuses to sleep).
void runJobLoop(JobClock& clock, const NightlyJobs& jobs, vdlog::Logger& log, std::stop_token stop);

}  // namespace vd::app
