/*
 * Turns a data-source text into a DataSource, and edits such texts without parsing them in full.
 * ParseDataSource has findCuts locate the separators, slices user, password, network and address
 * out of the text, passes what follows the '?' to parseParams, and then fills in defaults for what
 * is missing. For tcp, splitAddress comes last because it needs the final address.
 * RedactDataSource and AppendDataSourceParam use findCuts too, so they agree with the parser on
 * which '/', '@' and ':' count. No state is kept between calls.
 */
#include "platform/mysql/dsn.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace vd::mysql {

namespace detail_dsn {

// Code 0 marks an error of this layer, which FailureOf() classifies as none: a malformed text does
// not count as a failing database.
Error invalid(std::string text) { return Error{std::move(text), 0}; }

// Query unescaping: %XX escapes and '+' as a space.
std::expected<std::string, std::string> queryUnescape(std::string_view s) {
  // Returns 0 to 15 for a hex digit in either case and -1 for other characters, so a negative
  // result doubles as the validity test below.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // The length is tested first, so the two digits are read only when they exist. A text ending
      // in "%4" fails here, and the message quotes the short escape as it stands.
      if (i + 2 >= s.size() || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0) {
        std::string_view bad = s.substr(i, 3);
        return std::unexpected("invalid URL escape \"" + std::string(bad) + "\"");
      }
      // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      // Steps over the two digits; the loop's own increment steps over the '%'.
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The text must match one of these spellings exactly: "yes" or "tRUE" is an error.
std::expected<bool, std::string> readBool(std::string_view v) {
  if (v == "1" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::unexpected("invalid bool value: " + std::string(v));
}

// Duration texts for the units a data source uses.
std::expected<std::chrono::milliseconds, std::string> parseDuration(std::string_view s) {
  auto fail = [&] { return std::unexpected("time: invalid duration \"" + std::string(s) + "\""); };
  std::string_view rest = s;
  bool neg = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    neg = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // A bare "0", with or without a sign, is the one number accepted without a unit.
  if (rest == "0") return std::chrono::milliseconds(0);
  if (rest.empty()) return fail();
  double total_ns = 0;
  // Each round cuts one number and the unit behind it off the front of rest, so "1m30s" adds 60e9
  // and then 30e9 nanoseconds.
  while (!rest.empty()) {
    std::size_t n = 0;
    while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '.')) ++n;
    if (n == 0) return fail();
    std::string num(rest.substr(0, n));
    if (num == ".") return fail();
    double value = std::strtod(num.c_str(), nullptr);
    rest.remove_prefix(n);
    std::size_t u = 0;
    while (u < rest.size() && !((rest[u] >= '0' && rest[u] <= '9') || rest[u] == '.')) ++u;
    std::string_view unit = rest.substr(0, u);
    rest.remove_prefix(u);
    double scale = 0;
    if (unit == "ns") scale = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") scale = 1e3;
    else if (unit == "ms") scale = 1e6;
    else if (unit == "s") scale = 1e9;
    else if (unit == "m") scale = 60e9;
    else if (unit == "h") scale = 3600e9;
    else if (unit.empty()) return std::unexpected("time: missing unit in duration \"" + std::string(s) + "\"");
    else
      return std::unexpected("time: unknown unit \"" + std::string(unit) + "\" in duration \"" + std::string(s) + "\"");
    total_ns += value * scale;
  }
  if (neg) total_ns = -total_ns;
  // The cast drops the fraction toward zero: 90e9 ns become 90000 ms, and "1500us" becomes 1 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(total_ns / 1e6));
}

// Parameters whose value must read as a bool. parseParams rejects a bad value for each of them,
// but only multiStatements sets a field of its own; the others reach the caller through params.
constexpr std::array<std::string_view, 11> kBoolParams = {
    "allowAllFiles",   "allowCleartextPasswords", "allowNativePasswords", "allowOldPasswords", "checkConnLiveness",
    "clientFoundRows", "columnsWithAlias",        "interpolateParams",    "multiStatements",   "parseTime",
    "rejectReadOnly"};

// Walks the items between the '&' signs from left to right. A repeated key is appended to params
// each time, while the field it sets keeps the last value. Unknown keys are stored as well.
std::expected<void, Error> parseParams(DataSource& ds, std::string_view text) {
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view item = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;  // the driver skips a key without a value
    std::string key(item.substr(0, eq));
    std::string_view raw = item.substr(eq + 1);
    for (std::string_view b : kBoolParams) {
      if (key == b) {
        // Bools and durations are read from the raw text, before unescaping: "%31" is not taken as
        // "1".
        auto v = readBool(raw);
        if (!v) return std::unexpected(invalid(v.error()));
        if (key == "multiStatements") ds.multi_statements = *v;
      }
    }
    if (key == "timeout" || key == "readTimeout" || key == "writeTimeout") {
      auto d = parseDuration(raw);
      if (!d) return std::unexpected(invalid(d.error()));
      (key == "timeout" ? ds.timeout : key == "readTimeout" ? ds.read_timeout : ds.write_timeout) = *d;
    }
    auto value = queryUnescape(raw);
    if (!value) return std::unexpected(invalid(value.error()));
    ds.params.emplace_back(std::move(key), std::move(*value));
  }
  return {};
}

