/*
 * Turns the cells of a MySQL result row into C++ values and words the errors for those that do not
 * fit. Each convert overload returns an empty string on success and the reason on failure, a
 * reason that scanError can place behind the column's index and name. Cells whose kind does not
 * match the target are mostly read through their text from asString, so one set of parsing rules
 * covers them. The rest serves outgoing parameters: copying Args and listing placeholders.
 */
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/mysql/row.hpp"

namespace vd::mysql {

// After the copy each Text parameter is set again from this object's own owned_, so that it does
// not depend on the strings of the source. The nth Text parameter takes owned_[n]: owned_ must
// hold one string per Text parameter, in parameter order.
Args& Args::operator=(const Args& o) {
  if (this == &o) return *this;
  owned_ = o.owned_;
  params_ = o.params_;
  std::size_t k = 0;
  for (Param& p : params_) {
    if (p.kind == Param::Kind::Text) p.text = owned_[k++];
  }
  return *this;
}

std::string placeholders(std::size_t n) {
  std::string out;
  // The first mark takes one character and each further one three, so n * 3 is enough: 3 gives "?,
  // ?, ?", and 0 gives an empty string.
  out.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) out.append(i == 0 ? "?" : ", ?");
  return out;
}

namespace detail_scan {

// The shortest text that reads back exactly, exponent form for large and small values.
std::string formatFloat(double f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::size_t e = sci.find('e');
  if (e == std::string::npos) return sci;  // inf, nan
  std::string mant = sci.substr(0, e);
  // atoi accepts the explicit plus sign: 1234.5 is written as 1.2345e+03 and gives 3.
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string sign;
  if (!mant.empty() && mant[0] == '-') {
    sign = "-";
    mant.erase(0, 1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  // 1e20 is still written out in full, while 1e21 becomes "1e+21" and 0.00001 becomes "1e-05".
  if (exp < -4 || exp >= 21) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out + eb;
  }
  r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Null gives an empty string, just as an empty text does; the number parsers below reject both as
// invalid syntax.
std::string asString(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Int: return std::to_string(c.i);
    case Cell::Kind::Uint: return std::to_string(c.u);
    case Cell::Kind::Double: return formatFloat(c.d);
    case Cell::Kind::Text: return std::string(c.text);
    case Cell::Kind::Null: break;
  }
  return {};
}

std::string_view goSourceType(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Int: return "int64";
    case Cell::Kind::Uint: return "uint64";
    case Cell::Kind::Double: return "float64";
    case Cell::Kind::Text: return "[]uint8";
    case Cell::Kind::Null: break;
  }
  return "<nil>";
}

// Double-quoted with escapes, for the texts that appear in these messages.
std::string quote(std::string_view s) {
  std::string out = "\"";
  // Bytes are taken as unsigned so that those from 0x80 up, the parts of UTF-8 characters, are
  // copied and not mistaken for control characters.
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", ch);
          out += b;
        } else {
          out.push_back(static_cast<char>(ch));
        }
    }
  }
  return out + "\"";
}

// A text cell abc read as an integer gives: converting driver.Value type []uint8 ("abc") to a
// int64: invalid syntax.
std::string conversionError(const Cell& c, std::string_view go_type, std::string_view why) {
  return "converting driver.Value type " + std::string(goSourceType(c)) + " (" + quote(asString(c)) + ") to a " +
         std::string(go_type) + ": " + std::string(why);
}

