#pragma once

#include <gtest/gtest.h>

namespace vd::testing {

// Global environment of the integration binaries (see support/test_env.cpp).
::testing::Environment* makeDatabaseEnvironment();

}  // namespace vd::testing
