#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/test_env.hpp"

// Main of the test binary, which holds the tests of every folder. ctest runs it
// once per folder (--folder=integration/auth): only the tests defined in that
// folder run, in a process of their own, and an integration folder works in a
// fresh database created before its first test and dropped after its last.
// A --gtest_filter given as well narrows the folder's tests further.

namespace vd::testing::detail_main {

// ".../tests/integration/auth/x_test.cpp" -> "integration/auth"; "" outside
// the test folders.
std::string folderOf(std::string_view file) {
  std::size_t at = std::string_view::npos;
  for (std::string_view layer : {"tests/unit/", "tests/integration/"}) {
    const auto p = file.rfind(layer);
    if (p != std::string_view::npos && (at == std::string_view::npos || p > at)) at = p;
  }
  if (at == std::string_view::npos) return "";
  file.remove_prefix(at + 6);
  return std::string(file.substr(0, file.rfind('/')));
}

}  // namespace vd::testing::detail_main

int main(int argc, char** argv) {
  using vd::testing::detail_main::folderOf;
  // Every server of the tests, in-process or started from here, refuses a
  // write that stamps rows peers pull by cursor outside a publishing write.
  ::setenv("VD_TEST_STRICT_PUBLISHING", "1", 0);
  ::testing::InitGoogleTest(&argc, argv);
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--folder=")) {
      folder = arg.substr(9);
    } else {
      std::fprintf(stderr, "unknown argument %s (usage: %s [--folder=unit/<x>|integration/<x>] [gtest flags])\n",
                   argv[i], argv[0]);
      return 2;
    }
  }

  if (!folder.empty()) {
    // Keep the user's filter and exclude every test of another folder.
    std::string others;
    int own = 0;
    const auto& all = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < all.total_test_suite_count(); ++s) {
      const auto& suite = *all.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const auto& info = *suite.GetTestInfo(t);
        if (folderOf(info.file()) == folder) {
          ++own;
        } else {
          others += others.empty() ? "" : ":";
          others += std::string(info.test_suite_name()) + "." + info.name();
        }
      }
    }
    if (own == 0) {
      std::fprintf(stderr, "no tests in folder %s\n", folder.c_str());
      return 2;
    }
    if (!others.empty()) {
      std::string filter = GTEST_FLAG_GET(filter);
      filter += (filter.find('-') == std::string::npos ? "-" : ":") + others;
      GTEST_FLAG_SET(filter, filter);
    }
  }
  if (!folder.starts_with("unit/")) ::testing::AddGlobalTestEnvironment(vd::testing::makeDatabaseEnvironment());
  return RUN_ALL_TESTS();
}
