/*
 * Tests how user agent strings are turned into an operating system family and a browser family by
 * rules loaded from YAML. A small rules file written to the temporary directory pins down the
 * matching itself: order, replacements, empty results and skipped patterns. Further tests cover
 * files that cannot be used, and then the installed uap-core rules with real browser strings.
 * There the loaded parser and the free function ParseUserAgent must give the same answers.
 */
#include "utils/useragent.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace unit_utils {

using namespace vd;
using namespace vd::utils;

namespace {

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned to a caller that loads it. A second call with the same name would
// overwrite the file, so each caller uses its own.
std::string writeRules(const std::string& name, const std::string& yaml) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << yaml;
  return path;
}

// A small rules file that shows how the lists are read.
constexpr const char* kRules = R"(user_agent_parsers:
  - regex: '(Edg)/(\d+)'
    family_replacement: 'Edge'
  - regex: '(Chrome)/(\d+)'
  - regex: 'Gecko/\d+ (Fire|Ice)fox/'
    family_replacement: '$1 Fox'
  - regex: '^(.{0,20})/\d+ CFNetwork'
  - regex: 'CFNetwork'
    family_replacement: 'CFNetwork'
  - regex: 'broken(['
    family_replacement: 'Never'
os_parsers:
  - regex: 'Windows NT'
    os_replacement: 'Windows'
  - regex: '(Linux)'
  - regex: '(Android) (\d+)'
)";

TEST(UserAgentParser, AppliesTheRulesInOrder) {
  auto parser = UserAgentParser::load(writeRules("ua_rules.yaml", kRules));
  ASSERT_TRUE(parser.has_value()) << parser.error();
  // Six browser rules are listed, but the one that does not compile is left out of this count and
  // appears in skippedRules() instead.
  EXPECT_EQ(parser->browserRules(), 5u);
  EXPECT_EQ(parser->osRules(), 3u);
  EXPECT_EQ(parser->skippedRules(), 1u);  // the pattern the engine refuses

  struct Case {
    const char* ua;
    // The operating system comes first and the browser second.
    UserAgentFamilies want;
  };
  // In the first case both the Edg and the Chrome rule match; Edg wins because it is listed
  // earlier, although Chrome stands earlier in the string. For "/1 CFNetwork" the fourth rule
  // matches with an empty group, so the search goes on to the fifth, which supplies "CFNetwork";
  // with "Podcasts" in front, the fourth rule already has a name to give.
  const Case cases[] = {
      // The first matching rule wins, also over later rules that match.
      {"Mozilla/5.0 (Windows NT 10.0) Chrome/120 Safari/537 Edg/120", {"Windows", "Edge"}},
      // No replacement: the first group; search is not anchored.
      {"xx Chrome/99 (X11; Linux x86_64)", {"Linux", "Chrome"}},
      // $1 in a replacement takes the group.
      {"Mozilla/5.0 (X11; Linux) Gecko/20100101 Icefox/115", {"Linux", "Ice Fox"}},
      // A rule whose family comes out empty decides nothing.
      {"/1 CFNetwork", {"Other", "CFNetwork"}},
      {"Podcasts/1 CFNetwork", {"Other", "Podcasts"}},
      // Matching is case-sensitive; nothing matches: "Other".
      {"chrome/1 windows nt", {"Other", "Other"}},
      {"", {"Other", "Other"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parser->parse(c.ua), c.want) << c.ua;
    // The same string is parsed again, so a remembered answer must equal the computed one.
    EXPECT_EQ(parser->parse(c.ua), c.want) << c.ua << " (cached)";
  }
}

TEST(UserAgentParser, RefusesFilesWithoutRules) {
  // Three ways to fail: a file that does not exist, YAML with an unclosed bracket, and valid YAML
  // without either rule list.
  EXPECT_FALSE(UserAgentParser::load(::testing::TempDir() + "no_such_rules.yaml").has_value());
  EXPECT_FALSE(UserAgentParser::load(writeRules("ua_bad.yaml", "user_agent_parsers: [ 'x'\n")).has_value());
  EXPECT_FALSE(UserAgentParser::load(writeRules("ua_empty.yaml", "other_key: 1\n")).has_value());
  // A parser built without loading has no rules, yet can be used and answers "Other" twice.
  EXPECT_EQ(UserAgentParser().parse("Mozilla/5.0 Chrome/1"), (UserAgentFamilies{"Other", "Other"}));
}

TEST(UserAgentFamiliesOfSystemRules, NameFamiliesAsUapDoes) {
  const auto path = findUapRegexes();
  // Without the installed rules this test fails; it is not skipped.
  ASSERT_TRUE(path.has_value()) << "uap-core is not installed";
  auto parser = UserAgentParser::load(*path);
  ASSERT_TRUE(parser.has_value()) << parser.error();
  // A skipped rule would let a later, more general one answer in its place, so none may be
  // missing.
  EXPECT_EQ(parser->skippedRules(), 0u) << "patterns Boost.Regex refused";

  struct Case {
    const char* ua;
    UserAgentFamilies want;
  };
  // Many of these strings name several families: the Chrome ones also contain "Safari", the iPhone
  // one "Mac OS X" and the Android one "Linux". The expected values therefore depend on the order
  // of the rules as well as on their patterns.
  const Case cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Safari/537.36",
       {"Windows", "Chrome"}},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", {"Linux", "Firefox"}},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.1 Mobile/15E148 Safari/604.1",
       {"iOS", "Mobile Safari"}},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.1 Safari/605.1.15",
       {"Mac OS X", "Safari"}},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Mobile Safari/537.36",
       {"Android", "Chrome Mobile"}},
      {"curl/8.4.0", {"Other", "curl"}},
      {"", {"Other", "Other"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parser->parse(c.ua), c.want) << c.ua;
    // ParseUserAgent takes no parser, so this also checks that it finds and loads rules by itself.
    EXPECT_EQ(ParseUserAgent(c.ua), c.want) << c.ua << " (process-wide parser)";
  }
}

}  // namespace

}  // namespace unit_utils
