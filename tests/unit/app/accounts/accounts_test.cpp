/*
 * Exercises the account helpers: the password policy with its exact refusal texts, link texts and
 * their digest, picture names and types, and the lower-casing of email addresses. Each test stands
 * alone and calls the functions directly; only the password tests use the small settings builder.
 * Where a result may be an error, the error is read only once the failure is established.
 */
#include "app/accounts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace unit_app_accounts {

namespace accounts_test {

// Sets all four rules explicitly, so that a table row does not lean on the defaults of unset
// fields. The three flags are letter case, digits and special characters, in that order; swapping
// them still compiles.
vd::domain::PasswordSettings policy(std::int64_t min, bool upper_lower, bool numeric, bool special) {
  vd::domain::PasswordSettings s;
  s.PasswordMinLength = min;
  s.UpperLowerCharacters = upper_lower;
  s.NumericCharacters = numeric;
  s.SpecialCharacters = special;
  return s;
}

}  // namespace accounts_test

// Only ASCII letters satisfy the letter-case rule: ÄÖÜäöü1! has both cases and is refused, while
// ÄBCDEFg1! passes through its B and g. Length is counted in bytes at both ends: at least the
// configured minimum, at most 72. The upper bound holds even when everything else is met, as for
// the eight good bytes followed by 65 more, 73 in all.
TEST(PasswordPolicy, RulesInOrderWithTheirTexts) {
  const auto all = accounts_test::policy(8, true, true, true);
  const auto none = accounts_test::policy(8, false, false, false);
  const std::string accepted;
  struct Case {
    vd::domain::PasswordSettings settings;
    // The NUL row passes its length, 9, because a string built from the literal alone would end at
    // the NUL and hold just "abcd", which is refused for another reason.
    std::string password;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {all, "Abcdef1!", accepted},
      {all, "abcdefG1-", accepted},  // the only capital after the small letters
      {all, "Abcdefg!", "password must include numeric characters"},
      {all, "Abc1!", "password is too short"},
      {all, "abcdefg1!", "password must include uppercase and lowercase characters"},
      {all, "ABCDEFG1!", "password must include uppercase and lowercase characters"},
      {all, "ÄBCDEFg1!", accepted},
      {all, "ÄÖÜäöü1!", "password must include uppercase and lowercase characters"},
      {all, "Abcdefg1", "password must include special characters"},
      {all, "Abcdefg1?", "password must include special characters"},
      {all, "Abcdefg1" + std::string(1, ')'), accepted},
      {all, "Abcdefg1_", accepted},
      {all, "short", "password is too short"},  // length first
      {none, "ąčēī", accepted},                 // eight bytes in four characters
      {none, "abcdefg", "password is too short"},
      {none, "aaaaaaaa", accepted},
      // bcrypt cannot take these: refused instead of storing an unusable hash.
      {none, std::string(72, 'a'), accepted},
      {none, std::string(73, 'a'), "password is too long"},
      {all, "Abcdef1!" + std::string(65, 'x'), "password is too long"},
      {none, std::string("abcd\0efgh", 9), "password must not contain NUL characters"},
  };
  for (const auto& c : cases) {
    auto r = vd::app::CheckPasswordPolicy(c.settings, c.password);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << c.password << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.password;
      EXPECT_EQ(r.error().message, c.refusal) << c.password;
      EXPECT_EQ(r.error().status, 400);
    }
  }
}

TEST(PasswordPolicy, DefaultsApplyToUnsetSettings) {
  vd::domain::PasswordSettings unset;
  EXPECT_TRUE(vd::app::CheckPasswordPolicy(unset, "Abcdef1!"));
  // Eight bytes, both letter cases and a digit: the special character rule is the one left to
  // refuse it, so it must be on by default.
  auto r = vd::app::CheckPasswordPolicy(unset, "Abcdefg1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "password must include special characters");
}

TEST(LinkTexts, FortyHexDigitsAndTheirDigest) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto link = vd::app::NewLinkText();
    ASSERT_TRUE(link) << link.error();
    ASSERT_EQ(link->size(), 40u);
    EXPECT_EQ(link->find_first_not_of("0123456789abcdef"), std::string::npos) << *link;
    seen.insert(*link);
  }
  // A set drops duplicates, so 20 entries mean that no two of the links were equal.
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(vd::app::HashSha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(vd::app::HashSha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Pictures, NamesThatMayBeJoinedToTheFolder) {
  struct Case {
    // Dots are refused only when they are the whole name or come with a separator. The last row
    // needs its explicit length: cut at the NUL it would be "a", a valid name.
    std::string name;
    bool valid;
  } cases[] = {
      {"Photo-1b4e28ba-2fa1-41d2-883f-0016d3cca427", true},
      {"upload-12.pdf", true},
      {"a..b", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../config/config.json", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(vd::app::IsValidPhotoName(c.name), c.valid) << c.name;

  const std::string name = vd::app::NewPhotoName();
  // The prefix has 6 characters and the rest 36, the length of a UUID in text form: 32 hex digits
  // and 4 hyphens.
  ASSERT_EQ(name.size(), 6u + 36u);
  EXPECT_EQ(name.substr(0, 6), "Photo-");
  EXPECT_NE(name, vd::app::NewPhotoName());
}

TEST(Pictures, OnlyPictureTypesAreServedInline) {
  for (std::string_view t : {"image/png", "image/jpeg", "image/gif", "image/webp"}) {
    EXPECT_TRUE(vd::app::IsInlineImageType(t)) << t;
  }
  // SVG is on this list although its type starts with image/, since such a picture can carry
  // script; a check of the prefix alone would let it through.
  for (std::string_view t : {"text/html; charset=utf-8", "text/plain; charset=utf-8", "application/pdf",
                             "application/octet-stream", "text/xml; charset=utf-8", "image/svg+xml"}) {
    EXPECT_FALSE(vd::app::IsInlineImageType(t)) << t;
  }
}

TEST(Email, LowerCasedAsciiOnly) {
  EXPECT_EQ(vd::app::LowerEmail("MiXed.Case@Example.COM"), "mixed.case@example.com");
  // The capital Ā lies outside ASCII and keeps its case, so addresses that differ only in the case
  // of such a letter stay different.
  EXPECT_EQ(vd::app::LowerEmail("Ā@b.lv"), "Ā@b.lv");
}

}  // namespace unit_app_accounts
