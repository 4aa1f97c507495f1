// Short names of federation servers.

#include "app/short_names.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "app/destinations.hpp"
#include "store/administration_store.hpp"

namespace vd::app {

namespace detail_short_names {

// Company forms and linking words that never give an initial.
constexpr std::array<std::string_view, 15> kSkipWords = {"sia", "as",  "a/s", "ik", "zs", "ps", "ks", "iu",
                                                         "vas", "uab", "oü",  "un", "in", "ir", "ja"};

// ICU takes the length as int32_t, hence the cast.
icu::UnicodeString unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The first `n` code points of `s`, upper-cased.
icu::UnicodeString upperHead(const icu::UnicodeString& s, int32_t n) {
  // The count is limited to the length of the text, and moveIndex32 steps by code points, so a
  // surrogate pair is not split. Upper-casing comes after the cut and can lengthen the result: "ß"
  // becomes "SS".
  const int32_t end = s.moveIndex32(0, std::min(n, s.countChar32()));
  icu::UnicodeString head(s, 0, end);
  return head.toUpper(icu::Locale::getRoot());
}

std::vector<icu::UnicodeString> words(const icu::UnicodeString& s) {
  std::vector<icu::UnicodeString> out;
  int32_t i = 0;
  while (i < s.length()) {
    while (i < s.length() && u_isUWhiteSpace(s.char32At(i))) i = s.moveIndex32(i, 1);
    const int32_t start = i;
    while (i < s.length() && !u_isUWhiteSpace(s.char32At(i))) i = s.moveIndex32(i, 1);
    // False only for the empty piece left after trailing white space.
    if (i > start) out.emplace_back(s, start, i - start);
  }
  return out;
}

// Compares the whole word in lower case, so "SIA" and "Sia" are both skipped but "SIA," with its
// comma is not. The root locale keeps the result independent of the server's language.
bool skipped(const icu::UnicodeString& word) {
  icu::UnicodeString lower(word);
  const std::string text = utf8(lower.toLower(icu::Locale::getRoot()));
  for (std::string_view skip : kSkipWords) {
    if (text == skip) return true;
  }
  return false;
}

}  // namespace detail_short_names

// "SIA Ziemeļu Mežs un Koks" gives "ZMK": "SIA" and "un" are skipped. "SIA Mežs" yields the single
// initial "M", so the first three letters are used instead, "MEŽ".
std::string GenerateFederationShortName(std::string_view name) {
  namespace d = detail_short_names;
  const icu::UnicodeString text = d::unicode(name);
  icu::UnicodeString initials;
  const icu::UnicodeString* first = nullptr;
  const auto all = d::words(text);
  for (const auto& word : all) {
    if (d::skipped(word)) continue;
    // Points into all, which is not changed afterwards and so keeps the word valid after the loop.
    if (!first) first = &word;
    initials += d::upperHead(word, 1);
    // Tests for at least five, not exactly five, because one upper-cased initial may add two
    // characters.
    if (initials.countChar32() >= 5) break;
  }
  if (initials.countChar32() >= 2) return d::utf8(initials);
  if (first) return d::utf8(d::upperHead(*first, 3));
  // Reached when every word was skipped or there was none: "SIA" alone gives "SIA", a blank name
  // gives an empty string.
  icu::UnicodeString trimmed(text);
  trimmed.trim();
  return d::utf8(d::upperHead(trimmed, 3));
}

// Narrows start and end inwards by code points. Text of white space only makes them meet, which
// gives the empty string. Unlike a generated name, the case is kept.
std::string StoredFederationShortName(std::string_view text) {
  namespace d = detail_short_names;
  const icu::UnicodeString s = d::unicode(text);
  int32_t start = 0;
  int32_t end = s.length();
  while (start < end && u_isUWhiteSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
  while (end > start && u_isUWhiteSpace(s.char32At(s.moveIndex32(end, -1)))) end = s.moveIndex32(end, -1);
  const icu::UnicodeString trimmed(s, start, end - start);
  const int32_t cut = trimmed.moveIndex32(0, std::min<int32_t>(16, trimmed.countChar32()));
  return d::utf8(icu::UnicodeString(trimmed, 0, cut));
}

// Maps server id to short name, where a stored name wins over a generated one. The transparent
// std::less<> lets federationShortName search by string_view without building a string.
std::expected<std::map<std::string, std::string, std::less<>>, AppError> Destinations::FederationShortNames() {
  auto rows = administration_.GetFederationInfo();
  if (!rows) return std::unexpected(AppError{rows.error().message, 500});
  std::map<std::string, std::string, std::less<>> names;
  for (const auto& row : *rows) {
    names[row.ServerID] =
        row.ServerShortName.empty() ? GenerateFederationShortName(row.ServerName) : row.ServerShortName;
  }
  return names;
}

// Falls back from the map to a name generated from federation_name, for a server that has no row;
// with neither, or without an id, the result is empty.
std::string Destinations::federationShortName(const std::map<std::string, std::string, std::less<>>& names,
                                              std::string_view federation_id, std::string_view federation_name) {
  if (federation_id.empty()) return {};
  if (auto found = names.find(federation_id); found != names.end()) return found->second;
  return federation_name.empty() ? std::string() : GenerateFederationShortName(federation_name);
}

// Reads all federation rows on each call and changes the destination in place. A null destination
// is a success with nothing done.
std::expected<void, AppError> Destinations::EnrichDestinationWithFederationShortName(domain::Destination* destination) {
  if (!destination) return {};
  auto names = FederationShortNames();
  if (!names) return std::unexpected(names.error());
  destination->FederationShortName =
      federationShortName(*names, destination->FederationID, destination->FederationName);
  return {};
}

}  // namespace vd::app
