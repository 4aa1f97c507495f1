/*
 * Formats typed arguments by printf-like verbs with the conventions of Go's fmt package.
 * AppendFormat copies literal text, reads flags, width, precision and verb into a Spec and hands
 * the next argument to formatArg, which chooses a formatter by the argument's kind. The formatters
 * build a field and mostly leave the width to pad(). A faulty format does not stop the work:
 * missing or surplus arguments and unsuitable verbs are written into the output as "%!" markers.
 * Results are appended to the caller's string, and the code keeps no state between calls.
 */
#include "platform/text/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/text/utf8.hpp"

namespace vd::text {

namespace detail_format {

// The largest width or precision a format may ask for; parseNumber refuses more, which bounds the
// padding one verb can produce.
constexpr int kMaxWidth = 1'000'000;

// What stands between '%' and the verb. A width or precision of -1 means not given, which differs
// from 0: "%.0f" prints no decimals, "%f" prints six.
struct Spec {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  int width = -1;
  int prec = -1;
};

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é", two bytes long,
    // counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The first `n` characters (not bytes) of s.
std::string_view firstRunes(std::string_view s, int n) {
  if (n < 0) return s;
  std::size_t i = 0;
  int seen = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the first byte of the character after the nth, so the nth keeps all its bytes:
      // two characters of "é€a" are the five bytes of "é€".
      if (seen == n) return s.substr(0, i);
      ++seen;
    }
    ++i;
  }
  return s;
}

// Appends `field` padded to the width the verb asks for.
void pad(std::string& out, std::string_view field, const Spec& spec) {
  if (spec.width <= 0) {
    out += field;
    return;
  }
  // The width counts characters, not bytes, so that columns with accented text line up.
  const std::size_t n = runeCount(field);
  const auto w = static_cast<std::size_t>(spec.width);
  if (n >= w) {
    out += field;
    return;
  }
  if (spec.minus) {
    out += field;
    out.append(w - n, ' ');
  } else {
    // Zeros go in front of whatever the field holds, a sign included. Number formatters therefore
    // place their zeros themselves and call this with zero cleared.
    out.append(w - n, spec.zero ? '0' : ' ');
    out += field;
  }
}

// Characters printed as they are inside quotes: letters, marks, numbers,
// punctuation and symbols. Spaces other than U+0020, format characters,
// separators, surrogates and private-use characters are escaped.
bool isPrintable(std::int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  // Covers the control characters U+0080 to U+009F, the no-break space and the soft hyphen. The
  // next line then accepts everything else below U+0600, so the later tests matter only for higher
  // values.
  if (r <= 0x9F || r == 0xA0 || r == 0xAD) return false;
  if (r < 0x600) return true;
  if ((r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x1680 || r == 0x180E) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000) return false;
  // Surrogates end at U+DFFF and the private-use area starts at U+E000, so one range covers both.
  if (r >= 0xD800 && r <= 0xF8FF) return false;
  if (r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) || r == 0xFFFE || r == 0xFFFF) return false;
  if (r == 0x110BD || (r >= 0x1BCA0 && r <= 0x1BCA3) || (r >= 0x1D173 && r <= 0x1D17A)) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;
  if (r >= 0xF0000) return false;
  return true;
}

void appendEscapedRune(std::string& out, std::int32_t r, char quote, bool ascii_only) {
  if (r == quote || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (ascii_only ? (r >= 0x20 && r < 0x7F) : isPrintable(r)) {
    appendUtf8(out, static_cast<char32_t>(r));
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    out.push_back(kLowerHex[(r >> 4) & 0xF]);
    out.push_back(kLowerHex[r & 0xF]);
  } else if (r < 0x10000) {
    out += "\\u";
    // Emits four bits at a time from the highest down, which keeps leading zeros.
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kLowerHex[(r >> shift) & 0xF]);
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kLowerHex[(r >> shift) & 0xF]);
  }
}

void appendQuoted(std::string& out, std::string_view s, bool ascii_only) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Plain ASCII is copied without decoding; quotes, backslashes, control characters and bytes
    // from 0x7F up take the slower way below.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const Rune rune = decodeRune(s, i);
    const std::size_t len = rune.size;
    const auto r = static_cast<std::int32_t>(rune.value);
    // A malformed sequence shows its raw byte as \x and two digits, so it can be told apart from a
    // real U+FFFD in the text.
    if (!rune.valid) {
      out += "\\x";
      out.push_back(kLowerHex[c >> 4]);
      out.push_back(kLowerHex[c & 0xF]);
    } else {
      appendEscapedRune(out, r, '"', ascii_only);
    }
    i += len;
  }
  out.push_back('"');
}

