#include "platform/http/address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace unit_platform_http {

namespace {

TEST(Address, HostsAndShares) {
  struct Case {
    std::string remote, host, share;
  } cases[] = {
      {"192.0.2.7:5000", "192.0.2.7", "192.0.2.7"},
      {"[2001:db8:1:2:3:4:5:6]:443", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"},
      {"[2001:db8:1:2::ffff]:1", "2001:db8:1:2::ffff", "2001:db8:1:2::"},
      {"2001:db8:1:3::1", "2001:db8:1:3::1", "2001:db8:1:3::"},
      {"[::1]:8080", "::1", "::"},
      {"unknown", "unknown", "unknown"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vd::http::hostOf(c.remote), c.host) << c.remote;
    EXPECT_EQ(vd::http::addressShare(c.remote), c.share) << c.remote;
  }
}

}  // namespace

}  // namespace unit_platform_http
