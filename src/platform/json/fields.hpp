#pragma once

// Record descriptions: one ordered field list per record drives the JSON
// writer and reader and the positional row scanner of the MySQL layer.
//
//   struct Company {
//     std::string id;
//     std::string name;
//     std::int64_t created_at = 0;
//     static constexpr auto fields() {
//       return json::FieldList{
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

// The list a record's fields() returns: one base per field, built with
// braces like a tuple. Deducing a std::tuple's type from a braced list makes
// the compiler weigh every tuple constructor for every field, which made the
// record headers the most expensive part of the build; this plain aggregate
// costs a fraction. Lists written as std::tuple keep working.
template <std::size_t I, class F>
struct FieldSlot {
  F field;
};
template <class Seq, class... F>
struct FieldListImpl;
template <std::size_t... I, class... F>
struct FieldListImpl<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
  static constexpr std::size_t size = sizeof...(F);
  constexpr auto tuple() const { return std::tuple<F...>{static_cast<const FieldSlot<I, F>&>(*this).field...}; }
  template <class Fn>
  constexpr void each(Fn&& fn) const {
    (fn(static_cast<const FieldSlot<I, F>&>(*this).field), ...);
  }
};
template <class... F>
struct FieldList : FieldListImpl<std::index_sequence_for<F...>, F...> {};
template <class... F>
FieldList(F...) -> FieldList<F...>;

// Joins field lists (FieldList or std::tuple) into one, for rows that extend
// another record's fields.
template <class L>
constexpr auto asTuple(const L& l) {
  if constexpr (requires { l.tuple(); }) {
    return l.tuple();
  } else {
    return l;
  }
}
template <class... L>
constexpr auto catFields(const L&... l) {
  return std::tuple_cat(asTuple(l)...);
}

template <class T>
concept Described = requires {
  T::fields();
};

// Calls f(field) for every field of T in declared order.
template <Described T, class F>
constexpr void forEachField(F&& f) {
  if constexpr (requires { T::fields().each(f); }) {
    T::fields().each(f);
  } else {
    std::apply([&](const auto&... fl) { (f(fl), ...); }, T::fields());
  }
}

template <Described T>
constexpr std::size_t fieldCount() {
  if constexpr (requires { decltype(T::fields())::size; }) {
    return decltype(T::fields())::size;
  } else {
    return std::tuple_size_v<decltype(T::fields())>;
  }
}

}  // namespace vd::json
