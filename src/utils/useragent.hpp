#pragma once

// Operating-system and browser families of a User-Agent header, by the rules
// of the uap-core project's regexes.yaml (Debian package uap-core).
//
// The families are named exactly as those rules name them ("Windows",
// "Mac OS X", "Chrome", "Mobile Safari", ...); "Other" when no rule matches.
// Mapping families to the names a caller stores is the caller's business.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vd::utils {

// The family of a User-Agent that no rule places.
inline constexpr std::string_view kOtherFamily = "Other";

struct UserAgentFamilies {
  std::string os;       // e.g. "Windows", "Android", "Other"
  std::string browser;  // e.g. "Chrome", "Firefox", "Other"

  bool operator==(const UserAgentFamilies&) const = default;
};

// A parser over one rules file. `parse` may be called from any number of
// threads at once; results are cached per User-Agent text (bounded, so a
// stream of distinct texts cannot grow memory without limit).
class UserAgentParser {
 public:
  // Reads `user_agent_parsers` and `os_parsers` of a regexes.yaml. A rule
  // whose pattern the regex engine refuses is left out and counted in
  // `skippedRules()`; a file that cannot be read or parsed is an error.
  static std::expected<UserAgentParser, std::string> load(const std::string& path);

  // A parser without rules: every text gives "Other" twice.
  UserAgentParser();
  ~UserAgentParser();
  UserAgentParser(UserAgentParser&&) noexcept;
  UserAgentParser& operator=(UserAgentParser&&) noexcept;

  // The first rule of each list whose pattern occurs in `user_agent` (search,
  // not anchored, case-sensitive) and that yields a non-empty family decides
  // it: the replacement with $1..$9 filled from the match's groups, or else
  // the first group; "Other" when no rule decides.
  UserAgentFamilies parse(std::string_view user_agent) const;

  std::size_t browserRules() const;
  std::size_t osRules() const;
  std::size_t skippedRules() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where uap-core's regexes.yaml is installed: "uap-core/regexes.yaml" below
// the data folders of $XDG_DATA_DIRS, then /usr/local/share and /usr/share.
std::optional<std::string> findUapRegexes();

// Families with the system's uap-core rules, loaded once on first use (safe
// to call from many threads). When the rules cannot be found or read, that is
// reported once on standard error and every text gives "Other".
UserAgentFamilies ParseUserAgent(std::string_view user_agent);

}  // namespace vd::utils
