#include "shared/vdlog/vdlog.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace unit_shared_vdlog {

// This binary never binds the free functions: they print the fallback record.
// The bound behaviour is tested in the sibling folder "bound", in a process
// of its own.

namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

struct TestError {
  std::string message;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("vdlog_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path logFile() const { return dir_ / "logs" / "verdane.log"; }
  fs::path dir_;
};

TEST(Fallback, RecordKeepsTheFormatAndListsTheArguments) {
  struct Row {
    std::string (*run)();
    const char* want;
  } rows[] = {
      {[] {
         CaptureStderr();
         vd::vdlog::Error("failed to add email server: %s", "x");
         return GetCapturedStderr();
       },
       R"({"level":"error","msg":"failed to add email server: %s","fields":["x"]})"
       "\n"},
      {[] {
         CaptureStderr();
         vd::vdlog::Info("request for server to shutdown");
         return GetCapturedStderr();
       },
       R"({"level":"info","msg":"request for server to shutdown"})"
       "\n"},
      // Arguments as JSON values: an error has no public fields, a duration
      // is its nanoseconds; texts are escaped for HTML.
      {[] {
         CaptureStderr();
         vd::vdlog::Warn("<%v> %d %v %v %t & %s", TestError{"boom"}, -5, std::chrono::milliseconds(1500), 2.5, true,
                         "<b>");
         return GetCapturedStderr();
       },
       R"({"level":"warn","msg":"\u003c%v\u003e %d %v %v %t \u0026 %s","fields":[{},-5,1500000000,2.5,true,"\u003cb\u003e"]})"
       "\n"},
      {[] {
         CaptureStderr();
         vd::vdlog::Info("ratio %v", std::nan(""));
         return GetCapturedStderr();
       },
       R"({"level":"error","msg":"failed to encode log message"})"
       "\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.run(), r.want);
}

TEST_F(LogFolder, WarnWritesTheFilledTextToFileAndConsole) {
  const vd::vdlog::Logger log = vd::vdlog::NewLogger(dir_);
  CaptureStdout();
  const int line = __LINE__ + 1;
  log.Warn("failed to reach database: %s. retrying in %d seconds", "app:***@tcp(127.0.0.1:3306)/vd", 10);
  const std::string console = GetCapturedStdout();
  const std::string caller = "vdlog/vdlog_test.cpp:" + std::to_string(line);
  const std::string msg = "failed to reach database: app:***@tcp(127.0.0.1:3306)/vd. retrying in 10 seconds";

  // level, ts, caller, msg in this order and nothing else.
  const std::string file = readFile(logFile());
  const std::regex json_line(
      R"re(^\{"level":"warn","ts":([0-9]+(\.[0-9]+)?),"caller":"([^"]*)","msg":"([^"]*)"\}\n$)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(file, m, json_line)) << file;
  const double ts = std::stod(m[1]);
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LT(std::fabs(now - ts), 60.0);
  EXPECT_EQ(m[3], caller);
  EXPECT_EQ(m[4], msg);

  const std::regex console_line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4})\t([^\t]*)\t([^\t]*)\t(.*)\n$)");
  ASSERT_TRUE(std::regex_match(console, m, console_line)) << console;
  EXPECT_EQ(m[2], "WARN");
  EXPECT_EQ(m[3], caller);
  EXPECT_EQ(m[4], msg);

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(logFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LogFolder, AppendsToAnExistingFileAndEscapesLikeJson) {
  fs::create_directories(dir_ / "logs");
  std::ofstream(logFile()) << "earlier line\n";
  const vd::vdlog::Logger log = vd::vdlog::NewLogger(dir_);
  CaptureStdout();
  log.Info("100% done");  // no arguments: the text is taken as it is
  log.Error("said \"%s\"\t<%s>\n", "ā\x01", "\xff");
  GetCapturedStdout();

  const auto got = lines(readFile(logFile()));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "earlier line");
  EXPECT_NE(got[1].find(R"("msg":"100% done"})"), std::string::npos) << got[1];
  EXPECT_EQ(got[2].rfind(R"({"level":"error",)", 0), 0u) << got[2];
  EXPECT_NE(got[2].find(R"("msg":"said \"ā\u0001\"\t<\ufffd>\n"})"), std::string::npos) << got[2];
}

TEST_F(LogFolder, UnopenableFileStillWritesTheConsoleLine) {
  std::ofstream(dir_ / "logs") << "a file where the folder should be";
  const vd::vdlog::Logger log = vd::vdlog::NewLogger(dir_);
  CaptureStdout();
  CaptureStderr();
  log.Error("Auto-close routes failed: %v", TestError{"deadlock"});
  const std::string err = GetCapturedStderr();
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("\tERROR\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\tAuto-close routes failed: deadlock\n"), std::string::npos) << out;
  EXPECT_NE(err.find(" write error: "), std::string::npos) << err;
}