// Splits "host:port", "[v6]:port" or a bare host (port 3306).
std::expected<void, Error> splitAddress(DataSource& ds) {
  std::string_view a = ds.address;
  std::string_view host = a;
  std::string_view port;
  if (!a.empty() && a[0] == '[') {
    std::size_t close = a.find(']');
    if (close == std::string_view::npos)
      return std::unexpected(invalid("address " + ds.address + ": missing ']' in address"));
    host = a.substr(1, close - 1);
    if (close + 1 < a.size()) {
      if (a[close + 1] != ':') return std::unexpected(invalid("address " + ds.address + ": missing port in address"));
      port = a.substr(close + 2);
    }
  } else {
    std::size_t colon = a.rfind(':');
    if (colon != std::string_view::npos) {
      // The first and the last colon differ, as in "::1" (positions 0 and 1), so none of them can
      // be a port separator.
      if (a.find(':') != colon) {  // bare IPv6 address without a port
        host = a;
      } else {
        host = a.substr(0, colon);
        port = a.substr(colon + 1);
      }
    }
  }
  // Copied before ds.address is rewritten below, because host may still be a view into that
  // string.
  ds.host = std::string(host);
  // "db" and "db:" both end here and become "db:3306". A host with colons gets its brackets back,
  // so "::1" becomes "[::1]:3306".
  if (port.empty()) {
    ds.port = 3306;
    ds.address = (ds.host.find(':') != std::string::npos ? "[" + ds.host + "]" : ds.host) + ":3306";
    return {};
  }
  unsigned long p = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::unexpected(invalid("address " + ds.address + ": invalid port"));
    p = p * 10 + static_cast<unsigned long>(c - '0');
    // Tested after every digit, so p never grows beyond 65535 * 10 + 9 and a long run of digits
    // cannot overflow it.
    if (p > 65535) return std::unexpected(invalid("address " + ds.address + ": invalid port"));
  }
  ds.port = static_cast<unsigned>(p);
  return {};
}

// Positions of the parts, found the way the driver finds them: the last '/',
// the last '@' before it, the first ':' before that.
struct Cuts {
  std::size_t slash = std::string_view::npos;
  std::size_t at = std::string_view::npos;
  std::size_t colon = std::string_view::npos;  // only when at is set
};

// Taking the last '@' and the first ':' lets a password hold both characters, and '/' too:
// "u:p@s/s@tcp(h:1)/db" gives the user "u" and the password "p@s/s". A user name cannot hold a
// ':', and a '/' in a parameter value has to be written as %2F, or it is taken for the slash
// before the database.
Cuts findCuts(std::string_view text) {
  Cuts c;
  c.slash = text.rfind('/');
  // Without a slash the whole text is searched, which lets RedactDataSource find a password in a
  // text that does not parse.
  std::string_view head = c.slash == std::string_view::npos ? text : text.substr(0, c.slash);
  c.at = head.rfind('@');
  if (c.at != std::string_view::npos) {
    std::size_t colon = head.substr(0, c.at).find(':');
    if (colon != std::string_view::npos) c.colon = colon;
  }
  return c;
}

}  // namespace detail_dsn

