/*
 * Captures what the logger writes to standard error and matches it whole: time, coloured level,
 * calling file and line, then the message, parted by tabs.
 */
#include "interfaces/logger/logger.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace unit_interfaces_logger {

namespace {

// An error type of the test's own: the logger takes its text from the message member.
struct MigrateError {
  std::string message;
};

TEST(MigrationLogger, ColouredConsoleLinesOnStandardError) {
  const auto log = vd::interfaces::logger::NewLogger();
  ::testing::internal::CaptureStderr();
  // Must stay directly above the Info call, with the first Error call right after it, since the
  // expected line numbers are counted from here.
  const int line = __LINE__ + 1;
  log.Info("%s", "database version updated");
  log.Error(MigrateError{"Dirty database version 3. Fix and force version."});
  log.Error(MigrateError{""});  // no error: nothing written
  log.Error("");
  const std::string got = ::testing::internal::GetCapturedStderr();

  const std::string caller = "logger/logger_test.cpp:";
  // The whole output has to match, so a line written for either empty error would fail the test.
  const std::regex want(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4})\t\x1b\[34mINFO\x1b\[0m\t)" + caller +
                        std::to_string(line) + R"(\tdatabase version updated\n)" +
                        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4})\t\x1b\[31mERROR\x1b\[0m\t)" + caller +
                        std::to_string(line + 1) + R"(\tDirty database version 3\. Fix and force version\.\n$)");
  EXPECT_TRUE(std::regex_match(got, want)) << got;
}

}  // namespace

}  // namespace unit_interfaces_logger