// A sign alone fails, since nothing is left after it. A double cell of 3.0 passes because its text
// is "3"; 1.5 fails at the point.
bool isDecimal(std::string_view s, bool allow_sign) {
  if (!s.empty() && allow_sign && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

}  // namespace detail_scan

namespace detail {

std::string convert(const Cell& c, std::string& out) {
  out = detail_scan::asString(c);
  return {};
}

std::string convert(const Cell& c, bool& out) {
  if (c.kind == Cell::Kind::Int || c.kind == Cell::Kind::Uint) {
    bool neg = c.kind == Cell::Kind::Int && c.i < 0;
    // A negative value wraps to a huge one here, which is why the sign is kept separately in neg.
    std::uint64_t v = c.kind == Cell::Kind::Int ? static_cast<std::uint64_t>(c.i) : c.u;
    if (!neg && v <= 1) {
      out = v == 1;
      return {};
    }
    return "sql/driver: couldn't convert " + detail_scan::asString(c) + " into type bool";
  }
  std::string s = detail_scan::asString(c);
  // Text and double cells come here, so a double 1.0 counts as true through its text "1". Other
  // spellings, such as "tRUE", are refused, and so is Null.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
    return {};
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    out = false;
    return {};
  }
  return "sql/driver: couldn't convert " + detail_scan::quote(s) + " into type bool";
}

std::string convert(const Cell& c, std::int64_t& out) {
  if (c.kind == Cell::Kind::Int) {
    out = c.i;
    return {};
  }
  std::string s = detail_scan::asString(c);
  if (!detail_scan::isDecimal(s, true)) return detail_scan::conversionError(c, "int64", "invalid syntax");
  // from_chars takes a minus sign but no plus, so the plus is stepped over. s[0] exists because
  // isDecimal has refused empty text.
  const char* begin = s.c_str() + (s[0] == '+' ? 1 : 0);
  auto r = std::from_chars(begin, s.c_str() + s.size(), out);
  // An unsigned cell above 9223372036854775807 ends here too, as it is parsed from its text.
  if (r.ec == std::errc::result_out_of_range) return detail_scan::conversionError(c, "int64", "value out of range");
  return {};
}

std::string convert(const Cell& c, std::uint64_t& out) {
  if (c.kind == Cell::Kind::Uint) {
    out = c.u;
    return {};
  }
  if (c.kind == Cell::Kind::Int && c.i >= 0) {
    out = static_cast<std::uint64_t>(c.i);
    return {};
  }
  std::string s = detail_scan::asString(c);
  // Negative integer cells fall through to this check, and their minus sign makes them invalid
  // syntax, not out of range.
  if (!detail_scan::isDecimal(s, false)) return detail_scan::conversionError(c, "uint64", "invalid syntax");
  auto r = std::from_chars(s.c_str(), s.c_str() + s.size(), out);
  if (r.ec == std::errc::result_out_of_range) return detail_scan::conversionError(c, "uint64", "value out of range");
  return {};
}

std::string convert(const Cell& c, double& out) {
  switch (c.kind) {
    case Cell::Kind::Double: out = c.d; return {};
    case Cell::Kind::Int: out = static_cast<double>(c.i); return {};
    case Cell::Kind::Uint: out = static_cast<double>(c.u); return {};
    default: break;
  }
  std::string s(c.text);
  if (s.empty()) return detail_scan::conversionError(c, "float64", "invalid syntax");
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The whole text must be used: "1.5x" stops early and is refused.
  if (end != s.c_str() + s.size()) return detail_scan::conversionError(c, "float64", "invalid syntax");
  // ERANGE is also reported for underflow. Only overflow returns a huge magnitude; a result close
  // to zero is accepted.
  if (errno == ERANGE && (v > 1 || v < -1)) return detail_scan::conversionError(c, "float64", "value out of range");
  out = v;
  return {};
}

std::string outOfRange(const Cell& c, std::string_view go_type) {
  return detail_scan::conversionError(c, go_type, "value out of range");
}

Error scanError(std::size_t index, std::string_view name, std::string_view reason) {
  return Error{"sql: Scan error on column index " + std::to_string(index) + ", name " + detail_scan::quote(name) +
                   ": " + std::string(reason),
               0};
}

Error countError(std::size_t columns, std::size_t destinations) {
  return Error{"sql: expected " + std::to_string(columns) + " destination arguments in Scan, not " +
                   std::to_string(destinations),
               0};
}

}  // namespace detail

}  // namespace vd::mysql
