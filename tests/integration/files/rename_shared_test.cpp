/*
 * Runs the federation rename-shared command as a separate process, first with no stored federation
 * identity and then with one, and checks its exit status and output.
 */
#include "fixture.hpp"

namespace integration_files {

namespace files_test {
namespace {

TEST(RenameShared, NeedsThisServersFederationIdentity) {
  auto& env = Env::get();
  vd::testing::WorkDir dir;
  ASSERT_TRUE(env.db().exec("DELETE FROM federation_access_tokens"));
  auto refused = vd::testing::runVerdane(dir.path(), {"federation", "rename-shared"});
  EXPECT_EQ(refused.exit_status, 1);
  // Both streams are searched together, so the check does not depend on which one carries the
  // message.
  EXPECT_NE((refused.out + refused.err).find("no federation identity"), std::string::npos)
      << refused.out << refused.err;

  ASSERT_TRUE(
      seed(env.db(), "federation_access_tokens",
           {{"id", vd::utils::NewID()}, {"token", "rename-token"}, {"created_at", now()}, {"updated_at", now()}}));
  auto done = vd::testing::runVerdane(dir.path(), {"federation", "rename-shared"});
  EXPECT_EQ(done.exit_status, 0) << done.out << done.err;
  EXPECT_NE(done.err.find("shared federation name refreshed"), std::string::npos) << done.err;
}

}  // namespace
}  // namespace files_test

}  // namespace integration_files
