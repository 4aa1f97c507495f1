#pragma once

// Generic JSON encoder and decoder driven by the record descriptions of
// fields.hpp. `encode` writes records straight into the output text;
// `toValue` builds a Value for callers that need one. Supported member types:
//
//   bool, every integer type, float, double, std::string,
//   std::optional<X>              (nullopt is written as null),
//   std::vector<X>                (always an array; [] when empty),
//   std::optional<std::vector<X>> (null when never filled, [] when empty),
//   std::map<K, X>                (K a string or an integer; keys written sorted),
//   described records             (fields in declared order; omitEmpty, skip),
//   vd::json::Value               (passed through as it is),
//   types with their own JSON form: a member `Value toJsonValue() const` and
//   `std::expected<void, std::string> fromJsonValue(const Value&)`
//   (optionally `bool isJsonEmpty() const` for omitEmpty).
//
// Reading: object keys are matched to fields without regard to letter case,
// an exact match winning; unknown keys are skipped; a key given twice takes its
// last value; JSON null leaves the target unchanged (a Value target becomes
// null); a value of the wrong kind, a fraction or an out-of-range number for
// an integer, is an error. Fields that a failing decode did not reach keep
// their values, so decode into a fresh record when the result must be all or
// nothing.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/fields.hpp"
#include "platform/json/string_map.hpp"
#include "platform/json/value.hpp"

