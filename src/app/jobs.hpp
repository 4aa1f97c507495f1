#pragma once

// The nightly job task: wakes at 01:30 local time and runs the jobs in order.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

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

// The name under which the night's jobs are claimed.
inline constexpr std::string_view kNightlyJobs = "nightly_jobs";

// This process's turn at the night planned at `night` for the jobs named
// `jobs`: a handle held while they run, a null handle when another process
// has that night, or an error text (the night is then left out too).
using NightlyClaim =
    std::function<std::expected<std::shared_ptr<void>, std::string>(std::string_view jobs, TimePoint night)>;

// The three jobs of the night; each answers an error text or nothing. Owners
// fill them in; an empty function only logs its start line. Without `Claim`
// every night runs; with it, a night runs only when its claim gives a handle,
// so that of several server processes on one database one runs each night.
struct NightlyJobs {
  std::function<std::optional<std::string>()> AutoRefreshKpdcToken;
  std::function<std::optional<std::string>()> SyncAllCarsWithKPDCBulk;
  std::function<std::optional<std::string>()> AutoCloseOldRoutes;
  NightlyClaim Claim;
};

// Today's 01:30:00 in local time, or that moment plus 24 hours of elapsed time
// when it is not strictly after `now`.
TimePoint nextDailyRun(TimePoint now);

// Runs until `stop` is requested (or the clock refuses to sleep).
void runJobLoop(JobClock& clock, const NightlyJobs& jobs, vdlog::Logger& log, std::stop_token stop);

}  // namespace vd::app
