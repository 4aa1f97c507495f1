/*
 * Turns Value trees into JSON text and JSON text into Value trees, and looks up and sorts object
 * members. Writing goes from write() into appendValue, which recurses through containers and hands
 * scalars to the small append functions; those add to the caller's string and are also used by the
 * record encoder. Reading goes through a Parser that moves one position over the text, builds
 * containers bottom-up and stops at its first error. Both directions share the UTF-8 decoder: the
 * writer escapes broken sequences, the reader replaces them.
 */
#include "platform/json/value.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/text/utf8.hpp"

// The writer follows the rules clients of this server rely on: HTML-safe
// escapes, U+2028/U+2029 escaped, invalid UTF-8 written as \ufffd, floats in
// the shortest form that reads back exactly (plain decimal for magnitudes in
// [1e-6, 1e21), exponent form outside it), and the indented layout with empty
// containers kept on one line. The reader is a small recursive-descent parser
// with a nesting limit; it stops after the first value.

namespace vd::json {

namespace detail_value {

constexpr char kHex[] = "0123456789abcdef";
// The reader recurses for each nested container, so this bounds its stack use: 1000 open brackets
// are accepted, the 1001st is refused.
constexpr int kMaxDepth = 1000;

using text::appendUtf8;
using text::decodeRune;
using text::Rune;

// ---- writer ----------------------------------------------------------------

// Bytes that a string may carry as they are, with and without the HTML
// escapes: printable ASCII other than '"' and '\\'. Bytes from 0x80 up start a
// sequence that is checked on its own.
constexpr std::array<bool, 256> plainBytes(bool escape_html) {
  std::array<bool, 256> t{};
  // 0x7F is inside the range and so counts as plain; the word test in endsPlainRun agrees, and the
  // two must be changed together.
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = t['\\'] = false;
  if (escape_html) t['<'] = t['>'] = t['&'] = false;
  return t;
}
constexpr auto kPlainHtml = plainBytes(true);
constexpr auto kPlainAll = plainBytes(false);

// Whether any byte of the word is one of those that end a plain run: a
// control character, '"', '\\', a byte from 0x80 up, and with the HTML escapes
// '<', '>' and '&'. (Byte tests in the usual word-at-a-time form.)
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;
// Nonzero exactly when some byte of x is zero. A borrow may also flag a byte above a real zero, so
// the result answers yes or no but does not reliably tell which byte it was.
inline std::uint64_t zeroBytes(std::uint64_t x) { return (x - kOnes) & ~x & kHighs; }
// The product repeats c in all eight bytes (0x22 gives 0x2222222222222222), and the xor then turns
// bytes equal to c into zero.
inline std::uint64_t bytesEqual(std::uint64_t x, unsigned char c) { return zeroBytes(x ^ (kOnes * c)); }
inline bool endsPlainRun(std::uint64_t x, bool escape_html) {
  // The first term catches bytes from 0x80 up, the second bytes below 0x20: subtracting 0x20 sets
  // their high bit, while `~x` leaves out bytes that had it set before.
  std::uint64_t hit = (x & kHighs) | ((x - kOnes * 0x20) & ~x & kHighs) | bytesEqual(x, '"') | bytesEqual(x, '\\');
  if (escape_html) hit |= bytesEqual(x, '<') | bytesEqual(x, '>') | bytesEqual(x, '&');
  return hit != 0;
}

// The end of the run of plain bytes that starts at i.
inline std::size_t plainPrefix(const char* p, std::size_t i, std::size_t n, bool escape_html) {
  // The bound keeps the eight-byte load inside the text, and memcpy makes it valid at any
  // alignment.
  while (i + 8 <= n) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    // The stopping byte is somewhere in this word; the table loop below finds its exact place. The
    // same loop handles a tail shorter than eight bytes.
    if (endsPlainRun(x, escape_html)) break;
    i += 8;
  }
  const std::array<bool, 256>& plain = escape_html ? kPlainHtml : kPlainAll;
  while (i < n && plain[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, sizeof esc);
    }
  }
}

}  // namespace detail_value

