#include "platform/failure/failure.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace unit_platform_failure {

namespace {

using vd::failure::Kind;

// A failure reaches the scope of the request it was met for, from a nested
// scope and from a thread that joined it, and nothing outlives the scope.
TEST(FailureScope, CollectsTheGravestFailureOfItsRequest) {
  vd::failure::record(Kind::failed);  // outside any scope: goes nowhere
  EXPECT_EQ(vd::failure::current(), Kind::none);
  {
    vd::failure::Scope request;
    vd::failure::record(Kind::none);
    EXPECT_EQ(request.worst(), Kind::none);
    {
      vd::failure::Scope inner;
      vd::failure::record(Kind::busy);
      EXPECT_EQ(vd::failure::current(), Kind::busy);
    }
    EXPECT_EQ(request.worst(), Kind::busy);

    vd::failure::Scope* scope = vd::failure::currentScope();
    std::thread([scope] {
      EXPECT_EQ(vd::failure::current(), Kind::none);  // a thread starts outside every scope
      vd::failure::Join join(scope);
      vd::failure::record(Kind::failed);
    }).join();
    EXPECT_EQ(vd::failure::current(), Kind::failed);
    vd::failure::record(Kind::busy);  // a failure stays the gravest
    EXPECT_EQ(request.worst(), Kind::failed);
  }
  EXPECT_EQ(vd::failure::current(), Kind::none);
}

}  // namespace

}  // namespace unit_platform_failure
