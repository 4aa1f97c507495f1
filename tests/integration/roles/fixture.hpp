#pragma once

// The role and employee handlers called in-process on one API object over
// this binary's database and the test Redis (support/handlers.hpp).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/roles.hpp"
#include "app/roles.hpp"
#include "support/handlers.hpp"

namespace integration_roles {

namespace roles_test {

using namespace vd;
using namespace vd::testing::handlers;

// The role ids of the user's live assignments, sorted.
inline std::vector<std::string> assignedRoles(const std::string& user_id) {
  auto ids = db().query<std::string>(
      "SELECT role_id FROM user_roles WHERE user_id = ? AND deleted_at = 0 ORDER BY role_id", user_id);
  EXPECT_TRUE(ids) << ids.error().message;
  return ids ? *ids : std::vector<std::string>{};
}

}  // namespace roles_test

}  // namespace integration_roles
