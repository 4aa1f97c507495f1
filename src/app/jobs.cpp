#include "app/jobs.hpp"

#include <condition_variable>
#include <ctime>
#include <mutex>

#include "platform/text/time.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

namespace detail_jobs {

// One job of the night behind a barrier: an exception is the job's failure,
// logged like an error it answered; the night goes on with the next job.
// With a claim, the job runs only on this process's turn and holds the turn
// until it ends.
void runJob(const NightlyJobs& jobs, const std::function<std::optional<std::string>()>& job, std::string_view name,
            TimePoint night, vdlog::Logger& log, const char* failure) {
  if (!job) return;
  std::optional<std::string> err;
  try {
    std::shared_ptr<void> turn;
    if (jobs.Claim) {
      auto claimed = jobs.Claim(name, night);
      if (!claimed) {
        log.Error("Nightly job %v not claimed: %v", name, claimed.error());
        return;
      }
      if (!*claimed) {
        log.Info("Nightly job %v left to another server process", name);
        return;
      }
      turn = std::move(*claimed);
    }
    err = job();
  } catch (const std::exception& e) {
    err = e.what();
  } catch (...) {
    err = "unknown exception";
  }
  if (err) log.Error(failure, *err);
}

}  // namespace detail_jobs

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
    detail_jobs::runJob(jobs, jobs.AutoRefreshKpdcToken, "AutoRefreshKpdcToken", next, log,
                        "Failed to refresh token: %v");

    log.Info("Starting scheduled KPDC car synchronization");
    detail_jobs::runJob(jobs, jobs.SyncAllCarsWithKPDCBulk, "SyncAllCarsWithKPDCBulk", next, log,
                        "KPDC car sync failed: %v");

    log.Info("Starting auto-close of old routes");
    detail_jobs::runJob(jobs, jobs.AutoCloseOldRoutes, "AutoCloseOldRoutes", next, log, "Auto-close routes failed: %v");
  }
}

}  // namespace vd::app