Result<DataSource> ParseDataSource(std::string_view text) {
  using detail_dsn::invalid;
  DataSource ds;
  ds.net.clear();
  auto cuts = detail_dsn::findCuts(text);
  if (cuts.slash == std::string_view::npos) {
    if (!text.empty()) return std::unexpected(invalid("invalid DSN: missing the slash separating the database name"));
  } else {
    std::size_t i = cuts.slash;
    std::size_t after_at = 0;
    // In "/db" nothing precedes the slash, so user, network and address stay empty.
    if (i > 0) {
      if (cuts.at != std::string_view::npos) {
        std::size_t user_end = cuts.colon != std::string_view::npos ? cuts.colon : cuts.at;
        ds.user = std::string(text.substr(0, user_end));
        if (cuts.colon != std::string_view::npos)
          ds.password = std::string(text.substr(cuts.colon + 1, cuts.at - cuts.colon - 1));
        after_at = cuts.at + 1;
      }
      std::string_view netpart = text.substr(after_at, i - after_at);
      std::size_t paren = netpart.find('(');
      if (paren != std::string_view::npos) {
        // The address must close right before the slash. In "tcp(h:1)/db?x=a/b" the last slash
        // lies inside the value, so the character before it is 'a' while a ')' occurs earlier:
        // that is reported as an unescaped value, and no ')' at all as an unterminated address.
        if (text[i - 1] != ')') {
          if (netpart.substr(paren + 1).find(')') != std::string_view::npos)
            return std::unexpected(invalid("invalid DSN: did you forget to escape a param value?"));
          return std::unexpected(invalid("invalid DSN: network address not terminated (missing closing brace)"));
        }
        // Leaves out both parentheses: "tcp(h:1)" has 8 characters and '(' at 3, so 8 - 3 - 2 = 3
        // characters are taken, "h:1".
        ds.address = std::string(netpart.substr(paren + 1, netpart.size() - paren - 2));
        netpart = netpart.substr(0, paren);
      }
      ds.net = std::string(netpart);
    }
    std::string_view tail = text.substr(i + 1);
    std::size_t q = tail.find('?');
    ds.database = std::string(tail.substr(0, q));
    if (q != std::string_view::npos) {
      if (auto r = detail_dsn::parseParams(ds, tail.substr(q + 1)); !r) return std::unexpected(r.error());
    }
  }
  // The network may be left out with or without an address, as in "u@/db" or "u@(h:1)/db".
  if (ds.net.empty()) ds.net = "tcp";
  if (ds.net == "tcp") {
    if (ds.address.empty()) ds.address = "127.0.0.1:3306";
    if (auto r = detail_dsn::splitAddress(ds); !r) return std::unexpected(r.error());
  } else if (ds.net == "unix") {
    if (ds.address.empty()) ds.address = "/tmp/mysql.sock";
  } else {
    return std::unexpected(invalid("invalid DSN: unknown network " + ds.net));
  }
  return ds;
}

// Drops the ':' along with the password. A text in which findCuts sees no '@', or no ':' before
// it, comes back unchanged.
std::string RedactDataSource(std::string_view text) {
  auto cuts = detail_dsn::findCuts(text);
  if (cuts.at == std::string_view::npos || cuts.colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, cuts.colon));
  out.append(text.substr(cuts.at));
  return out;
}

// The parameter is appended as given, so the caller escapes its value beforehand.
std::string AppendDataSourceParam(std::string_view text, std::string_view param) {
  std::string out(text);
  auto cuts = detail_dsn::findCuts(text);
  // The search starts at the last slash, so a '?' inside the password is not taken for the start
  // of the parameters.
  std::size_t from = cuts.slash == std::string_view::npos ? 0 : cuts.slash;
  bool has_params = text.find('?', from) != std::string_view::npos;
  if (has_params) {
    // A text that already ends in '?' or '&' needs no further separator.
    if (!out.empty() && out.back() != '?' && out.back() != '&') out.push_back('&');
  } else {
    out.push_back('?');
  }
  out.append(param);
  return out;
}

}  // namespace vd::mysql
