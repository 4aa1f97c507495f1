// Role names derived from display names and user names made for employees.

#include <gtest/gtest.h>

#include <string>

#include "app/roles.hpp"

namespace unit_app_roles {

namespace {

using vd::app::Roles;

TEST(RoleName, BlanksBecomeUnderscoresAndLettersLowerCase) {
  struct Case {
    std::string display, name;
  };
  const Case cases[] = {
      {"Meža Darbinieks", "meža_darbinieks"},
      {"ĀČĒĢĪĶĻŅŠŪŽ", "āčēģīķļņšūž"},  // Latvian capitals
      {"  Two  blanks ", "__two__blanks_"},
      {"Tab\there", "tab\there"},      // only U+0020 is replaced
      {"ΣΟΦΊΑ", "σοφία"},              // no final-sigma rule: each letter on its own
      {"İ", "i"},                      // one code point stays one code point
      {"Bad\xff", "bad\xef\xbf\xbd"},  // a stray byte becomes U+FFFD
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Roles::RoleNameFromDisplayName(c.display), c.name) << c.display;
}

TEST(GenerateUsername, KeepsLowerCaseLettersAndNumbersOfTheDecomposedNames) {
  struct Case {
    std::string name, lastname, username;
  };
  const Case cases[] = {
      {"Āb Ç", "Dž-9", "abc.dz9"},
      {"", "", "."},
      {"Jānis", "Bērziņš", "janis.berzins"},
      {"O'Neil Jr.", "Smith-Jones", "oneiljr.smithjones"},
      {"Иван", "Петров", "иван.петров"},  // other scripts stay
      {"Ⅻ", "²", "ⅻ.²"},                  // numbers of every kind stay
      {"ǅ", "ß", "ǆ.ß"},                  // a title-case letter lower-cases; ß has no simple upper/lower pair
  };
  for (const Case& c : cases) EXPECT_EQ(Roles::generateUsername(c.name, c.lastname), c.username) << c.name;
}

}  // namespace

}  // namespace unit_app_roles
