/*
 * Tests the nightly schedule: the choice of the next run in local time, and the loop that waits
 * for it, runs the jobs and logs each step. A fake clock jumps to each requested moment and ends
 * the loop after a set number of sleeps, so nothing really waits. The outcome is read from what
 * the jobs recorded and from the log file. Local times follow the zone of the process, so a test
 * sets its zone before it builds a time.
 */
#include "app/jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/text/time.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace unit_app {

namespace fs = std::filesystem;
using vd::app::TimePoint;

namespace {

TimePoint localTime(int y, int mon, int d, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // A negative value lets mktime decide whether summer time applies. With 0, a June time in Riga
  // would be read as winter time, and 01:30 would come out as 02:30 on the clock.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Changes TZ for the whole process, not just for one test, and puts the former value back when the
// scope ends. Declare it before any call of localTime; tzset makes the C library take up the new
// value.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (old_.empty()) ::unsetenv("TZ");
    else ::setenv("TZ", old_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string old_;
};

class FakeClock : public vd::app::JobClock {
 public:
  explicit FakeClock(TimePoint start, int sleeps) : now_(start), sleeps_left_(sleeps) {}
  TimePoint now() override { return now_; }
  bool sleepUntil(TimePoint when, std::stop_token) override {
    // The count is tested before it is lowered: with 1, the first call sleeps and the second
    // returns false, which ends the loop. The loop must not ask again after that, as the count is
    // then negative and sleeps would succeed.
    if (sleeps_left_-- == 0) return false;
    now_ = when;
    return true;
  }

 private:
  TimePoint now_;
  int sleeps_left_;
};

std::vector<std::string> logMessages(const fs::path& dir) {
  std::ifstream in(dir / "logs" / "verdane.log");
  std::vector<std::string> msgs;
  std::string line;
  while (std::getline(in, line)) {
    // Relies on msg being the last field of the line: 7 skips its key and opening quote, and the
    // final 2 drops the closing quote and brace. The level is cut to four letters, so an error
    // reads "erro".
    auto pos = line.find("\"msg\":\"");
    auto level = line.substr(line.find("\"level\":\"") + 9, 4);
    msgs.push_back(level + " " + line.substr(pos + 7, line.size() - pos - 7 - 2));
  }
  return msgs;
}

}  // namespace

// Exactly 01:30:00 already counts as past. The loop wakes at that very moment, and would otherwise
// plan the same night again.
TEST(DailyJobs, NextRunIsTodayAtHalfPastOneOrTomorrow) {
  ZoneGuard zone("Europe/Riga");
  struct Case {
    TimePoint now;
    TimePoint want;
  } cases[] = {
      {localTime(2026, 6, 10, 1, 29, 59), localTime(2026, 6, 10, 1, 30, 0)},
      {localTime(2026, 6, 10, 1, 30, 0), localTime(2026, 6, 11, 1, 30, 0)},
      {localTime(2026, 6, 10, 1, 45, 0), localTime(2026, 6, 11, 1, 30, 0)},
      {localTime(2026, 6, 10, 0, 0, 0), localTime(2026, 6, 10, 1, 30, 0)},
      // Clocks went forward at 03:00 on 29 March: 24 hours of elapsed time
      // after 01:30 lands at 02:30 the next day.
      {localTime(2026, 3, 29, 1, 30, 0), localTime(2026, 3, 30, 2, 30, 0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vd::text::FormatDateTime(vd::app::nextDailyRun(c.now)), vd::text::FormatDateTime(c.want))
        << vd::text::FormatDateTime(c.now);
}

TEST(DailyJobs, LoopRunsTheJobsInOrderAndPlansTheNextNight) {
  ZoneGuard zone("UTC");
  fs::path dir = fs::temp_directory_path() / ("jobs-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto logger = vd::vdlog::NewLogger(dir);

  std::vector<std::string> ran;
  vd::app::NightlyJobs jobs;
  // A returned text means failure and nullopt success; the failure is logged and the routes job
  // still runs.
  jobs.AutoRefreshKpdcToken = [&]() -> std::optional<std::string> {
    ran.push_back("token");
    return "token service unreachable";
  };
  jobs.AutoCloseOldRoutes = [&]() -> std::optional<std::string> {
    ran.push_back("routes");
    return std::nullopt;
  };
  // The car sync is left empty: only its start line is written.

  FakeClock clock(localTime(2026, 6, 10, 1, 29, 58), 1);
  std::stop_source stop;
  vd::app::runJobLoop(clock, jobs, logger, stop.get_token());

  EXPECT_EQ(ran, (std::vector<std::string>{"token", "routes"}));
  // One allowed sleep gives one night. The next run is logged before the loop tries to sleep, so
  // the plan for the second night appears although that night never comes.
  EXPECT_EQ(logMessages(dir), (std::vector<std::string>{
                                  "info Scheduled job: Next run at 2026-06-10 01:30:00 (in 2s)",
                                  "info Running scheduled token refresh job",
                                  "erro Failed to refresh token: token service unreachable",
                                  "info Starting scheduled KPDC car synchronization",
                                  "info Starting auto-close of old routes",
                                  "info Scheduled job: Next run at 2026-06-11 01:30:00 (in 24h0m0s)",
                              }));
  fs::remove_all(dir);
}

TEST(DailyJobs, AJobThatThrowsFailsAloneAndTheNightsGoOn) {
  ZoneGuard zone("UTC");
  fs::path dir = fs::temp_directory_path() / ("jobs-throw-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto logger = vd::vdlog::NewLogger(dir);

  int routes_runs = 0;
  vd::app::NightlyJobs jobs;
  jobs.AutoRefreshKpdcToken = []() -> std::optional<std::string> { throw std::runtime_error("token store gone"); };
  // Not a std::exception, so there is no message to take over and the log says "unknown
  // exception".
  jobs.SyncAllCarsWithKPDCBulk = []() -> std::optional<std::string> { throw 42; };
  jobs.AutoCloseOldRoutes = [&]() -> std::optional<std::string> {
    ++routes_runs;
    return std::nullopt;
  };

  FakeClock clock(localTime(2026, 6, 10, 1, 29, 58), 2);
  std::stop_source stop;
  vd::app::runJobLoop(clock, jobs, logger, stop.get_token());

  // Two sleeps make two nights. The routes job comes after both throwing jobs, so a count of 2
  // shows that neither ended its night or the loop.
  EXPECT_EQ(routes_runs, 2);
  auto msgs = logMessages(dir);
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "erro Failed to refresh token: token store gone"), 2);
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "erro KPDC car sync failed: unknown exception"), 2);
  fs::remove_all(dir);
}

}  // namespace unit_app
