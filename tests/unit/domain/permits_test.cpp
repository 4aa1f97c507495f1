/*
 * Checks the short text that describes one cadastre number from its licences and permits, and the
 * moment that lies three calendar months before a given time. Small builders make records with
 * just the fields the text is built from. The time test runs in a fixture that switches the whole
 * process to Riga time and puts the former zone back. The fixture's local() gives the intended
 * moments only between SetUp and TearDown, because it reads the same zone as the process.
 */
#include "domain/permits.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace unit_domain {

namespace {

using vd::domain::Block;
using vd::domain::Cadastre;
using vd::domain::County;
using vd::domain::SourceLicense;
using vd::domain::SourcePermit;

// Counties is optional, so it has to be given a value before push_back. An empty argument
// therefore yields a present but empty list, which differs from the std::nullopt used in one of
// the cases.
Block block(const std::string& nr, const std::vector<std::string>& counties) {
  Block b;
  b.BlockNr = nr;
  b.Counties.emplace();
  for (const auto& c : counties) b.Counties->push_back(County{c});
  return b;
}

SourceLicense license(const std::string& cadastre_nr, std::vector<Block> blocks) {
  SourceLicense l;
  l.Cadastres.emplace();
  l.Cadastres->push_back(Cadastre{cadastre_nr, std::move(blocks)});
  return l;
}

SourcePermit permit(const std::string& cadastre_nr, const std::string& county, const std::string& parish) {
  SourcePermit p;
  p.CadastreNr = cadastre_nr;
  p.County = county;
  p.Parish = parish;
  return p;
}

// Only records whose number equals "100" byte for byte add items, which are joined by "; "; with
// no items the text is "_". The limit is 45 characters including the dots: a longer text keeps its
// first 42 and gets "...". In the last case 41 + 1 + 2 + 4 = 48 characters are cut right after the
// ā, which counts as one.
TEST(CadastreInfoString, BuildsLicenceItemsBeforePermitItemsAndCutsByCharacters) {
  const std::string a40(40, 'a');
  struct Case {
    std::string name;
    std::vector<SourceLicense> licenses;
    std::vector<SourcePermit> permits;
    std::string want;
  };
  const Case cases[] = {
      {"none", {}, {}, "_"},
      {"no match", {license("99", {block("1", {"x"})})}, {permit("98", "A", "B")}, "_"},
      {"licence items first",
       {license("100", {block("12", {"3", "4"}), block("13", {"1"})})},
       {permit("100", "A", "B")},
       "Kv. 12 Ng. 3, 4; Kv. 13 Ng. 1; A, B"},
      {"exact bytes only",
       {license(" 100", {block("1", {"x"})}), license("100a", {block("2", {"y"})})},
       {permit("100", "A", "B"), permit("100 ", "C", "D")},
       "A, B"},
      {"a licence without cadastres and a block without counties",
       {SourceLicense{}, license("100", {Block{"7", std::nullopt}})},
       {},
       "Kv. 7 Ng. "},
      // 40 + ", " + 3 = 45 characters: kept whole.
      {"45 characters", {}, {permit("100", a40, "xyz")}, a40 + ", xyz"},
      {"46 characters", {}, {permit("100", a40, "wxyz")}, a40 + ", ..."},
      // ā is two bytes but one character.
      {"45 characters with ā", {}, {permit("100", a40, "āāā")}, a40 + ", āāā"},
      {"46 characters with ā", {}, {permit("100", a40, "āāāā")}, a40 + ", ..."},
      {"cut after a multi-byte character",
       {},
       {permit("100", std::string(41, 'a') + "ā", "bbbb")},
       std::string(41, 'a') + "ā..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vd::domain::CadastreInfoString(c.licenses, c.permits, "100"), c.want) << c.name;
  }
}

// The zone belongs to the process, so it is restored after each test to keep later tests from
// running in Riga time.
class ActiveValidityCutoff : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied because setenv() may invalidate the pointer that getenv() returned. No
    // value means that TZ was not set, which is not the same as set to an empty text.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Europe/Riga", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  static std::int64_t local(int y, int mon, int d, int h, int min) {
    // std::tm counts years from 1900 and months from 0, so May 2025 is stored as 125 and 4. The -1
    // lets mktime() find out itself whether summer time applies.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = min;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
  }

 private:
  std::optional<std::string> saved_;
};

// Only the month is moved, and a day that does not exist runs over into the next month. From 31
// May 2025 the result would be 31 February, which is 3 March; in the leap year 2024 it is 2 March.
// The last case also steps back over the turn of the year.
TEST_F(ActiveValidityCutoff, GoesBackThreeCalendarMonthsInLocalTime) {
  struct Case {
    std::int64_t now;
    std::int64_t want;
  };
  const Case cases[] = {
      {local(2025, 5, 31, 14, 30), local(2025, 3, 3, 14, 30)},
      {local(2024, 5, 31, 14, 30), local(2024, 3, 2, 14, 30)},
      {local(2025, 8, 15, 9, 0), local(2025, 5, 15, 9, 0)},
      // Across the change to summer time the wall clock is kept.
      {local(2025, 6, 10, 12, 0), local(2025, 3, 10, 12, 0)},
      {local(2025, 2, 28, 23, 59), local(2024, 11, 28, 23, 59)},
  };
  for (const Case& c : cases) EXPECT_EQ(vd::domain::ActiveValidityCutoff(c.now), c.want) << c.now;
}

}  // namespace

}  // namespace unit_domain
