// The memory budget of request bodies: the budget and each key's share, and
// the part of it a key holds whatever the others hold.

#include "platform/http/body_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace unit_platform_http {

namespace body_budget_test {

using vd::http::detail_server::BodyBudget;

constexpr std::uint64_t kMiB = 1 << 20;

// Four callers each at their 32 MiB share of a 128 MiB budget would hold all
// of it: past an eighth each (16 MiB) they take more only while half of the
// budget stays free, so the other half is left for everyone else, where a
// user's second 9 MiB upload beside a first still fits. A caller alone still
// takes its whole share.
TEST(BodyBudget, AFewKeysAtTheirSharesLeaveHalfOfTheBudgetFree) {
  BodyBudget budget(128 * kMiB, 32 * kMiB, true);
  for (const char* caller : {"a", "b", "c", "d"}) EXPECT_TRUE(budget.take(caller, 16 * kMiB)) << caller;
  // Half of the budget held: none of them takes more, others do, the body
  // that crosses their eighth included, and no more past it.
  EXPECT_FALSE(budget.take("a", 1));
  EXPECT_TRUE(budget.take("e", 9 * kMiB));
  EXPECT_TRUE(budget.take("e", 9 * kMiB));
  EXPECT_FALSE(budget.take("e", 1));
  EXPECT_TRUE(budget.take("f", 16 * kMiB));
  EXPECT_FALSE(budget.take("f", 1));

  // Alone, a caller takes its whole share, and no more.
  BodyBudget alone(128 * kMiB, 32 * kMiB, true);
  EXPECT_TRUE(alone.take("a", 11 * kMiB));
  EXPECT_TRUE(alone.take("a", 11 * kMiB));
  EXPECT_TRUE(alone.take("a", 10 * kMiB));
  EXPECT_FALSE(alone.take("a", 1));
  // Once half of the budget is held, a caller's share is an eighth again.
  EXPECT_TRUE(alone.take("b", 32 * kMiB));
  EXPECT_TRUE(alone.take("c", 16 * kMiB));
  EXPECT_FALSE(alone.take("c", 1));
  alone.give("a", 32 * kMiB);
  EXPECT_TRUE(alone.take("c", 1));
}

// Without shares (0) a key may take the whole budget; a share at or below an
// eighth of the budget is held whatever the others hold.
TEST(BodyBudget, ASmallShareIsAlwaysHeldAndNoShareIsTheWholeBudget) {
  BodyBudget whole(8 * kMiB, 0, true);
  EXPECT_TRUE(whole.take("a", 8 * kMiB));
  EXPECT_FALSE(whole.take("b", 1));

  BodyBudget small(64 * kMiB, 8 * kMiB, true);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(small.take("k" + std::to_string(i), 8 * kMiB)) << i;
  EXPECT_FALSE(small.take("k8", 1));  // the budget
}

}  // namespace body_budget_test

}  // namespace unit_platform_http