namespace vd::json {

template <class T>
concept CustomJson = requires(const T& c, T& m, const Value& v) {
  { c.toJsonValue() } -> std::same_as<Value>;
  { m.fromJsonValue(v) } -> std::same_as<std::expected<void, std::string>>;
};

namespace detail_record {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>>
    : std::bool_constant<std::is_same_v<K, std::string> || (std::is_integral_v<K> && !std::is_same_v<K, bool>)> {};
template <>
struct IsMap<StringMap> : std::true_type {};

template <class T>
inline constexpr bool kInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class>
inline constexpr bool kNoJsonForm = false;

// A decode failure: what was found, what was wanted, and the dotted path of
// field names leading to it; or a whole message from a custom reader.
struct DecodeError {
  std::string got;
  std::string want;
  std::string path;
  std::string message;
};

std::string formatError(const DecodeError& e);
std::string_view kindName(const Value& v);
// The shortest decimal text of the float, read as a double: 0.1f -> 0.1.
double floatToDouble(float f);
std::string integerKey(std::int64_t i);
std::string integerKey(std::uint64_t u);
bool parseIntegerKey(const std::string& s, std::int64_t& out);
bool parseIntegerKey(const std::string& s, std::uint64_t& out);

template <class T>
constexpr std::string_view typeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (kInteger<T>) {
    constexpr std::string_view s[] = {"int8", "int16", "int32", "int64"};
    constexpr std::string_view u[] = {"uint8", "uint16", "uint32", "uint64"};
    constexpr int idx = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
    return std::is_signed_v<T> ? s[idx] : u[idx];
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (IsVector<T>::value) {
    return "array";
  } else if constexpr (IsMap<T>::value || Described<T>) {
    return "object";
  } else {
    return "value";
  }
}

template <class T>
std::unexpected<DecodeError> mismatch(const Value& v) {
  return std::unexpected(DecodeError{std::string(kindName(v)), std::string(typeName<T>()), {}, {}});
}

template <class T>
bool isEmpty(const T& x) {
  if constexpr (std::is_same_v<T, Value>) {
    return x.isNull();
  } else if constexpr (CustomJson<T>) {
    if constexpr (requires {
                    { x.isJsonEmpty() } -> std::convertible_to<bool>;
                  }) {
      return x.isJsonEmpty();
    } else {
      return false;
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    return !x;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return x == 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return x.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !x.has_value();
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return x.empty();
  } else {
    return false;
  }
}

}  // namespace detail_record

template <class T>
Value toValue(const T& x) {
  using namespace detail_record;
  if constexpr (std::is_same_v<T, Value>) {
    return x;
  } else if constexpr (CustomJson<T>) {
    return x.toJsonValue();
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value(x);
  } else if constexpr (kInteger<T>) {
    if constexpr (std::is_signed_v<T>) {
      return Value(static_cast<long long>(x));
    } else {
      return Value(static_cast<unsigned long long>(x));
    }
  } else if constexpr (std::is_same_v<T, float>) {
    return Value(floatToDouble(x));
  } else if constexpr (std::is_floating_point_v<T>) {
    return Value(static_cast<double>(x));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return Value(std::string_view(x));
  } else if constexpr (IsOptional<T>::value) {
    return x.has_value() ? toValue(*x) : Value();
  } else if constexpr (IsVector<T>::value) {
    Array a;
    a.reserve(x.size());
    for (const auto& e : x) a.push_back(toValue<typename T::value_type>(e));
    return Value(std::move(a));
  } else if constexpr (IsMap<T>::value) {
    using K = typename T::key_type;
    Object o;
    o.reserve(x.size());
    if constexpr (std::is_same_v<K, std::string>) {
      for (const auto& [k, v] : x) o.emplace_back(k, toValue(v));  // std::map keeps them sorted
    } else {
      // Integer keys are written as decimal texts, sorted as texts.
      std::map<std::string, const typename T::mapped_type*> sorted;
      for (const auto& [k, v] : x) {
        if constexpr (std::is_signed_v<K>) {
          sorted.emplace(integerKey(static_cast<std::int64_t>(k)), &v);
        } else {
          sorted.emplace(integerKey(static_cast<std::uint64_t>(k)), &v);
        }
      }
      for (const auto& [k, v] : sorted) o.emplace_back(k, toValue(*v));
    }
    return Value(std::move(o));
  } else if constexpr (Described<T>) {
    Object o;
    o.reserve(fieldCount<T>());
    forEachField<T>([&](const auto& f) {
      if (f.flags & skip) return;
      const auto& m = f.get(x);
      if ((f.flags & omitEmpty) && isEmpty(m)) return;
      o.emplace_back(std::string(f.name), toValue(m));
    });
    return Value(std::move(o));
  } else {
    static_assert(kNoJsonForm<T>, "this type has no JSON form");
    return Value();
  }
}

namespace detail_record {

template <class T>
std::expected<void, DecodeError> decodeInto(const Value& v, T& out);

template <class I>
std::expected<void, DecodeError> decodeInteger(const Value& v, I& out) {
  constexpr auto lo = std::numeric_limits<I>::min();
  constexpr auto hi = std::numeric_limits<I>::max();
  if (const std::int64_t* p = v.asInt()) {
    if constexpr (std::is_signed_v<I>) {
      if (*p >= lo && *p <= hi) {
        out = static_cast<I>(*p);
        return {};
      }
    } else {
      if (*p >= 0 && static_cast<std::uint64_t>(*p) <= hi) {
        out = static_cast<I>(*p);
        return {};
      }
    }
  } else if (const std::uint64_t* u = v.asUint()) {
    if (*u <= static_cast<std::uint64_t>(hi)) {
      out = static_cast<I>(*u);
      return {};
    }
  }
  return mismatch<I>(v);
}

template <class F>
std::expected<void, DecodeError> decodeFloat(const Value& v, F& out) {
  double d = 0;
  if (const double* p = v.asDouble()) {
    d = *p;
  } else if (const std::int64_t* i = v.asInt()) {
    d = static_cast<double>(*i);
  } else if (const std::uint64_t* u = v.asUint()) {
    d = static_cast<double>(*u);
  } else {
    return mismatch<F>(v);
  }
  if constexpr (std::is_same_v<F, float>) {
    if (d > std::numeric_limits<float>::max() || d < -std::numeric_limits<float>::max()) return mismatch<F>(v);
  }
  out = static_cast<F>(d);
  return {};
}

// The JSON names of T's fields, a skipped field's empty: looked up for every
// member read, made once per record type.
template <class T>
const std::array<std::string_view, fieldCount<T>()>& fieldNames() {
  static const auto names = [] {
    std::array<std::string_view, fieldCount<T>()> n{};
    std::size_t i = 0;
    forEachField<T>([&](const auto& f) {
      if (!(f.flags & skip)) n[i] = f.name;
      ++i;
    });
    return n;
  }();
  return names;
}

template <class T>
std::expected<void, DecodeError> decodeRecord(const Value& v, T& out) {
  const Object* obj = v.asObject();
  if (obj == nullptr) return mismatch<T>(v);
  constexpr std::size_t n = fieldCount<T>();
  const auto& names = fieldNames<T>();
  // Members mostly come in the fields' order: the field after the one last
  // found is tried first (names are unique, so an exact match there is the
  // exact match).
  std::size_t next = 0;
  for (const auto& [key, member] : *obj) {
    std::size_t found = n;
    if (next < n && !key.empty() && names[next] == key) {
      found = next;
    } else {
      for (std::size_t i = 0; i < n && found == n; ++i) {
        if (!names[i].empty() && names[i] == key) found = i;
      }
      for (std::size_t i = 0; i < n && found == n; ++i) {
        if (!names[i].empty() && equalFold(names[i], key)) found = i;
      }
    }
    if (found == n) continue;  // unknown key
    next = found + 1;
    std::expected<void, DecodeError> r;
    std::size_t i = 0;
    forEachField<T>([&](const auto& f) {
      if (i++ != found) return;
      r = decodeInto(member, f.get(out));
      if (!r) {
        std::string& path = r.error().path;
        path = path.empty() ? std::string(f.name) : std::string(f.name) + "." + path;
      }
    });
    if (!r) return r;
  }
  return {};
}

template <class T>
std::expected<void, DecodeError> decodeInto(const Value& v, T& out) {
  if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return {};
  } else if constexpr (CustomJson<T>) {
    auto r = out.fromJsonValue(v);
    if (!r) return std::unexpected(DecodeError{{}, {}, {}, std::move(r.error())});
    return {};
  } else {
    if (v.isNull()) return {};  // null leaves the target as it is
    if constexpr (std::is_same_v<T, bool>) {
      const bool* b = v.asBool();
      if (b == nullptr) return mismatch<T>(v);
      out = *b;
      return {};
    } else if constexpr (kInteger<T>) {
      return decodeInteger(v, out);
    } else if constexpr (std::is_floating_point_v<T>) {
      return decodeFloat(v, out);
    } else if constexpr (std::is_same_v<T, std::string>) {
      const std::string* s = v.asString();
      if (s == nullptr) return mismatch<T>(v);
      out = *s;
      return {};
    } else if constexpr (IsOptional<T>::value) {
      const bool fresh = !out.has_value();
      if (fresh) out.emplace();
      auto r = decodeInto(v, *out);
      if (!r && fresh) out.reset();
      return r;
    } else if constexpr (IsVector<T>::value) {
      const Array* a = v.asArray();
      if (a == nullptr) return mismatch<T>(v);
      T next;
      next.reserve(a->size());
      for (const Value& e : *a) {
        typename T::value_type item{};
        auto r = decodeInto(e, item);
        if (!r) return r;
        next.push_back(std::move(item));
      }
      out = std::move(next);
      return {};
    } else if constexpr (IsMap<T>::value) {
      using K = typename T::key_type;
      const Object* o = v.asObject();
      if (o == nullptr) return mismatch<T>(v);
      for (const auto& [k, e] : *o) {
        typename T::mapped_type item{};
        auto r = decodeInto(e, item);
        if (!r) return r;
        if constexpr (std::is_same_v<K, std::string>) {
          out.insert_or_assign(k, std::move(item));
        } else {
          using Wide = std::conditional_t<std::is_signed_v<K>, std::int64_t, std::uint64_t>;
          Wide w = 0;
          if (!parseIntegerKey(k, w) || w < static_cast<Wide>(std::numeric_limits<K>::min()) ||
              w > static_cast<Wide>(std::numeric_limits<K>::max())) {
            return std::unexpected(DecodeError{"object key \"" + k + "\"", std::string(typeName<K>()), {}, {}});
          }
          out.insert_or_assign(static_cast<K>(w), std::move(item));
        }
      }
      return {};
    } else if constexpr (Described<T>) {
      return decodeRecord(v, out);
    } else {
      static_assert(kNoJsonForm<T>, "this type has no JSON form");
      return {};
    }
  }
}

}  // namespace detail_record

template <class T>
std::expected<void, std::string> fromValue(const Value& v, T& out) {
  auto r = detail_record::decodeInto(v, out);
  if (!r) return std::unexpected(detail_record::formatError(r.error()));
  return {};
}

namespace detail_record {

// Arrays at least this long reserve room for the rest once their first
// element is written, instead of growing the output step by step.
inline constexpr std::size_t kReserveFromLength = 8;

template <class T>
bool writeJson(std::string& out, const T& x, const WriteOptions& o, int depth);

template <class M>
bool writeMap(std::string& out, const M& m, const WriteOptions& o, int depth) {
  if (m.empty()) {
    out += "{}";
    return true;
  }
  using K = typename M::key_type;
  auto member = [&](std::string_view key, const auto& v, bool first) {
    out.push_back(first ? '{' : ',');
    if (o.indent > 0) detail_write::appendNewline(out, o.indent, depth + 1);
    detail_write::appendString(out, key, o.escapeHtml);
    out.push_back(':');
    if (o.indent > 0) out.push_back(' ');
    return writeJson(out, v, o, depth + 1);
  };
  bool first = true;
  if constexpr (std::is_same_v<K, std::string>) {
    for (const auto& [k, v] : m) {  // std::map keeps them sorted
      if (!member(k, v, first)) return false;
      first = false;
    }
  } else {
    // Integer keys are written as decimal texts, sorted as texts.
    std::vector<std::pair<std::string, const typename M::mapped_type*>> sorted;
    sorted.reserve(m.size());
    for (const auto& [k, v] : m) {
      if constexpr (std::is_signed_v<K>) {
        sorted.emplace_back(integerKey(static_cast<std::int64_t>(k)), &v);
      } else {
        sorted.emplace_back(integerKey(static_cast<std::uint64_t>(k)), &v);
      }
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, v] : sorted) {
      if (!member(k, *v, first)) return false;
      first = false;
    }
  }
  if (o.indent > 0) detail_write::appendNewline(out, o.indent, depth);
  out.push_back('}');
  return true;
}

// `,"name":` for every field of T, with the HTML escapes: what a compact
// answer writes before each member, made once per record type.
template <class T>
const std::array<std::string, fieldCount<T>()>& compactKeys() {
  static const auto keys = [] {
    std::array<std::string, fieldCount<T>()> k;
    std::size_t i = 0;
    forEachField<T>([&](const auto& f) {
      std::string& key = k[i++];
      key.push_back(',');
      detail_write::appendString(key, f.name, true);
      key.push_back(':');
    });
    return k;
  }();
  return keys;
}

template <class T>
bool writeRecord(std::string& out, const T& x, const WriteOptions& o, int depth) {
  const auto* keys = o.indent == 0 && o.escapeHtml ? &compactKeys<T>() : nullptr;
  bool any = false;
  bool ok = true;
  std::size_t i = 0;
  forEachField<T>([&](const auto& f) {
    const std::size_t index = i++;
    if (!ok || (f.flags & skip)) return;
    const auto& m = f.get(x);
    if ((f.flags & omitEmpty) && isEmpty(m)) return;
    if (keys != nullptr) {
      const std::string& key = (*keys)[index];
      out.append(key);
      if (!any) out[out.size() - key.size()] = '{';
    } else {
      out.push_back(any ? ',' : '{');
      if (o.indent > 0) detail_write::appendNewline(out, o.indent, depth + 1);
      detail_write::appendString(out, f.name, o.escapeHtml);
      out.push_back(':');
      if (o.indent > 0) out.push_back(' ');
    }
    any = true;
    ok = writeJson(out, m, o, depth + 1);
  });
  if (!ok) return false;
  if (!any) {
    out += "{}";
    return true;
  }
  if (o.indent > 0) detail_write::appendNewline(out, o.indent, depth);
  out.push_back('}');
  return true;
}

// Writes x straight into `out`, by the same rules as write(toValue(x)).
template <class T>
bool writeJson(std::string& out, const T& x, const WriteOptions& o, int depth) {
  if constexpr (std::is_same_v<T, Value>) {
    return detail_write::appendValue(out, x, o, depth);
  } else if constexpr (CustomJson<T>) {
    return detail_write::appendValue(out, x.toJsonValue(), o, depth);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += x ? "true" : "false";
    return true;
  } else if constexpr (kInteger<T>) {
    if constexpr (std::is_signed_v<T>) {
      detail_write::appendInt(out, static_cast<std::int64_t>(x));
    } else {
      detail_write::appendUint(out, static_cast<std::uint64_t>(x));
    }
    return true;
  } else if constexpr (std::is_same_v<T, float>) {
    return detail_write::appendDouble(out, floatToDouble(x));
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail_write::appendDouble(out, static_cast<double>(x));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    detail_write::appendString(out, x, o.escapeHtml);
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (!x.has_value()) {
      out += "null";
      return true;
    }
    return writeJson(out, *x, o, depth);
  } else if constexpr (IsVector<T>::value) {
    if (x.empty()) {
      out += "[]";
      return true;
    }
    out.push_back('[');
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (i > 0) out.push_back(',');
      if (o.indent > 0) detail_write::appendNewline(out, o.indent, depth + 1);
      if (!writeJson<typename T::value_type>(out, x[i], o, depth + 1)) return false;
      if (i == 0 && x.size() >= kReserveFromLength) {
        const std::size_t rest = (out.size() - start + 1) * (x.size() - 1);
        out.reserve(out.size() + rest + rest / 8);
      }
    }
    if (o.indent > 0) detail_write::appendNewline(out, o.indent, depth);
    out.push_back(']');
    return true;
  } else if constexpr (IsMap<T>::value) {
    return writeMap(out, x, o, depth);
  } else if constexpr (Described<T>) {
    return writeRecord(out, x, o, depth);
  } else {
    static_assert(kNoJsonForm<T>, "this type has no JSON form");
    return false;
  }
}

}  // namespace detail_record

