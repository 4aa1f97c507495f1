// Whose share of the password hashing a hash counts under.

#include <gtest/gtest.h>

#include <string>

#include "app/auth.hpp"

namespace unit_app_auth {

using vd::app::HashingKey;

TEST(HashingKey, AnAddressCountsByItselfAnIpv6AddressByItsNetworkAndAUserApart) {
  struct Case {
    HashingKey a, b;
    bool same;
  } cases[] = {
      {HashingKey::Address("127.0.0.2:40000"), HashingKey::Address("127.0.0.2:40001"), true},
      {HashingKey::Address("127.0.0.2:40000"), HashingKey::Address("127.0.0.3:40000"), false},
      {HashingKey::Address("[2001:db8:1:2::5]:443"), HashingKey::Address("[2001:db8:1:2:ffff::9]:80"), true},
      {HashingKey::Address("[2001:db8:1:2::5]:443"), HashingKey::Address("[2001:db8:1:3::5]:443"), false},
      // A user's hashes never share an address's, whatever the user's id reads.
      {HashingKey::User("127.0.0.2"), HashingKey::Address("127.0.0.2:40000"), false},
      {HashingKey::User("u1"), HashingKey::User("u1"), true},
      {HashingKey::User("u1"), HashingKey::User("u2"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.text() == c.b.text(), c.same) << c.a.text() << " / " << c.b.text();
  }
}

}  // namespace unit_app_auth
