#include <gtest/gtest.h>

#include "app/short_names.hpp"

namespace integration_federation_servers {

namespace federation_servers_test {
namespace {

// Beside the cases of the destinations' tests: letters beyond ASCII and
// separators other than the blank.
TEST(GeneratedShortNames, TakeTheInitialsOfTheSignificantWords) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Ābeļu Dārzs un Ēnas", "ĀDĒ"},
      {"SIA\u00a0Ozols\u00a0Bērzs", "OB"},  // no-break spaces part words too
      {"SIA, Ozols", "SO"},                 // a form followed by a comma counts
      {"ūdens", "ŪDE"},
  };
  for (const auto& c : cases) EXPECT_EQ(vd::app::GenerateFederationShortName(c.name), c.expected) << c.name;
}

TEST(StoredShortNames, AreTrimmedAndCutAtSixteenCodePoints) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"  Ābeļu Dārzs Kooperatīvs  ", "Ābeļu Dārzs Koop"},
      {"abcdefghijklmnopqrst", "abcdefghijklmnop"},
      {"ĀāĒēĪīŪūĻļŅņŠšŽžČč", "ĀāĒēĪīŪūĻļŅņŠšŽž"},  // two-byte letters: 16 letters, not 16 bytes
      {"   ", ""},
      {"\u00a0Koks\t\n", "Koks"},
      {"", ""},
      {"Mežs", "Mežs"},
  };
  for (const auto& c : cases) EXPECT_EQ(vd::app::StoredFederationShortName(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace federation_servers_test

}  // namespace integration_federation_servers
