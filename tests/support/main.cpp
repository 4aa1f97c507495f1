#include <gtest/gtest.h>

#include "support/test_env.hpp"

// Main of the integration test binaries: one fresh database per binary,
// created before the first test and dropped after the last.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(vd::testing::makeDatabaseEnvironment());
  return RUN_ALL_TESTS();
}
