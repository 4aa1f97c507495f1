#pragma once

// The project's own JSON value: what the rest of the code sees instead of a
// parser library. Objects keep their members in insertion order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vd::json {

class Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  enum class Kind { Null, Bool, Int, Uint, Double, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  // Unsigned numbers that fit in int64 are held as Int, so that equal numbers
  // compare equal whatever their source; Uint holds only values above INT64_MAX.
  Value(unsigned u) : v_(static_cast<std::int64_t>(u)) {}
  Value(unsigned long u) { setUnsigned(u); }
  Value(unsigned long long u) { setUnsigned(u); }
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isNumber() const { return kind() == Kind::Int || kind() == Kind::Uint || kind() == Kind::Double; }

  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const Array* asArray() const { return std::get_if<Array>(&v_); }
  Array* asArray() { return std::get_if<Array>(&v_); }
  const Object* asObject() const { return std::get_if<Object>(&v_); }
  Object* asObject() { return std::get_if<Object>(&v_); }
  const std::int64_t* asInt() const { return std::get_if<std::int64_t>(&v_); }
  const std::uint64_t* asUint() const { return std::get_if<std::uint64_t>(&v_); }
  const double* asDouble() const { return std::get_if<double>(&v_); }

  // Member lookup on an object: exact key first, then without regard to
  // letter case. Null when absent or when this is not an object.
  const Value* find(std::string_view key) const;

  bool operator==(const Value&) const = default;

 private:
  void setUnsigned(unsigned long long u) {
    if (u <= static_cast<unsigned long long>(INT64_MAX)) {
      v_ = static_cast<std::int64_t>(u);
    } else {
      v_ = static_cast<std::uint64_t>(u);
    }
  }

  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;
};

struct WriteOptions {
  int indent = 0;          // spaces per level; 0 writes compactly
  bool escapeHtml = true;  // <, > and & as \u003c, \u003e, \u0026
};

// Orders the members of every object in the value by key, at every depth
// (members with one key keep their order).
void sortKeys(Value& v);

// Writes the value. Fails (nullopt) on a NaN or infinite number anywhere in it.
std::optional<std::string> write(const Value& v, const WriteOptions& opts = {});

// The pieces both writers are made of: the one above and the record writer
// of record.hpp, which writes records straight into the output without
// building a Value first. Each appends to `out`.
namespace detail_write {

// A JSON string with the escapes of WriteOptions (runs that need no escape
// are copied whole).
void appendString(std::string& out, std::string_view s, bool escape_html);
// The shortest form that reads back exactly; false (nothing written) for a
// NaN or an infinity.
bool appendDouble(std::string& out, double d);
void appendInt(std::string& out, std::int64_t i);
void appendUint(std::string& out, std::uint64_t u);
// A line break and `indent * depth` blanks.
void appendNewline(std::string& out, int indent, int depth);
// A whole value at nesting depth `depth`; false on a NaN or an infinity.
bool appendValue(std::string& out, const Value& v, const WriteOptions& o, int depth);

}  // namespace detail_write

// Reads the first JSON value of the text; what follows it is not looked at.
// Whole numbers are kept exactly (Int, or Uint above INT64_MAX); numbers with a
// fraction or an exponent, and whole numbers beyond uint64, become Double.
// Invalid UTF-8 and unpaired surrogate escapes inside strings read as U+FFFD.
std::expected<Value, std::string> parse(std::string_view text);

// Compares two keys without regard to letter case (simple Unicode folding).
bool equalFold(std::string_view a, std::string_view b);

}  // namespace vd::json