namespace detail_write {

// Copies the text in runs. `i` scans ahead while `run` marks the first byte not yet copied; an
// escape first flushes the bytes between them and then moves `run` past what it replaced.
void appendString(std::string& out, std::string_view s, bool escape_html) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = detail_value::plainPrefix(p, 0, n, escape_html);
  // Enough for the text and its two quotes when nothing needs escaping; escapes may still make the
  // string grow.
  out.reserve(out.size() + n + 2);
  out.append(1, '"');
  std::size_t run = 0;  // start of the bytes not yet copied
  while (i < n) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      out.append(p + run, i - run);
      detail_value::appendEscape(out, c);
      // The escaped byte has been written in its new form, so the next run starts after it.
      run = ++i;
    } else {
      const detail_value::Rune r = detail_value::decodeRune(s, i);
      // Other valid sequences stay in the current run and are copied unchanged with it. U+2028 and
      // U+2029 are escaped whatever `escape_html` says.
      if (!r.valid || r.value == 0x2028 || r.value == 0x2029) {
        out.append(p + run, i - run);
        out += !r.valid ? "\\ufffd" : r.value == 0x2028 ? "\\u2028" : "\\u2029";
        run = i + r.size;
      }
      // Progress depends on decodeRune reporting a size of at least one, for invalid input too.
      i += r.size;
    }
    i = detail_value::plainPrefix(p, i, n, escape_html);
  }
  out.append(p + run, n - run);
  out.append(1, '"');
}

bool appendDouble(std::string& out, double d) {
  // JSON has no text for NaN or infinity. Nothing has been appended at this point, but enclosing
  // containers may already have written their part.
  if (!std::isfinite(d)) return false;
  const double a = std::fabs(d);
  // Zero is kept out of the exponent form, which its size below 1e-6 would otherwise choose. So
  // 1e20 is written as 100000000000000000000, and 1e21 as 1e+21.
  const bool exp_form = a != 0 && (a < 1e-6 || a >= 1e21);
  // Fixed form is used only below 1e21 and from 1e-6 up, so it needs at most 21 digits before the
  // point or a few zeros and the significant digits after it; 64 bytes cover both forms.
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, d, exp_form ? std::chars_format::scientific : std::chars_format::fixed);
  // Exponents keep at least two digits, as the API has always written them: 1e-07, 1e+21.
  out.append(buf, res.ptr);
  return true;
}

void appendInt(std::string& out, std::int64_t i) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

void appendUint(std::string& out, std::uint64_t u) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, res.ptr);
}

void appendNewline(std::string& out, int indent, int depth) {
  out.push_back('\n');
  // Callers check that `indent` is above zero first; a negative one would turn into a huge count
  // here. Indent 2 at depth 3 gives six spaces.
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

// `depth` is the level of the value itself: members are indented one level deeper, and the closing
// bracket returns to `depth`. A false result from a nested double ends the whole walk at once and
// leaves half-written text in `out`, which the caller has to drop or cut off.
bool appendValue(std::string& out, const Value& v, const WriteOptions& o, int depth) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return true;
    case Value::Kind::Bool: out += *v.asBool() ? "true" : "false"; return true;
    case Value::Kind::Int: appendInt(out, *v.asInt()); return true;
    case Value::Kind::Uint: appendUint(out, *v.asUint()); return true;
    case Value::Kind::Double: return appendDouble(out, *v.asDouble());
    case Value::Kind::String: appendString(out, *v.asString(), o.escapeHtml); return true;
    case Value::Kind::Array: {
      // Dereferencing relies on the accessor matching the kind just switched on; a new kind needs
      // its own case and accessor.
      const Array& a = *v.asArray();
      if (a.empty()) {
        out += "[]";
        return true;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (o.indent > 0) appendNewline(out, o.indent, depth + 1);
        if (!appendValue(out, a[i], o, depth + 1)) return false;
      }
      if (o.indent > 0) appendNewline(out, o.indent, depth);
      out.push_back(']');
      return true;
    }
    case Value::Kind::Object: {
      const Object& obj = *v.asObject();
      if (obj.empty()) {
        out += "{}";
        return true;
      }
      out.push_back('{');
      for (std::size_t i = 0; i < obj.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (o.indent > 0) appendNewline(out, o.indent, depth + 1);
        // Members go out in stored order, repeated keys included; call sortKeys first when the
        // order matters.
        appendString(out, obj[i].first, o.escapeHtml);
        out.push_back(':');
        if (o.indent > 0) out.push_back(' ');
        if (!appendValue(out, obj[i].second, o, depth + 1)) return false;
      }
      if (o.indent > 0) appendNewline(out, o.indent, depth);
      out.push_back('}');
      return true;
    }
  }
  return false;
}

}  // namespace detail_write

namespace detail_value {

// ---- reader ----------------------------------------------------------------

class Parser {
 public:
  // Keeps a view, not a copy, so the text must outlive the parser.
  explicit Parser(std::string_view text) : s_(text) {}