void appendHexBytes(std::string& out, std::string_view s, const Spec& spec, bool upper) {
  const char* digits = upper ? kUpperHex : kLowerHex;
  std::size_t n = s.size();
  // The precision limits the input bytes, not the digits: 2 on "abc" gives "6162".
  if (spec.prec >= 0 && static_cast<std::size_t>(spec.prec) < n) n = static_cast<std::size_t>(spec.prec);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
}

// Integers: digits, precision as minimum digit count, sign flags, zero padding
// between the sign and the digits.
void formatInteger(std::string& out, std::uint64_t magnitude, bool negative, char verb, const Spec& spec) {
  // Filled from the end backwards, so digits come first and the sign last. At most 64 digits, a
  // two-character prefix and a sign are written, 67 in all, which fits.
  char buf[80];
  char* const end = buf + sizeof buf;
  char* w = end;
  const bool hex = verb == 'x' || verb == 'X';
  const char* digits = verb == 'X' ? kUpperHex : kLowerHex;
  const unsigned base = hex ? 16 : 10;

  int prec = spec.prec;
  // Zero padding is turned into a minimum digit count, less the room for sign and prefix. For -42
  // with "%06d" the count is 5, giving "-00042".
  if (prec < 0 && spec.zero && !spec.minus && spec.width > 0) {
    prec = spec.width;
    if (negative || spec.plus || spec.space) --prec;
    if (hex && spec.sharp) prec -= 2;
  }
  // Keeps the zero fill within buf, whatever precision or width was asked for.
  if (prec > 64) prec = 64;

  // With an explicit precision of 0 the value 0 has no digits, as in C.
  if (!(spec.prec == 0 && magnitude == 0)) {
    std::uint64_t v = magnitude;
    // The body runs at least once, so that 0 yields the digit "0".
    do {
      *--w = digits[v % base];
      v /= base;
    } while (v != 0);
  }
  while (end - w < prec) *--w = '0';
  // The prefix takes its letter from the verb, giving 0x or 0X; the letter goes in first because
  // the buffer fills backwards.
  if (hex && spec.sharp) {
    *--w = verb;
    *--w = '0';
  }
  if (negative) {
    *--w = '-';
  } else if (spec.plus) {
    *--w = '+';
  } else if (spec.space) {
    *--w = ' ';
  }
  Spec padSpec = spec;
  padSpec.zero = false;  // zeros, when asked for, are already in place
  pad(out, std::string_view(w, static_cast<std::size_t>(end - w)), padSpec);
}

// Shortest decimal digits of |d| that read back exactly, and the exponent
// of the first digit (d = 0.d1d2... * 10^(exp+1)).
struct ShortestDigits {
  char digits[32];
  int count = 0;
  int exp = 0;
};

// 1234.5 is written as 1.2345e+03 and gives the digits 12345, count 5 and exp 3. The sign is
// dropped here and the value must be finite; formatFloat handles NaN and infinities before it gets
// this far.
ShortestDigits shortestDigits(double d) {
  ShortestDigits r;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  const char* p = buf;
  const char* const e = res.ptr;
  while (p < e && *p != 'e') {
    if (*p != '.') r.digits[r.count++] = *p;
    ++p;
  }
  if (p < e) {
    ++p;
    int exp = 0;
    // from_chars does not accept a leading plus, so it is skipped.
    std::from_chars(*p == '+' ? p + 1 : p, e, exp);
    r.exp = exp;
  }
  return r;
}

// %v of a float: the shortest exact digits, in exponent form when the
// exponent is below -4 or from 6 on.
void appendShortestFloat(std::string& out, double d, bool upper_e) {
  const ShortestDigits sd = shortestDigits(d);
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss; it prints
  // as "-0".
  if (std::signbit(d)) out.push_back('-');
  const int nd = sd.count;
  const int exp = sd.exp;
  // 123456 has exponent 5 and is written out in full; 1234567 has 6 and becomes "1.234567e+06".
  if (exp < -4 || exp >= 6) {
    out.push_back(sd.digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(sd.digits + 1, static_cast<std::size_t>(nd - 1));
    }
    out.push_back(upper_e ? 'E' : 'e');
    out.push_back(exp < 0 ? '-' : '+');
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return;
  }
  const int dp = exp + 1;  // digits before the point
  // The point can fall in three places. 0.05 has digit 5 and dp -1, giving "0.", one zero and "5".
  // 1500 has digits 15 and dp 4, so two zeros follow. 12.5 has digits 125 and dp 2, so the point
  // goes after "12".
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-dp), '0');
    out.append(sd.digits, static_cast<std::size_t>(nd));
  } else if (dp >= nd) {
    out.append(sd.digits, static_cast<std::size_t>(nd));
    out.append(static_cast<std::size_t>(dp - nd), '0');
  } else {
    out.append(sd.digits, static_cast<std::size_t>(dp));
    out.push_back('.');
    out.append(sd.digits + dp, static_cast<std::size_t>(nd - dp));
  }
}

