/*
 * Finds the operating system and browser families of a text by trying two ordered lists of regex
 * rules read from a YAML file. load fills the lists once and parse only reads them afterwards, so
 * the lock is needed for the result cache alone. ParseUserAgent puts one shared parser in front of
 * this, built on the first call from the file findUapRegexes locates.
 */
#include "utils/useragent.hpp"

#include <yaml-cpp/yaml.h>

#include <boost/regex.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vd::utils {

namespace detail_useragent {

// Without a replacement the first group names the family. An empty replacement is different: it
// yields no family, and the search moves on to the next rule.
struct Rule {
  boost::regex pattern;
  std::optional<std::string> replacement;
};

// Cached texts at most this long; at most this many entries, after which the
// cache starts afresh.
constexpr std::size_t kCacheMaxKeyBytes = 2048;
// Together with the key limit this bounds the cached key texts to 4096 x 2048 bytes, which is 8
// MiB.
constexpr std::size_t kCacheMaxEntries = 4096;

// Strips spaces and tabs only. A text of nothing else becomes empty, which familyOf takes as no
// family.
std::string trimBlanks(std::string s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// `replacement` with every $1..$9 replaced by that group ("" when absent).
std::string fillGroups(const std::string& replacement, const boost::smatch& m) {
  std::string out;
  out.reserve(replacement.size());
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    // One digit is read, so "$12" means group 1 followed by "2". A "$" before anything but 1 to 9,
    // or at the end, is copied as it stands.
    if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '1' && replacement[i + 1] <= '9') {
      const int group = replacement[i + 1] - '0';
      if (static_cast<std::size_t>(group) < m.size() && m[group].matched) out += m[group].str();
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// The order of the rules decides, since the first non-empty family ends the search. The match
// refers into text rather than copying it, so text must stay unchanged while the groups are read.
std::string familyOf(const std::vector<Rule>& rules, const std::string& text) {
  boost::smatch m;
  for (const Rule& rule : rules) {
    bool found = false;
    try {
      found = boost::regex_search(text, m, rule.pattern);
    } catch (const std::exception&) {
      found = false;  // the engine gave up on this text (complexity limit)
    }
    if (!found) continue;
    std::string family;
    if (rule.replacement) {
      family = fillGroups(*rule.replacement, m);
    } else if (m.size() > 1 && m[1].matched) {
      family = m[1].str();
    }
    family = trimBlanks(std::move(family));
    if (!family.empty()) return family;
  }
  return std::string(kOtherFamily);
}

// Reads one rule list; `replacement_key` names the family replacement.
void readRules(const YAML::Node& list, const char* replacement_key, std::vector<Rule>& out, std::size_t& skipped) {
  // A missing list is not an error here; load fails only when both lists end up empty.
  if (!list || !list.IsSequence()) return;
  for (const YAML::Node& item : list) {
    const YAML::Node regex = item["regex"];
    if (!regex || !regex.IsScalar()) {
      ++skipped;
      continue;
    }
    Rule rule;
    try {
      // Compiled inside its own try, so one refused pattern costs that rule and not the whole
      // file.
      rule.pattern = boost::regex(regex.as<std::string>(), boost::regex::perl);
    } catch (const std::exception&) {
      ++skipped;
      continue;
    }
    if (const YAML::Node r = item[replacement_key]; r && r.IsScalar()) rule.replacement = r.as<std::string>();
    out.push_back(std::move(rule));
  }
}

}  // namespace detail_useragent

// The mutex guards only the cache, and both are mutable because parse is const. Keeping them
// behind a pointer lets the parser be moved although a mutex cannot be.
struct UserAgentParser::Impl {
  std::vector<detail_useragent::Rule> browser;
  std::vector<detail_useragent::Rule> os;
  std::size_t skipped = 0;

  mutable std::mutex cache_mu;
  mutable std::unordered_map<std::string, UserAgentFamilies> cache;
};

// This and the members below are defined where Impl is complete, as unique_ptr needs to destroy
// it.
UserAgentParser::UserAgentParser() : impl_(std::make_unique<Impl>()) {}
UserAgentParser::~UserAgentParser() = default;
UserAgentParser::UserAgentParser(UserAgentParser&&) noexcept = default;
UserAgentParser& UserAgentParser::operator=(UserAgentParser&&) noexcept = default;

std::expected<UserAgentParser, std::string> UserAgentParser::load(const std::string& path) {
  UserAgentParser parser;
  Impl& impl = *parser.impl_;
  try {
    const YAML::Node root = YAML::LoadFile(path);
    if (!root.IsMap()) return std::unexpected("user-agent rules " + path + ": not a mapping");
    detail_useragent::readRules(root["user_agent_parsers"], "family_replacement", impl.browser, impl.skipped);
    detail_useragent::readRules(root["os_parsers"], "os_replacement", impl.os, impl.skipped);
  } catch (const std::exception& e) {
    return std::unexpected("user-agent rules " + path + ": " + e.what());
  }
  // Also reached when every rule was skipped. Rules in one list are enough; the other family is
  // then "Other".
  if (impl.browser.empty() && impl.os.empty()) {
    return std::unexpected("user-agent rules " + path + ": no rules found");
  }
  return parser;
}

// The rules run without the lock, so a slow match does not hold up other threads. Two threads may
// work out the same text at once; the second emplace then changes nothing.
UserAgentFamilies UserAgentParser::parse(std::string_view user_agent) const {
  const bool cacheable = user_agent.size() <= detail_useragent::kCacheMaxKeyBytes;
  std::string text(user_agent);
  if (cacheable) {
    std::lock_guard lock(impl_->cache_mu);
    if (auto it = impl_->cache.find(text); it != impl_->cache.end()) return it->second;
  }
  UserAgentFamilies result{detail_useragent::familyOf(impl_->os, text),
                           detail_useragent::familyOf(impl_->browser, text)};
  if (cacheable) {
    std::lock_guard lock(impl_->cache_mu);
    if (impl_->cache.size() >= detail_useragent::kCacheMaxEntries) impl_->cache.clear();
    // The text is moved away only here, after both searches have used it.
    impl_->cache.emplace(std::move(text), result);
  }
  return result;
}

std::size_t UserAgentParser::browserRules() const { return impl_->browser.size(); }
std::size_t UserAgentParser::osRules() const { return impl_->os.size(); }
std::size_t UserAgentParser::skippedRules() const { return impl_->skipped; }

std::optional<std::string> findUapRegexes() {
  const char* env = std::getenv("XDG_DATA_DIRS");
  // The listed folders first, then the default ones, where the package
  // installs it even when a desktop session narrows the variable.
  std::string dirs = (env != nullptr && *env != '\0') ? std::string(env) + ":" : std::string();
  dirs += "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // The bound includes the size so that a last, empty entry still ends the loop properly. For
  // "/a:/b" start goes 0, 3, 6 and stops, being past the size of 5.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;  // relative entries are ignored, as the XDG rules say
    std::filesystem::path candidate = std::filesystem::path(dir) / "uap-core" / "regexes.yaml";
    std::error_code ec;
    // The error_code form makes a folder that cannot be examined count as not found instead of
    // throwing.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
  return std::nullopt;
}

UserAgentFamilies ParseUserAgent(std::string_view user_agent) {
  // The language runs this initialiser once even when threads race for it. A failed load is kept
  // as well: the empty parser stays until the process ends.
  static const UserAgentParser parser = [] {
    const std::optional<std::string> path = findUapRegexes();
    if (!path) {
      std::fputs("user-agent rules: uap-core/regexes.yaml not found in the data folders\n", stderr);
      return UserAgentParser();
    }
    auto loaded = UserAgentParser::load(*path);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      return UserAgentParser();
    }
    return std::move(*loaded);
  }();
  return parser.parse(user_agent);
}

}  // namespace vd::utils
