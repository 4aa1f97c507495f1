#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shared/vdlog/vdlog.hpp"

namespace unit_shared_vdlog_bound {

// Binding is once per process, so this runs in a binary of its own.

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GlobalLogger, BoundFreeFunctionsWriteThroughTheLoggerWithTheirCaller) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("vdlog_bound_" + std::to_string(::getpid()));
  const fs::path other = dir / "other";
  fs::remove_all(dir);
  fs::create_directories(other);

  vd::vdlog::InitGlobalLogger(vd::vdlog::NewLogger(dir));
  vd::vdlog::InitGlobalLogger(vd::vdlog::NewLogger(other));  // ignored: bound once

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int line = __LINE__ + 1;
  vd::vdlog::Warn("failed to reach database: %s. retrying in %d seconds", "vd@tcp(db:3306)/vd", 10);
  const std::string console = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::string caller = "bound/global_test.cpp:" + std::to_string(line);
  const std::string msg = "failed to reach database: vd@tcp(db:3306)/vd. retrying in 10 seconds";
  const std::string file = readFile(dir / "logs" / "verdane.log");
  EXPECT_EQ(file.rfind(R"({"level":"warn","ts":)", 0), 0u) << file;
  EXPECT_NE(file.find(R"(,"caller":")" + caller + R"(","msg":")" + msg + "\"}\n"), std::string::npos) << file;
  EXPECT_NE(console.find("\tWARN\t" + caller + "\t" + msg + "\n"), std::string::npos) << console;
  EXPECT_EQ(err, "");  // no fallback record once bound
  EXPECT_EQ(readFile(other / "logs" / "verdane.log"), "");

  fs::remove_all(dir);
}

}  // namespace

}  // namespace unit_shared_vdlog_bound