void formatFloat(std::string& out, double d, char verb, const Spec& spec) {
  if (std::isnan(d) || std::isinf(d)) {
    std::string_view text = std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
    // Declared in this scope because text may become a view of it and is used after the branch.
    std::string tmp;
    if (std::isnan(d) && (spec.plus || spec.space)) {
      tmp.push_back(spec.plus ? '+' : ' ');
      tmp += text;
      text = tmp;
    } else if (!std::isnan(d) && d > 0 && spec.space && !spec.plus) {
      // Positive infinity shows its plus even without the flag; the space flag alone replaces it
      // with a blank.
      text = " Inf";
    }
    Spec s = spec;
    // Zeros in front of "NaN" or "+Inf" would make no number, so the padding here is blank.
    s.zero = false;
    pad(out, text, s);
    return;
  }
  std::string num;
  // %v uses the shortest exact digits whatever the precision; %g and %G do so only when none is
  // given.
  if (verb == 'v' || ((verb == 'g' || verb == 'G') && spec.prec < 0)) {
    appendShortestFloat(num, d, verb == 'G');
  } else {
    char fmt[8];
    char conv = verb == 'F' ? 'f' : verb;
    // Builds a format such as "%.*f", with the precision passed as an argument. Width and flags
    // stay out of it, because the code below applies them.
    std::snprintf(fmt, sizeof fmt, "%%.*%c", conv);
    char buf[400];
    const int prec = spec.prec < 0 ? 6 : (spec.prec > 300 ? 300 : spec.prec);
    int n = std::snprintf(buf, sizeof buf, fmt, prec, d);
    if (n < 0) n = 0;
    // snprintf returns the length it needed. 1e308 with six decimals takes 316 characters and
    // fits; with 300 decimals it takes 610, so it is printed again into a string of the right
    // size.
    if (static_cast<std::size_t>(n) >= sizeof buf) {
      std::string big(static_cast<std::size_t>(n) + 1, '\0');
      std::snprintf(big.data(), big.size(), fmt, prec, d);
      big.resize(static_cast<std::size_t>(n));
      num = std::move(big);
    } else {
      num.assign(buf, static_cast<std::size_t>(n));
    }
  }
  // Sign: '-' from the number, '+' or ' ' when asked for.
  std::string_view body = num;
  // The sign is split off so that zeros can go between it and the digits: -3.14159 with "%08.2f"
  // gives "-0003.14".
  char sign = 0;
  if (!body.empty() && body.front() == '-') {
    sign = '-';
    body.remove_prefix(1);
  } else if (spec.plus) {
    sign = '+';
  } else if (spec.space) {
    sign = ' ';
  }
  const std::size_t len = body.size() + (sign ? 1 : 0);
  if (spec.zero && !spec.minus && spec.width > 0 && static_cast<std::size_t>(spec.width) > len) {
    if (sign) out.push_back(sign);
    out.append(static_cast<std::size_t>(spec.width) - len, '0');
    out += body;
    return;
  }
  std::string field;
  if (sign) field.push_back(sign);
  field += body;
  Spec s = spec;
  s.zero = false;
  pad(out, field, s);
}

const char* typeName(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::Nil: return "<nil>";
    case Arg::Kind::String: return "string";
    case Arg::Kind::Int: return "int";
    case Arg::Kind::Uint: return "uint";
    case Arg::Kind::Double: return "float64";
    case Arg::Kind::Bool: return "bool";
    case Arg::Kind::Duration: return "time.Duration";
    case Arg::Kind::Time: return "time.Time";
    case Arg::Kind::Error: return "error";
  }
  return "?";
}

// Declared ahead because badVerb and formatArg call each other. The recursion ends because badVerb
// passes "v", which formatArg accepts for every kind.
void formatArg(std::string& out, const Arg& a, std::string_view verb, const Spec& spec);

