#include "support/test_env.hpp"

namespace vd::testing {

::testing::Environment* makeDatabaseEnvironment() { return new ::testing::Environment(); }

}  // namespace vd::testing