  // Good for one call per parser: the position is not reset, and the error text is moved out.
  // Bytes after the first value are not looked at, so "1 x" reads as 1.
  std::expected<Value, std::string> run() {
    Value v;
    skipSpace();
    if (!parseValue(v, 0)) return std::unexpected(std::move(err_));
    return v;
  }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  // Must not be called at the end of the text. The cast makes bytes from 0x80 up compare as 128 to
  // 255 where plain char is signed.
  unsigned char peek() const { return static_cast<unsigned char>(s_[pos_]); }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // Shows a byte in single quotes for an error message, keeping the message printable: 0x01
  // becomes '\x01', and so do bytes from 0x7F up in their own hex digits.
  static std::string quoteChar(unsigned char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    switch (c) {
      case '\n': return "'\\n'";
      case '\r': return "'\\r'";
      case '\t': return "'\\t'";
      default: break;
    }
    std::string q = "'\\x";
    q.push_back(kHex[c >> 4]);
    q.push_back(kHex[c & 0xF]);
    q.push_back('\'');
    return q;
  }

  // Fails at the current byte: the end of input, or an invalid character.
  bool fail(std::string_view context) {
    // The context is dropped at the end of input, which is why callers that have just seen atEnd()
    // pass an empty one.
    if (atEnd()) {
      err_ = "unexpected end of JSON input";
    } else {
      err_ = "invalid character " + quoteChar(peek()) + " " + std::string(context);
    }
    return false;
  }

  // Expects the position on the value's first byte, with white space already skipped. `depth`
  // counts the containers already open; scalars do not add to it. On success the position is just
  // past the value.
  bool parseValue(Value& out, int depth) {
    if (atEnd()) return fail("");
    switch (peek()) {
      case '{': return parseObject(out, depth + 1);
      case '[': return parseArray(out, depth + 1);
      case '"': {
        std::string str;
        if (!parseString(str)) return false;
        out = Value(std::move(str));
        return true;
      }
      case 't': return parseLiteral("true", Value(true), out);
      case 'f': return parseLiteral("false", Value(false), out);
      case 'n': return parseLiteral("null", Value(), out);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parseNumber(out);
        return fail("looking for beginning of value");
    }
  }

  bool parseLiteral(std::string_view word, Value v, Value& out) {
    for (std::size_t k = 0; k < word.size(); ++k, ++pos_) {
      // The position moves along with `k`, so the error names the first byte that differs: "trux"
      // reports 'x' in literal true, expecting 'e'.
      if (atEnd() || peek() != static_cast<unsigned char>(word[k])) {
        if (k == 0) return fail("looking for beginning of value");
        return fail("in literal " + std::string(word) + " (expecting '" + word[k] + "')");
      }
    }
    out = std::move(v);
    return true;
  }

  bool isDigit() const { return !atEnd() && peek() >= '0' && peek() <= '9'; }