// The text "hi" under %d gives "%!d(string=hi)", showing both the type and the value; nil gives
// "%!d(<nil>)".
void badVerb(std::string& out, const Arg& a, std::string_view verb) {
  out += "%!";
  out += verb;
  out.push_back('(');
  if (a.kind() == Arg::Kind::Nil) {
    out += "<nil>";
  } else {
    out += typeName(a);
    out.push_back('=');
    formatArg(out, a, "v", Spec{});
  }
  out.push_back(')');
}

// A value whose default text is a string (errors, durations, times).
void formatText(std::string& out, std::string_view text, const Arg& a, std::string_view verb, const Spec& spec) {
  // A verb of more than one byte becomes 0 and so reaches the default case.
  switch (verb.size() == 1 ? verb[0] : 0) {
    case 'v':
    case 's':
    case 'w': pad(out, firstRunes(text, spec.prec), spec); return;
    case 'q': {
      std::string q;
      // The precision cuts the text before quoting, so it never splits an escape, while the width
      // below counts the quotes and escapes too. The plus flag asks for pure ASCII.
      appendQuoted(q, firstRunes(text, spec.prec), spec.plus);
      pad(out, q, spec);
      return;
    }
    case 'x':
    case 'X': {
      std::string h;
      appendHexBytes(h, text, spec, verb[0] == 'X');
      pad(out, h, spec);
      return;
    }
    default: badVerb(out, a, verb);
  }
}

void formatArg(std::string& out, const Arg& a, std::string_view verb, const Spec& spec) {
  const char v = verb.size() == 1 ? verb[0] : 0;
  switch (a.kind()) {
    case Arg::Kind::Nil:
      if (v == 'v') {
        pad(out, "<nil>", spec);
      } else {
        badVerb(out, a, verb);
      }
      return;
    case Arg::Kind::String: formatText(out, a.str(), a, verb, spec); return;
    case Arg::Kind::Int:
    case Arg::Kind::Uint: {
      const bool neg = a.kind() == Arg::Kind::Int && a.integer() < 0;
      // Negated in unsigned arithmetic, since the smallest int64 has no positive counterpart: it
      // gives 9223372036854775808 without signed overflow.
      const std::uint64_t mag = a.kind() == Arg::Kind::Uint ? a.uinteger()
                                : neg                       ? ~static_cast<std::uint64_t>(a.integer()) + 1
                                                            : static_cast<std::uint64_t>(a.integer());
      switch (v) {
        case 'v':
        case 'd': formatInteger(out, mag, neg, 'd', spec); return;
        case 'x':
        case 'X': formatInteger(out, mag, neg, v, spec); return;
        case 'q':
          // An integer under %q is a code point: 65 prints as 'A'. Surrogates, which are not
          // characters, are shown as U+FFFD, and so are negative values and those above 0x10FFFF.
          if (!neg && mag <= 0x10FFFF) {
            std::string q = "'";
            auto r = static_cast<std::int32_t>(mag);
            if (r >= 0xD800 && r <= 0xDFFF) r = 0xFFFD;
            appendEscapedRune(q, r, '\'', spec.plus);
            q.push_back('\'');
            pad(out, q, spec);
          } else {
            pad(out, "'\xef\xbf\xbd'", spec);
          }
          return;
        default: badVerb(out, a, verb); return;
      }
    }
    case Arg::Kind::Double:
      switch (v) {
        case 'v':
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': formatFloat(out, a.real(), v, spec); return;
        default: badVerb(out, a, verb); return;
      }
    case Arg::Kind::Bool:
      if (v == 'v' || v == 't') {
        pad(out, a.boolean() ? "true" : "false", spec);
      } else {
        badVerb(out, a, verb);
      }
      return;
    case Arg::Kind::Duration:
      // %d shows the stored integer itself; other verbs work on the duration's text, so %s and %q
      // behave as they do for strings.
      if (v == 'd') {
        const std::int64_t n = a.integer();
        const bool neg = n < 0;
        formatInteger(out, neg ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n), neg, 'd', spec);
      } else {
        std::string text;
        AppendDuration(text, a.integer());
        formatText(out, text, a, verb, spec);
      }
      return;
    case Arg::Kind::Time: {
      std::string text;
      AppendTime(text, a.integer());
      formatText(out, text, a, verb, spec);
      return;
    }
    case Arg::Kind::Error: {
      std::string text;
      a.appendMessage(text);
      formatText(out, text, a, verb, spec);
      return;
    }
  }
}