TEST_F(LogFolder, ConcurrentEntriesStayWholeLines) {
  const vd::vdlog::Logger log = vd::vdlog::NewLogger(dir_);
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  const std::string pad(300, 'x');
  CaptureStdout();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) log.Info("thread %d entry %d %s", t, i, pad);
      });
    }
  }
  const auto console = lines(GetCapturedStdout());
  const auto file = lines(readFile(logFile()));
  ASSERT_EQ(file.size(), static_cast<std::size_t>(kThreads * kEach));
  ASSERT_EQ(console.size(), file.size());
  const std::regex whole(
      R"re(^\{"level":"info","ts":[0-9.]+,"caller":"[^"]+","msg":"thread \d+ entry \d+ x{300}"\}$)re");
  for (const auto& l : file) ASSERT_TRUE(std::regex_match(l, whole)) << l;
  for (const auto& l : console) ASSERT_TRUE(l.ends_with(pad)) << l;
}

TEST(Plain, LinesCarryTheLocalDateAndTime) {
  CaptureStderr();
  vd::vdlog::plain::Printf("Error getting working dir: %s\n", "gone");
  vd::vdlog::plain::Printf("failed to start server %s", "address in use");
  vd::vdlog::plain::Println("BackfillLogyardNames: failed for source", "src1", TestError{"no rows"});
  const auto got = lines(GetCapturedStderr());
  ASSERT_EQ(got.size(), 3u);
  const std::regex prefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$)");
  const char* want[] = {"Error getting working dir: gone", "failed to start server address in use",
                        "BackfillLogyardNames: failed for source src1 no rows"};
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[i], m, prefix)) << got[i];
    EXPECT_EQ(m[1], want[i]);
  }
}

// A thread's lines are dropped while a Muted lives on it (nested ones
// too), and only that thread's: another thread writes, and so does the
// thread once its Muted are gone.
TEST(Plain, MutedDropsTheLinesOfItsThreadOnly) {
  CaptureStderr();
  {
    vd::vdlog::plain::Muted outer;
    {
      vd::vdlog::plain::Muted inner;
      vd::vdlog::plain::Println("dropped", 1);
    }
    vd::vdlog::plain::Printf("dropped %d", 2);
    std::thread([] { vd::vdlog::plain::Println("another thread"); }).join();
    vd::vdlog::plain::Batch batch;
    vd::vdlog::plain::Println("dropped", 3);
  }
  vd::vdlog::plain::Println("after");
  const auto got = lines(GetCapturedStderr());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].ends_with(" another thread")) << got[0];
  EXPECT_TRUE(got[1].ends_with(" after")) << got[1];
}

// A thread's lines are kept while a Kept lives on it, past a Batch's block
// size and through a Batch inside it, and go out where another thread writes
// them; lines not taken go out when the Kept ends.
TEST(Plain, KeptLinesGoOutWhereTheyAreWritten) {
  CaptureStderr();
  std::string kept;
  std::thread([&] {
    vd::vdlog::plain::Kept keep;
    vd::vdlog::plain::Println("beside", 1);
    {
      vd::vdlog::plain::Batch batch;
      for (int i = 0; i < 1000; ++i) vd::vdlog::plain::Println("filler", std::string(100, 'x'));
    }
    vd::vdlog::plain::Println("beside", 2);
    kept = keep.take();
  }).join();
  vd::vdlog::plain::Println("first");
  vd::vdlog::plain::WriteKept(std::move(kept));
  {
    vd::vdlog::plain::Kept keep;
    vd::vdlog::plain::Println("not taken");
    vd::vdlog::plain::Println("last");
  }
  const auto got = lines(GetCapturedStderr());
  ASSERT_EQ(got.size(), 1005u);
  EXPECT_TRUE(got[0].ends_with(" first")) << got[0];
  EXPECT_TRUE(got[1].ends_with(" beside 1")) << got[1];
  EXPECT_TRUE(got[2].ends_with(" filler " + std::string(100, 'x'))) << got[2];
  EXPECT_TRUE(got[1002].ends_with(" beside 2")) << got[1002];
  EXPECT_TRUE(got[1003].ends_with(" not taken")) << got[1003];
  EXPECT_TRUE(got[1004].ends_with(" last")) << got[1004];
}

TEST(Plain, FatalfWritesAndEndsWithStatusOne) {
  EXPECT_EXIT(
      vd::vdlog::plain::Fatalf("cannot create %s: %v", "config/config.json", TestError{"read-only"}),
      ::testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} cannot create config/config[.]json: read-only\n$");
}

}  // namespace

}  // namespace unit_shared_vdlog
