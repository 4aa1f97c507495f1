/*
 * Splits a request target into host, path and query, and answers lookups on the result.
 * Request::make does the splitting and percent-decoding once, up front; query lookups then scan
 * the decoded pairs and return views into the request's own strings. Cookies are instead parsed
 * from the headers at each call and returned as copies. Splitting comes before decoding
 * throughout, so an escaped separator stays data.
 */
#include "platform/http/request.hpp"

#include "platform/http/cookie_bytes.hpp"

namespace vd::http {

namespace detail_request {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX in either letter case, so "%2f" and "%2F" both give '/'. A '%' without two hex
// digits after it fails the whole string. The result may hold any byte, including zero.
std::optional<std::string> unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the string: "%41" has size 3 and passes with i = 0, while "%4"
      // is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Tokens of a cookie name: visible ASCII without separators.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace detail_request

std::optional<std::string> unescapePath(std::string_view s) { return detail_request::unescape(s, false); }
std::optional<std::string> unescapeQuery(std::string_view s) { return detail_request::unescape(s, true); }

// Keeps '/' so that the path's segments survive, and escapes '?', '#' and '%' so that the result
// cannot start a query or be decoded differently: "a b?" becomes "a%20b%3F". An already escaped
// path would be escaped again.
std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    switch (c) {
      case '-':
      case '_':
      case '.':
      case '~':
      case '$':
      case '&':
      case '+':
      case ',':
      case '/':
      case ':':
      case ';':
      case '=':
      case '@': keep = true; break;
      default: break;
    }
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    // Pairs holding a raw ';' are dropped, not split: "a=1&b;c=2&d" gives a with "1" and d with
    // "". An escaped "%3B" passes, as decoding comes later.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    auto key = unescapeQuery(pair.substr(0, eq));
    auto value = unescapeQuery(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    // A bad escape loses this pair alone, whereas one in the path makes Request::make fail.
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::expected<Request, std::string> Request::make(std::string method, std::string_view target) {
  Request r;
  r.method_ = std::move(method);
  r.target_ = std::string(target);
  std::string_view rest = target;
  // Absolute form: "http://host/path?q".
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (rest.size() >= scheme.size() && equalFold(rest.substr(0, scheme.size()), scheme)) {
      rest.remove_prefix(scheme.size());
      auto slash = rest.find_first_of("/?");
      r.target_host_ = std::string(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
      break;
    }
  }
  // Cut at the '?' before decoding: "/a%3Fb?c=1" gives the path "/a?b" and the query "c=1".
  auto q = rest.find('?');
  std::string_view raw_path = rest.substr(0, q);
  if (q != std::string_view::npos) r.raw_query_ = std::string(rest.substr(q + 1));
  auto decoded = unescapePath(raw_path);
  if (!decoded) return std::unexpected("invalid URL escape in " + std::string(raw_path));
  r.path_ = std::move(*decoded);
  r.raw_path_ = std::string(raw_path);
  r.query_ = parseQuery(r.raw_query_);
  return r;
}

// Nothing is decoded or checked here, so the caller must pass two forms of the same path. The
// target and the query stay as they were.
void Request::setPath(std::string path, std::string raw_path) {
  path_ = std::move(path);
  raw_path_ = std::move(raw_path);
}

// Gives "" both for a missing key and for an empty value; hasQuery tells them apart.
std::string_view Request::query(std::string_view key) const {
  for (const auto& [k, v] : query_)
    if (k == key) return v;
  return {};
}

std::vector<std::string_view> Request::queryValues(std::string_view key) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : query_)
    if (k == key) out.emplace_back(v);
  return out;
}

bool Request::hasQuery(std::string_view key) const {
  for (const auto& kv : query_)
    if (kv.first == key) return true;
  return false;
}

std::string_view Request::host() const {
  // The host of an absolute target wins over the Host header.
  if (!target_host_.empty()) return target_host_;
  return headers_.get("Host");
}

// Goes through the Cookie lines in order and returns the first acceptable match. A cookie of this
// name with an unacceptable value is passed over, so a later one can still answer. Names are
// compared with case.
std::optional<std::string> Request::cookie(std::string_view name) const {
  for (std::string_view line : headers_.values("Cookie")) {
    while (!line.empty()) {
      auto semi = line.find(';');
      std::string_view part = detail_request::trimBlanks(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      if (part.empty()) continue;
      auto eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view n = detail_request::trimBlanks(part.substr(0, eq));
      std::string_view v = detail_request::trimBlanks(part.substr(eq + 1));
      if (n.empty() || n != name) continue;
      bool valid_name = true;
      for (char c : n) valid_name = valid_name && isCookieNameByte(static_cast<unsigned char>(c));
      if (!valid_name) continue;
      // One surrounding pair of quotes is removed before the bytes are checked. The size test
      // keeps a lone quote from counting as both ends.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      bool valid_value = true;
      for (char c : v) valid_value = valid_value && isCookieValueByte(static_cast<unsigned char>(c));
      if (!valid_value) continue;
      return std::string(v);
    }
  }
  return std::nullopt;
}

std::string_view Request::pathValue(std::string_view name) const {
  for (const auto& [k, v] : path_values_)
    if (k == name) return v;
  return {};
}

}  // namespace vd::http