// Appends the JSON text of a value to `out`, written straight from the record
// descriptions. False when it holds a NaN or an infinity; `out` is then left
// as it was.
template <class T>
bool encodeInto(std::string& out, const T& x, const WriteOptions& opts = {}) {
  const std::size_t mark = out.size();
  if (detail_record::writeJson(out, x, opts, 0)) return true;
  out.resize(mark);
  return false;
}

// Encodes a value as JSON text; nullopt when it holds a NaN or an infinity.
template <class T>
std::optional<std::string> encode(const T& x, const WriteOptions& opts = {}) {
  std::string out;
  out.reserve(256);
  if (!encodeInto(out, x, opts)) return std::nullopt;
  return out;
}

namespace detail_record {

// Calls member(key, value) for each member of an object whose keys and values
// are all plain strings (printable ASCII without escapes), the usual text of
// a string map column. False as soon as the text has any other form; the
// caller then reads it the general way.
template <class F>
bool forEachPlainMember(std::string_view s, F&& member) {
  std::size_t i = 0;
  auto space = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  };
  auto text = [&](std::string_view& out) {
    if (i >= s.size() || s[i] != '"') return false;
    const std::size_t start = ++i;
    while (i < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        out = s.substr(start, i - start);
        ++i;
        return true;
      }
      if (c < 0x20 || c >= 0x7f || c == '\\') return false;
      ++i;
    }
    return false;
  };
  space();
  if (i >= s.size() || s[i] != '{') return false;
  ++i;
  space();
  if (i < s.size() && s[i] == '}') return true;
  for (;;) {
    std::string_view key, value;
    space();
    if (!text(key)) return false;
    space();
    if (i >= s.size() || s[i] != ':') return false;
    ++i;
    space();
    if (!text(value)) return false;
    member(key, value);
    space();
    if (i >= s.size()) return false;
    if (s[i] == '}') return true;
    if (s[i++] != ',') return false;
  }
}