// Reads a decimal number at fmt[i]; false when it is too large.
bool parseNumber(std::string_view fmt, std::size_t& i, int& value) {
  long long n = 0;
  bool ok = true;
  while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
    n = n * 10 + (fmt[i] - '0');
    if (n > kMaxWidth) {
      ok = false;
      // Held just above the limit so that n cannot overflow however many digits follow. The loop
      // still consumes them all, leaving i at the verb. Without any digit the value is 0 and the
      // result true.
      n = kMaxWidth + 1;
    }
    ++i;
  }
  value = static_cast<int>(n);
  return ok;
}

}  // namespace detail_format

// A plain cast of 0.1f would print as 0.10000000149011612. Going through the shortest text of the
// float gives the double 0.1, which prints as written.
double Arg::widen(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return d;
}

std::string Arg::message() const {
  std::string s;
  if (kind_ == Kind::Error) appendMessage(s);
  return s;
}

void AppendFormat(std::string& out, std::string_view fmt, std::span<const Arg> args) {
  using detail_format::Spec;
  std::size_t argi = 0;
  std::size_t i = 0;
  const std::size_t n = fmt.size();
  while (i < n) {
    const std::size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    Spec spec;
    for (; i < n; ++i) {
      const char c = fmt[i];
      if (c == '-') {
        spec.minus = true;
        // Minus wins over zero in either order: it clears the flag here, and a later '0' is
        // ignored, so "%-05d" and "%0-5d" mean the same.
        spec.zero = false;
      } else if (c == '+') {
        spec.plus = true;
      } else if (c == '#') {
        spec.sharp = true;
      } else if (c == ' ') {
        spec.space = true;
      } else if (c == '0') {
        spec.zero = !spec.minus;
      } else {
        break;
      }
    }
    // A width cannot start with 0, since the loop above has already taken leading zeros as flags.
    if (i < n && fmt[i] >= '1' && fmt[i] <= '9') {
      if (!detail_format::parseNumber(fmt, i, spec.width)) {
        out += "%!(BADWIDTH)";
        // The marker is written, and formatting goes on as if no width had been given.
        spec.width = -1;
      }
    }
    if (i < n && fmt[i] == '.') {
      ++i;
      // A point without digits means precision 0, so "%.f" equals "%.0f".
      spec.prec = 0;
      if (!detail_format::parseNumber(fmt, i, spec.prec)) {
        out += "%!(BADPREC)";
        spec.prec = -1;
      }
    }
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    std::size_t vlen = 1;
    if (static_cast<unsigned char>(fmt[i]) >= 0x80) {
      // A verb outside ASCII is taken as a whole character, so that the marker does not cut it in
      // two.
      vlen = decodeRune(fmt, i).size;
    }
    const std::string_view verb = fmt.substr(i, vlen);
    i += vlen;
    // Uses up no argument, and ignores flags or width before it: "%5%" prints a single percent
    // sign.
    if (verb == "%") {
      out.push_back('%');
      continue;
    }
    // "%d %d" with the one argument 7 gives "7 %!d(MISSING)".
    if (argi >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // The argument counts as used even when the verb does not suit it, so later verbs keep their
    // places.
    detail_format::formatArg(out, args[argi++], verb, spec);
  }
  // The format "x" with the integer 1 gives "x%!(EXTRA int=1)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      const Arg& a = args[k];
      if (a.kind() == Arg::Kind::Nil) {
        out += "<nil>";
        continue;
      }
      out += detail_format::typeName(a);
      out.push_back('=');
      detail_format::formatArg(out, a, "v", Spec{});
    }
    out.push_back(')');
  }
}

std::string Sprintf(std::string_view fmt, std::span<const Arg> args) {
  std::string out;
  // Only an estimate to save reallocations; the string grows when arguments are longer.
  out.reserve(fmt.size() + 16 * args.size());
  AppendFormat(out, fmt, args);
  return out;
}

std::string Sprintf(std::string_view fmt, std::initializer_list<Arg> args) {
  return Sprintf(fmt, std::span<const Arg>(args.begin(), args.size()));
}

void AppendValue(std::string& out, const Arg& arg) { detail_format::formatArg(out, arg, "v", detail_format::Spec{}); }

// Puts one blank between neighbouring values, whatever their kinds; without arguments it appends
// just the newline.
void AppendLine(std::string& out, std::span<const Arg> args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (k > 0) out.push_back(' ');
    AppendValue(out, args[k]);
  }
  out.push_back('\n');
}

std::string Quote(std::string_view s) {
  std::string out;
  // Room for the text and its two quotes; escapes make it grow.
  out.reserve(s.size() + 2);
  detail_format::appendQuoted(out, s, false);
  return out;
}

void AppendQuoted(std::string& out, std::string_view s, bool ascii_only) {
  detail_format::appendQuoted(out, s, ascii_only);
}

}  // namespace vd::text