  bool parseNumber(Value& out) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (!isDigit()) return fail("in numeric literal");
    // A leading zero ends the integer part. "[012]" therefore reads 0 and then fails at '1' as an
    // invalid character after an array element.
    if (peek() == '0') {
      ++pos_;
    } else {
      while (isDigit()) ++pos_;
    }
    // A decimal point or an exponent makes the number a double, even when its value is whole, as
    // in 1.0 or 1e3.
    bool whole = true;
    if (!atEnd() && peek() == '.') {
      ++pos_;
      whole = false;
      if (!isDigit()) return fail("after decimal point in numeric literal");
      while (isDigit()) ++pos_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      whole = false;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!isDigit()) return fail("in exponent of numeric literal");
      while (isDigit()) ++pos_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (whole) {
      // Signed for negative numbers and unsigned for the rest keeps whole numbers exact from -2^63
      // to 2^64-1. Beyond that, from_chars reports a range error and the number is read as a
      // double below: 18446744073709551616 becomes the double 2^64.
      if (negative) {
        std::int64_t i = 0;
        const auto res = std::from_chars(first, last, i);
        if (res.ec == std::errc() && res.ptr == last) {
          out = Value(static_cast<long long>(i));
          return true;
        }
      } else {
        std::uint64_t u = 0;
        const auto res = std::from_chars(first, last, u);
        if (res.ec == std::errc() && res.ptr == last) {
          out = Value(static_cast<unsigned long long>(u));
          return true;
        }
      }
    }
    double d = 0;
    const auto res = std::from_chars(first, last, d);
    // from_chars gives the same code for too large and too small and leaves `d` unset, so strtod
    // decides: 1e400 gives infinity and is refused, 1e-400 gives zero. The copy supplies the
    // terminating null that strtod needs.
    if (res.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero (or a subnormal); overflow is refused.
      const std::string copy(first, last);
      d = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(d)) {
        err_ = "number " + copy + " is out of range";
        return false;
      }
    } else if (res.ec != std::errc() || res.ptr != last) {
      err_ = "invalid number " + std::string(first, last);
      return false;
    }
    out = Value(d);
    return true;
  }

  // Reads four hex digits as a number from 0 to 0xFFFF, so -1 can stand for text that is too short
  // or not hex.
  int hex4(std::size_t at) const {
    if (at + 4 > s_.size()) return -1;
    int r = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = s_[at + k];
      r <<= 4;
      if (c >= '0' && c <= '9') {
        r |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        r |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        r |= c - 'A' + 10;
      } else {
        return -1;
      }
    }
    return r;
  }

  // Starts on the opening quote and ends just past the closing one, appending the decoded text to
  // `out`. On failure `out` keeps what was decoded so far; both callers then discard it.
  bool parseString(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (atEnd()) return fail("");
      const unsigned char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("in string literal");
      if (c == '\\') {
        ++pos_;
        if (atEnd()) return fail("");
        const unsigned char e = peek();
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            // Digits are checked one by one so that the position lands on the offending byte for
            // the message. After this loop the hex4 call below cannot return -1.
            for (std::size_t k = 1; k <= 4; ++k) {
              if (pos_ + k >= s_.size()) {
                pos_ = s_.size();
                return fail("");
              }
              const char h = s_[pos_ + k];
              if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) {
                pos_ += k;
                return fail("in \\u hexadecimal character escape");
              }
            }
            auto r = static_cast<char32_t>(hex4(pos_ + 1));
            // Leaves the position on the last hex digit; the shared step after the switch moves
            // past it. The six bytes added for a pair work the same way.
            pos_ += 4;
            if (r >= 0xD800 && r < 0xDC00) {
              // A high surrogate pairs with an immediately following low one.
              const std::size_t next = pos_ + 1;
              // The length check comes first because it guards the reads of the backslash, the 'u'
              // and the four digits.
              const int lo = next + 6 <= s_.size() && s_[next] == '\\' && s_[next + 1] == 'u' ? hex4(next + 2) : -1;
              if (lo >= 0xDC00 && lo < 0xE000) {
                r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
                pos_ += 6;
              } else {
                r = 0xFFFD;
              }
            } else if (r >= 0xDC00 && r < 0xE000) {
              // A low surrogate reached here had no high one before it, since a proper pair is
              // consumed together above.
              r = 0xFFFD;
            }
            appendUtf8(out, r);
            break;
          }
          default: return fail("in string escape code");
        }
        ++pos_;
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      const Rune r = decodeRune(s_, pos_);
      if (r.valid) {
        out.append(s_.substr(pos_, r.size));
      } else {
        // Broken UTF-8 does not fail the parse; the bytes decodeRune reports as one bad sequence
        // become one U+FFFD.
        appendUtf8(out, 0xFFFD);
      }
      pos_ += r.size;
    }
  }

  bool parseArray(Value& out, int depth) {
    if (depth > kMaxDepth) {
      // Set directly instead of through fail(), whose message would blame the current byte.
      err_ = "exceeded max depth";
      return false;
    }
    ++pos_;
    Array a;
    skipSpace();
    // The empty array is handled before the loop because the loop demands an element each time
    // round. That is also what refuses "[1,]": after the comma, ']' does not begin a value.
    if (!atEnd() && peek() == ']') {
      ++pos_;
      out = Value(std::move(a));
      return true;
    }
    while (true) {
      skipSpace();
      Value elem;
      if (!parseValue(elem, depth)) return false;
      a.push_back(std::move(elem));
      skipSpace();
      if (atEnd()) return fail("");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        // `out` is assigned only once the closing bracket is found, so a failure leaves it
        // unchanged.
        out = Value(std::move(a));
        return true;
      }
      return fail("after array element");
    }
  }

  bool parseObject(Value& out, int depth) {
    if (depth > kMaxDepth) {
      err_ = "exceeded max depth";
      return false;
    }
    ++pos_;
    Object o;
    skipSpace();
    if (!atEnd() && peek() == '}') {
      ++pos_;
      out = Value(std::move(o));
      return true;
    }
    while (true) {
      skipSpace();
      // Applies after a comma as well, so {"a":1,} is refused at the closing brace.
      if (atEnd() || peek() != '"') return fail("looking for beginning of object key string");
      std::string key;
      if (!parseString(key)) return false;
      skipSpace();
      if (atEnd() || peek() != ':') return fail("after object key");
      ++pos_;
      skipSpace();
      Value member;
      if (!parseValue(member, depth)) return false;
      // Repeated keys are kept in the order they were read; the readers of the object, such as
      // Value::find, decide which one counts.
      o.emplace_back(std::move(key), std::move(member));
      skipSpace();
      if (atEnd()) return fail("");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        out = Value(std::move(o));
        return true;
      }
      return fail("after object key:value pair");
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  // Written at the first failure; callers return false straight away, so a later message does not
  // replace it.
  std::string err_;
};

