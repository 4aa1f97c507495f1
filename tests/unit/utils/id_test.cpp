/*
 * Checks the shape of generated identifiers and tokens by pattern, and their uniqueness by
 * collecting them in a set, where a failed insert means a repeat.
 */
#include "utils/id.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <unordered_set>

#include "utils/token.hpp"

namespace unit_utils {

namespace {

TEST(NewID, VersionFourHexWithoutDashesAndNeverRepeats) {
  // The pattern adds up to 32 digits: 12, the version digit 4, 3 more, a variant digit from 8 to
  // b, and 15.
  const std::regex shape("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  std::unordered_set<std::string> seen;
  for (int i = 0; i < 10'000; ++i) {
    const std::string id = vd::utils::NewID();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
}

TEST(NewUUID, DashedVersionFourForm) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string a = vd::utils::NewUUID();
  const std::string b = vd::utils::NewUUID();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_TRUE(std::regex_match(b, shape)) << b;
  EXPECT_NE(a, b);
}

TEST(NewToken, FortyTwoHexDigits) {
  // Two digits per byte, so 42 digits stand for 21 bytes.
  const std::regex shape("^[0-9a-f]{42}$");
  std::unordered_set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto token = vd::utils::NewToken();
    ASSERT_TRUE(token.has_value()) << token.error();
    ASSERT_TRUE(std::regex_match(*token, shape)) << *token;
    ASSERT_TRUE(seen.insert(*token).second);
  }
}

}  // namespace

}  // namespace unit_utils
