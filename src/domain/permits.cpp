/*
 * Builds the short parcel text shown for one cadastre number and computes the cutoff time for
 * validity. The text is collected from licences first and permits second, then measured and cut in
 * UTF-8 characters instead of bytes, so a multi-byte letter is not split. Nothing is kept between
 * calls.
 */
#include "domain/permits.hpp"

#include <ctime>

namespace vd::domain {

namespace detail_permits {

// The cut length plus the three dots makes 45, so a cut text is as long as the longest uncut one.
// Change both together.
constexpr std::size_t kMaxCadastreChars = 45;
constexpr std::size_t kCutCadastreChars = 42;

// The byte length of the character starting at `s[i]`: a well-formed UTF-8
// sequence is one character, any other byte one character of its own.
std::size_t charLength(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  // A sequence that runs past the end counts as single bytes; this check also keeps the loop below
  // inside the view.
  if (n == 1 || i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// The byte length of the first `chars` characters, or npos when the text is
// not longer than that.
std::size_t prefixBytes(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t counted = 0; i < s.size(); ++counted) {
    // Tested only while bytes remain, so exactly 45 characters yield npos and stay whole, while 46
    // give an offset and are cut.
    if (counted == chars) return i;
    i += charLength(s, i);
  }
  return std::string_view::npos;
}

}  // namespace detail_permits

std::string CadastreInfoString(const std::vector<SourceLicense>& licenses, const std::vector<SourcePermit>& permits,
                               std::string_view cadastre_nr) {
  namespace d = detail_permits;
  std::string text;
  auto item = [&text](const std::string& part) {
    if (!text.empty()) text += "; ";
    text += part;
  };
  for (const SourceLicense& license : licenses) {
    for (const Cadastre& cadastre : license.Cadastres.value_or(std::vector<Cadastre>{})) {
      if (cadastre.CadastreNr != cadastre_nr) continue;
      for (const Block& block : cadastre.Blocks.value_or(std::vector<Block>{})) {
        std::string counties;
        for (const County& county : block.Counties.value_or(std::vector<County>{})) {
          if (!counties.empty()) counties += ", ";
          counties += county.CountyName;
        }
        item("Kv. " + block.BlockNr + " Ng. " + counties);
      }
    }
  }
  for (const SourcePermit& permit : permits)
    if (permit.CadastreNr == cadastre_nr) item(permit.County + ", " + permit.Parish);
  if (text.empty()) return "_";
  if (d::prefixBytes(text, d::kMaxCadastreChars) == std::string_view::npos) return text;
  return text.substr(0, d::prefixBytes(text, d::kCutCadastreChars)) + "...";
}

std::int64_t ActiveValidityCutoff(std::int64_t now) {
  std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&t, &local);
  // The month may go negative: February (1) becomes -2, which mktime turns into November of the
  // year before.
  local.tm_mon -= 3;
  // Lets mktime work out daylight saving for the earlier date; keeping the flag of `now` could
  // shift the result by an hour.
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

}  // namespace vd::domain
