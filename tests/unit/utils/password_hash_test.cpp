/*
 * Checks hashing and verifying of passwords with bcrypt: round trips, the choice of cost, the
 * inputs that are refused, and fixed hashes with known answers. The fixture lowers the cost
 * through a hook that outlives a single call, so it has to be cleared after each test. The fixed
 * hashes need no hook, because a hash carries its own cost.
 */
#include "utils/password_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace unit_utils {

using namespace vd;
using namespace vd::utils;

namespace {

// Cost 4 keeps the suite fast; the hook is what tests are meant to use.
class PasswordHash : public ::testing::Test {
 protected:
  void SetUp() override { setBcryptCostForTests(4); }
  void TearDown() override { setBcryptCostForTests(0); }
};

TEST_F(PasswordHash, RoundTripWritesA2aHashWithFreshSalt) {
  // Covers the edges of what is accepted: an empty password, multi-byte letters, and 72 bytes, the
  // longest that bcrypt reads.
  const std::string passwords[] = {"Parole-123", "", "garš ūdens žagars", std::string(72, 'x')};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    auto hash = HashPassword(password);
    ASSERT_TRUE(hash.has_value()) << hash.error();
    // 7 characters of prefix and cost, 22 of salt and 31 of digest.
    EXPECT_EQ(hash->size(), 60u);
    EXPECT_TRUE(hash->starts_with("$2a$04$")) << *hash;
    EXPECT_TRUE(CheckPassword(*hash, password));
    // For the 72-byte password this makes 73 bytes. Bcrypt alone would ignore the last one and
    // match, so the check has to look at the length.
    EXPECT_FALSE(CheckPassword(*hash, password + "!"));
    EXPECT_FALSE(CheckPassword(*hash, "other"));

    auto again = HashPassword(password);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*again, *hash) << "salt must be random";
  }
}

TEST_F(PasswordHash, HookOverridesTheCostAndClearingItRestoresTheArgument) {
  // A cost is passed explicitly, yet the hook wins and the hash says 04.
  auto hooked = HashPassword("pw", kBcryptCost);
  ASSERT_TRUE(hooked.has_value());
  EXPECT_TRUE(hooked->starts_with("$2a$04$")) << *hooked;

  setBcryptCostForTests(0);
  auto asked = HashPassword("pw", 5);
  ASSERT_TRUE(asked.has_value());
  EXPECT_TRUE(asked->starts_with("$2a$05$")) << *asked;
  // Bcrypt costs run from 4 to 31, so these two lie just outside.
  EXPECT_FALSE(HashPassword("pw", 3).has_value());
  EXPECT_FALSE(HashPassword("pw", 32).has_value());
}

TEST_F(PasswordHash, RefusesWhatBcryptWouldTruncate) {
  auto long_pw = HashPassword(std::string(73, 'x'));
  ASSERT_FALSE(long_pw.has_value());
  EXPECT_EQ(long_pw.error(), "bcrypt: password length exceeds 72 bytes");

  // Multi-byte letters count in bytes: 37 two-byte letters are 74 bytes.
  std::string letters;
  for (int i = 0; i < 37; ++i) letters += "ž";
  EXPECT_FALSE(HashPassword(letters).has_value());

  // The explicit length keeps the NUL and what follows it; without it the string would end at
  // "abc".
  EXPECT_FALSE(HashPassword(std::string("abc\0def", 7)).has_value());

  // A longer password never matches the hash of its first 72 bytes, nor a
  // password cut at a NUL the hash of its beginning.
  auto prefix = HashPassword(std::string(72, 'x'));
  ASSERT_TRUE(prefix.has_value());
  EXPECT_FALSE(CheckPassword(*prefix, std::string(73, 'x')));
  auto abc = HashPassword("abc");
  ASSERT_TRUE(abc.has_value());
  EXPECT_FALSE(CheckPassword(*abc, std::string("abc\0def", 7)));
}

TEST(PasswordHashVectors, KnownHashesVerify) {
  struct Case {
    const char* hash;
    std::string password;
    bool ok;
  };
  const Case cases[] = {
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", true},
      {"$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", true},
      {"$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", true},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U*", false},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy", "", true},
      // 8-bit bytes: a "$2a$" hash is the standard algorithm (as "$2b$"),
      // not libcrypt's own variant of "$2a$".
      {"$2a$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e", "\xff\xff\xa3", true},
      {"$2b$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e", "\xff\xff\xa3", true},
      // Malformed or foreign hashes.
      {"$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", false},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe", "U*U", false},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeWX", "U*U", false},
      {"$1$saltsalt$qjXMvbEw8oaL.CzflDugX/", "U*U", false},
      {"", "", false},
      {"$2a$99$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", false},
  };
  // A malformed hash gives false like a wrong password does. The list includes hashes one
  // character short and one too long, an unsupported prefix and a cost of 99.
  for (const Case& c : cases) {
    EXPECT_EQ(CheckPassword(c.hash, c.password), c.ok) << c.hash << " / " << c.password;
  }
}

}  // namespace

}  // namespace unit_utils
