/*
 * Holds the non-template helpers shared by the encoder and decoder templates: error text, kind
 * names, and number conversions for floats and map keys. They keep no state, so they can be called
 * in any order.
 */
#include "platform/json/record.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace vd::json::detail_record {

std::string formatError(const DecodeError& e) {
  if (!e.message.empty()) {
    return e.path.empty() ? e.message : "json: field " + e.path + ": " + e.message;
  }
  std::string out = "json: cannot unmarshal " + e.got + " into ";
  out += e.path.empty() ? std::string("value") : "field " + e.path;
  out += " of type " + e.want;
  return out;
}

std::string_view kindName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int:
    case Value::Kind::Uint:
    case Value::Kind::Double: return "number";
    case Value::Kind::String: return "string";
    case Value::Kind::Array: return "array";
    case Value::Kind::Object: return "object";
  }
  return "value";
}

double floatToDouble(float f) {
  char buf[32];
  // A plain cast would expose the float's rounding: 0.1f would become 0.10000000149011612.
  const auto res = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  if (std::from_chars(buf, res.ptr, d).ec != std::errc()) return static_cast<double>(f);
  return d;
}

std::string integerKey(std::int64_t i) { return std::to_string(i); }
std::string integerKey(std::uint64_t u) { return std::to_string(u); }

bool parseIntegerKey(const std::string& s, std::int64_t& out) {
  const auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text has to be used up: "12x" stops at 'x' and is refused, although `out` already
  // holds 12 by then, so callers must check the result first.
  return !s.empty() && res.ec == std::errc() && res.ptr == s.data() + s.size();
}

bool parseIntegerKey(const std::string& s, std::uint64_t& out) {
  const auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && res.ec == std::errc() && res.ptr == s.data() + s.size();
}

}  // namespace vd::json::detail_record