template <class T>
struct IsStringMap : std::false_type {};
template <class C, class A>
struct IsStringMap<std::map<std::string, std::string, C, A>> : std::true_type {};
template <class T>
struct IsOptionalStringMap : std::false_type {};
template <>
struct IsStringMap<StringMap> : std::true_type {};
template <class M>
struct IsOptionalStringMap<std::optional<M>> : IsStringMap<M> {};

// Reads the members of a plain text into a string map; false when the text
// is not plain, and the map is then left as it was.
template <class M>
bool readPlainMembers(std::string_view body, M& out) {
  std::size_t members = 0, bytes = 0;
  if (!forEachPlainMember(body, [&](std::string_view k, std::string_view v) {
        ++members;
        bytes += k.size() + v.size();
      }))
    return false;
  if constexpr (std::is_same_v<M, StringMap>) {
    out.reserve(out.size() + members, bytes);
    forEachPlainMember(body, [&](std::string_view k, std::string_view v) { out.insert_or_assign(k, v); });
  } else {
    forEachPlainMember(
        body, [&](std::string_view k, std::string_view v) { out.insert_or_assign(std::string(k), std::string(v)); });
  }
  return true;
}

// A string map (or an optional one) read from plain text without a value
// tree, with the same result as the general way; false when the text is not
// plain and nothing was changed.
template <class T>
bool decodePlainStringMap(std::string_view body, T& out) {
  if constexpr (IsOptionalStringMap<T>::value) {
    if (out) return readPlainMembers(body, *out);
    typename T::value_type fresh;
    if (!readPlainMembers(body, fresh)) return false;
    out.emplace(std::move(fresh));
    return true;
  } else if constexpr (IsStringMap<T>::value) {
    return readPlainMembers(body, out);
  } else {
    return false;
  }
}

}  // namespace detail_record

// Reads the first JSON value of the body into `out`.
template <class T>
std::expected<void, std::string> decode(std::string_view body, T& out) {
  if (detail_record::decodePlainStringMap(body, out)) return {};
  auto v = parse(body);
  if (!v) return std::unexpected(std::move(v.error()));
  return fromValue(*v, out);
}

}  // namespace vd::json
