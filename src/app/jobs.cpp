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
void runJob(const std::function<std::optional<std::string>()>& job, vdlog::Logger& log, const char* failure) {
  if (!job) return;
  std::optional<std::string> err;
  try {
    err = job();
  } catch (const std::exception& e) {
    err = e.what();
  } catch (...) {
    err = "unknown exception";
  }
  if (err) log.Error(failure, *err);
}

// This process's turn at the night: a handle to hold while the jobs run, or
// none when another process has the night or the claim failed (logged).
std::optional<std::shared_ptr<void>> claimNight(const NightlyJobs& jobs, TimePoint night, vdlog::Logger& log) {
  if (!jobs.Claim) return std::shared_ptr<void>();
  std::expected<std::shared_ptr<void>, std::string> claimed = std::unexpected(std::string("unknown exception"));
  try {
    claimed = jobs.Claim(kNightlyJobs, night);
  } catch (const std::exception& e) {
    claimed = std::unexpected(std::string(e.what()));
  } catch (...) {
  }
  if (!claimed) {
    log.Error("Nightly jobs not claimed: %v", claimed.error());
    return std::nullopt;
  }
  if (!*claimed) {
    log.Info("Nightly jobs left to another server process");
    return std::nullopt;
  }
  return std::move(*claimed);
}

}  // namespace detail_jobs

TimePoint SystemJobClock::now() { return std::chrono::system_clock::now(); }

bool SystemJobClock::sleepUntil(TimePoint when, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  // cppcheck-suppress localMutex ; the wait needs a lock of its own, nothing else shares it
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

    // The night's jobs run in one process of those on the database, in
    // order, holding the turn until the last has ended.
    auto turn = detail_jobs::claimNight(jobs, next, log);
    if (!turn) continue;

    log.Info("Running scheduled token refresh job");
    detail_jobs::runJob(jobs.AutoRefreshKpdcToken, log, "Failed to refresh token: %v");

    log.Info("Starting scheduled KPDC car synchronization");
    detail_jobs::runJob(jobs.SyncAllCarsWithKPDCBulk, log, "KPDC car sync failed: %v");

    log.Info("Starting auto-close of old routes");
    detail_jobs::runJob(jobs.AutoCloseOldRoutes, log, "Auto-close routes failed: %v");
  }
}

}  // namespace vd::app
