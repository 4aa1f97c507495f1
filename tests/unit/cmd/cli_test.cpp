/*
 * Runs the program through runVerdane and checks its exit status, its output streams and the files
 * it leaves behind. Each test makes its own EmptyDir and passes that path to the run, then seeds
 * or reads files by paths relative to it. The tests share nothing but the counter that numbers the
 * directories, so their order does not matter. Failures are expected as exit status 1 with the
 * message on the error stream.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/workdir.hpp"

namespace unit_cmd {

namespace fs = std::filesystem;
using vd::testing::runVerdane;

namespace {

struct EmptyDir {
  fs::path path;
  EmptyDir() {
    // The process id keeps test processes running side by side apart, and the counter keeps
    // directories within one process apart. Ids are reused, so leftovers under the same name are
    // removed before the directory is created.
    path = fs::temp_directory_path() / ("cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~EmptyDir() { fs::remove_all(path); }
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& rel, const std::string& text) const {
    // An output stream does not create missing folders, so writing "config/config.json" into an
    // empty directory needs "config" made first.
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << text;
  }
};

}  // namespace

TEST(Cli, RootPrintsHelpAndUnknownCommandFails) {
  EmptyDir dir;
  auto help = runVerdane(dir.path, {});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("Available Commands:"), std::string::npos);
  // Commands are listed alphabetically.
  EXPECT_LT(help.out.find("  config"), help.out.find("  federation"));
  EXPECT_LT(help.out.find("  user"), help.out.find("  version"));

  auto bogus = runVerdane(dir.path, {"bogus"});
  EXPECT_EQ(bogus.exit_status, 1);
  EXPECT_TRUE(bogus.err.starts_with("Error: unknown command \"bogus\" for \"verdane\"")) << bogus.err;
}

TEST(Cli, VersionPrintsOnlyTheBuildNumber) {
  EmptyDir dir;
  auto r = runVerdane(dir.path, {"version"});
  EXPECT_EQ(r.exit_status, 0);
  // regex_match has to cover the whole output: one run without blanks, then one newline. A label
  // before the number or a second line would fail.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("[^\\s]+\n"))) << r.out;
  EXPECT_FALSE(fs::exists(dir.path / "config")) << "version must not touch the configuration";
}

TEST(Cli, FlagErrorsFailWithUsage) {
  EmptyDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"federation", "add", "--server", "http://p"}, "Error: required flag(s) \"token\" not set"},
      {{"federation", "add", "--server", "http://p", "--token"}, "Error: flag needs an argument: --token"},
      {{"config", "--nosuch"}, "Error: unknown flag: --nosuch"},
      {{"user", "create", "--username", "u"},
       "Error: required flag(s) \"email\", \"firstname\", \"lastname\", \"password\", \"role\" not set"},
  };
  for (const auto& c : cases) {
    auto r = runVerdane(dir.path, c.args);
    EXPECT_EQ(r.exit_status, 1) << c.first_line;
    // Only the first line is compared, because the usage text follows it on the same stream.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_NE(r.err.find("Usage:"), std::string::npos);
  }
}

TEST(Cli, ConfigWritesCompleteFileOwnerOnlyAndIsStable) {
  EmptyDir dir;
  auto r = runVerdane(dir.path, {"config"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "config/config.json").c_str(), &st), 0);
  // st_mode also carries the file type, so the mask leaves just the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::string first = dir.read("config/config.json");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), '}');
  EXPECT_NE(first.find("\"SessionLengthInDays\": \"30\""), std::string::npos);
  EXPECT_NE(first.find("\"PasswordMinLength\": 8"), std::string::npos);
  EXPECT_NE(first.find("\"header\": \"Verdane\""), std::string::npos);

  // The second run starts from the file the first one wrote and must reproduce it byte for byte.
  ASSERT_EQ(runVerdane(dir.path, {"config"}).exit_status, 0);
  EXPECT_EQ(dir.read("config/config.json"), first);
}

TEST(Cli, ConfigThatDoesNotDecodeIsLeftAloneAndFails) {
  EmptyDir dir;
  dir.write("config/config.json", "{");
  auto r = runVerdane(dir.path, {"config"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(dir.read("config/config.json"), "{");
}

}  // namespace unit_cmd
