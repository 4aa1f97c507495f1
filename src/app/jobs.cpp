#include "app/jobs.hpp"

#include <condition_variable>
#include <ctime>
#include <mutex>

#include "platform/text/time.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

TimePoint SystemJobClock::now() { return std::chrono::system_clock::now(); }

bool SystemJobClock::sleepUntil(TimePoint when, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_until(lock, stop, when, [] { return false; });
  return !stop.stop_requested();
}

TimePoint nextDailyRun(TimePoint now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = 1;
  local.tm_min = 30;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  TimePoint next = std::chrono::system_clock::from_time_t(std::mktime(&local));
  if (!(next > now)) next += std::chrono::hours(24);
  return next;
}

void runJobLoop(JobClock& clock, const NightlyJobs& jobs, vdlog::Logger& log, std::stop_token stop) {
  while (!stop.stop_requested()) {
    TimePoint now = clock.now();
    TimePoint next = nextDailyRun(now);
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
    log.Info("Scheduled job: Next run at %v (in %v)", text::FormatDateTime(next), text::Duration{wait.count()});
    if (!clock.sleepUntil(next, stop)) return;

    log.Info("Running scheduled token refresh job");
    if (jobs.AutoRefreshKpdcToken)
      if (auto err = jobs.AutoRefreshKpdcToken()) log.Error("Failed to refresh token: %v", *err);

    log.Info("Starting scheduled KPDC car synchronization");
    if (jobs.SyncAllCarsWithKPDCBulk)
      if (auto err = jobs.SyncAllCarsWithKPDCBulk()) log.Error("KPDC car sync failed: %v", *err);

    log.Info("Starting auto-close of old routes");
    if (jobs.AutoCloseOldRoutes)
      if (auto err = jobs.AutoCloseOldRoutes()) log.Error("Auto-close routes failed: %v", *err);
  }
}

}  // namespace vd::app
