#pragma once

// Record descriptions: one ordered field list per record drives the JSON
// writer and reader and the positional row scanner of the MySQL layer.
//
//   struct Company {
//     std::string id;
//     std::string name;
//     std::int64_t created_at = 0;
//     static constexpr auto fields() {
//       return std::tuple{
//           vd::json::field("id", &Company::id),
//           vd::json::field("name", &Company::name, vd::json::omitEmpty),
//           vd::json::field("created_at", &Company::created_at),
//       };
//     }
//   };
//
// Header-only and free of any parser library, so every layer may include it.

#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

namespace vd::json {

enum FieldFlags : unsigned {
  none = 0,
  omitEmpty = 1u << 0,  // left out of the written object when empty/zero/false/null
  skip = 1u << 1,       // never written or read as JSON (still scanned from rows)
};

template <class Record, class Member>
struct Field {
  using record_type = Record;
  using member_type = Member;
  std::string_view name;
  Member Record::*member;
  unsigned flags = none;

  constexpr Member& get(Record& r) const { return r.*member; }
  constexpr const Member& get(const Record& r) const { return r.*member; }
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member, unsigned flags = none) {
  return Field<Record, Member>{name, member, flags};
}

template <class T>
concept Described = requires { T::fields(); };

// Calls f(field) for every field of T in declared order.
template <Described T, class F>
constexpr void forEachField(F&& f) {
  std::apply([&](const auto&... fl) { (f(fl), ...); }, T::fields());
}

template <Described T>
constexpr std::size_t fieldCount() {
  return std::tuple_size_v<decltype(T::fields())>;
}

}  // namespace vd::json