// Simple case folding: maps a letter to one representative of its case
// orbit. Covers ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic.
inline char32_t fold(char32_t r) {
  // The result is meant for comparison, not display. ASCII is handled first, and its other
  // characters return unchanged.
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if (r == 0x212A) return 'k';     // Kelvin sign
  if (r == 0x017F) return 's';     // long s
  if (r == 0x212B) return 0x00E5;  // Angstrom sign
  if (r == 0x00B5 || r == 0x039C) return 0x03BC;
  // 0x00D7 is the multiplication sign, which has no case; adding 0x20 would make it equal to the
  // division sign.
  if (r >= 0x00C0 && r <= 0x00DE && r != 0x00D7) return r + 0x20;
  if (r == 0x0178) return 0x00FF;
  // In these ranges capitals are even and their small letters follow at the next odd code, so
  // setting the low bit joins them: 0x0100 and 0x0101 both give 0x0101. The gaps leave out letters
  // that do not pair this way, such as the dotted and dotless i.
  if ((r >= 0x0100 && r <= 0x012F) || (r >= 0x0132 && r <= 0x0137) || (r >= 0x014A && r <= 0x0177)) return r | 1;
  // Here the parity is reversed, with capitals odd: 0x0139 and 0x013A both give 0x013A.
  if ((r >= 0x0139 && r <= 0x0148) || (r >= 0x0179 && r <= 0x017E)) return (r & 1) ? r + 1 : r;
  if (r >= 0x0391 && r <= 0x03A9 && r != 0x03A2) return r + 0x20;
  // Final sigma joins the ordinary small sigma, which is also where the capital 0x03A3 ends up.
  if (r == 0x03C2) return 0x03C3;
  if (r >= 0x0410 && r <= 0x042F) return r + 0x20;
  if (r >= 0x0400 && r <= 0x040F) return r + 0x50;
  return r;
}

}  // namespace detail_value

// Each side keeps its own index because letters that fold together may differ in length: the
// Kelvin sign takes three bytes and 'k' one. For the same reason sizes cannot be compared up
// front; equality needs both sides to end together.
bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ra = detail_value::decodeRune(a, i);
    const auto rb = detail_value::decodeRune(b, j);
    if (ra.value != rb.value && detail_value::fold(ra.value) != detail_value::fold(rb.value)) return false;
    i += ra.size;
    j += rb.size;
  }
  return i == a.size() && j == b.size();
}

// Tries an exact match over the whole object before ignoring case. With {"ID":1,"id":2}, "ID"
// finds 1, while "Id" has no exact match and finds 2, the last that folds alike. Returns null for
// a missing key or a value that is not an object. The pointer refers into this object and lasts
// only while its members are not changed.
const Value* Value::find(std::string_view key) const {
  const Object* obj = asObject();
  if (obj == nullptr) return nullptr;
  // A key given twice reads as its last occurrence.
  for (auto it = obj->rbegin(); it != obj->rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  for (auto it = obj->rbegin(); it != obj->rend(); ++it) {
    if (equalFold(it->first, key)) return &it->second;
  }
  return nullptr;
}

std::optional<std::string> write(const Value& v, const WriteOptions& opts) {
  std::string out;
  // The partly written text is dropped with the local string, so callers see a complete document
  // or nullopt.
  if (!detail_write::appendValue(out, v, opts, 0)) return std::nullopt;
  return out;
}

std::expected<Value, std::string> parse(std::string_view text) { return detail_value::Parser(text).run(); }

void sortKeys(Value& v) {
  if (auto* items = v.asArray()) {
    for (Value& item : *items) sortKeys(item);
  } else if (auto* members = v.asObject()) {
    // The stable sort keeps repeated keys in their original order, so the last occurrence still
    // wins an exact lookup afterwards. Keys compare byte by byte, which puts "B" before "a"; array
    // elements keep their order and are just sorted inside.
    std::stable_sort(members->begin(), members->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& member : *members) sortKeys(member.second);
  }
}

}  // namespace vd::json
