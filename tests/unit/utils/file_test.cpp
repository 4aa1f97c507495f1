#include "utils/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace unit_utils {

namespace {

namespace fs = std::filesystem;

class FileExistsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(::testing::TempDir()) / ("file_exists_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    fs::permissions(base_, fs::perms(0755));
    std::ofstream(base_ / "present.txt") << "x";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(base_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(base_, ec);
  }
  fs::path base_;
};

TEST_F(FileExistsTest, OnlyAMissingPathIsFalse) {
  EXPECT_TRUE(vd::utils::FileExists((base_ / "present.txt").string()));
  EXPECT_TRUE(vd::utils::FileExists(base_.string()));
  EXPECT_FALSE(vd::utils::FileExists((base_ / "absent.txt").string()));
  EXPECT_FALSE(vd::utils::FileExists(""));
  // A symbolic link to nothing: the status of its target says "missing".
  fs::create_symlink(base_ / "nowhere", base_ / "dangling");
  EXPECT_FALSE(vd::utils::FileExists((base_ / "dangling").string()));
  // Asking below a regular file fails with "not a directory", which is not "missing".
  EXPECT_TRUE(vd::utils::FileExists((base_ / "present.txt" / "child").string()));
}

TEST_F(FileExistsTest, RefusedLookupCountsAsExisting) {
  const fs::path locked = base_ / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::none);
  const std::string inside = (locked / "whatever.json").string();
  if (::geteuid() != 0) {
    EXPECT_TRUE(vd::utils::FileExists(inside));
    return;
  }
  // Permission bits do not hold root back: ask from a child process that has
  // given up root for an unprivileged user.
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
        std::_Exit(vd::utils::FileExists(inside) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

TEST(IsValidName, RefusesEveryNameWithDotSlashOrADotElement) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"upload-12.pdf", true},
      {"Photo-1b4e28ba-2fa1-11d2-883f-0016d3cca427", true},
      {".hidden", true},
      {"a..b", true},
      {"a./b", false},
      {"../x", false},
      {"x/./y", false},
      {"x/../y", false},
      {"x/..", false},
      {"..", false},
      {".", false},
      {"x/.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vd::utils::IsValidName(c.name), c.valid) << c.name;
}

}  // namespace

}  // namespace unit_utils
