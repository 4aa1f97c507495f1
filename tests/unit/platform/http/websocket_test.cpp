// The origin rule of the websocket handshake.

#include <gtest/gtest.h>

#include "platform/http/request.hpp"
#include "platform/http/websocket.hpp"

namespace unit_platform_http {

namespace websocket_test {
using namespace vd;
using namespace vd::http;

TEST(SameOrigin, AcceptsOnlyAnOriginNamingTheRequestsHost) {
  struct Case {
    const char* origin;  // nullptr: no Origin header
    bool same;
  } cases[] = {
      {nullptr, true},
      {"http://app.example:8080", true},
      {"https://APP.Example:8080/page?x#y", true},  // scheme and path do not count; case is folded
      {"http://user@app.example:8080", true},
      {"http://app.example", false},  // the port is part of the host
      {"http://evil.example", false},
      {"http://app.example:8080@evil.example", false},
      {"app.example:8080", false},  // no scheme
      {"", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    auto r = Request::make("GET", "/api/notifications/ws/notifications");
    ASSERT_TRUE(r);
    r->headers().set("Host", "app.example:8080");
    if (c.origin) r->headers().set("Origin", c.origin);
    EXPECT_EQ(sameOrigin(*r), c.same) << (c.origin ? c.origin : "(none)");
  }
}

}  // namespace websocket_test

}  // namespace unit_platform_http
