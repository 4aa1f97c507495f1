#pragma once

// printf-style formatting with the verbs of the system's message texts.
//
//   %v  default text: strings as they are, numbers in decimal (floats in the
//       shortest form, 1e+06 from a million on), true/false, an error as its
//       message, a duration as "5h29m59.5s", a point in time as
//       "2006-01-02 15:04:05.999999999 -0700 MST"
//   %s  like %v for texts, errors, durations and times
//   %d  integers (a duration as its nanoseconds)
//   %q  a text in double quotes with escapes (an integer as a quoted character)
//   %f  %.Nf  floats, 6 decimals unless N is given
//   %t  true/false
//   %x %X  integers in hex, texts as hex of their bytes
//   %w  as %v (the wrapped error's message)
//   %%  a percent sign
// Flags '-', '+', ' ', '#', '0' and a width (counted in characters, not bytes)
// pad the field. A verb that does not fit its argument prints
// "%!d(string=abc)", a verb without argument "%!d(MISSING)", arguments left
// over "%!(EXTRA int=1, string=x)".
//
// Arguments are taken as `Arg`, a non-owning view built implicitly from the
// value; it must not outlive the call it is passed to.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/text/time.hpp"

namespace vd::text {

// A value that reads as an error: it carries its text in a `message` member
// or returns it from `message()`.
template <class T>
concept ErrorLike = requires(const T& e) {
  { e.message } -> std::convertible_to<std::string_view>;
}
|| requires(const T& e) {
  { e.message() } -> std::convertible_to<std::string_view>;
};

class Arg {
 public:
  enum class Kind : std::uint8_t { Nil, String, Int, Uint, Double, Bool, Duration, Time, Error };

  Arg(std::nullptr_t) : kind_(Kind::Nil) {}
  Arg(std::string_view s) : kind_(Kind::String), s_(s) {}
  Arg(const std::string& s) : kind_(Kind::String), s_(s) {}
  Arg(const char* s)
      : kind_(s == nullptr ? Kind::Nil : Kind::String), s_(s == nullptr ? std::string_view{} : std::string_view{s}) {}
  Arg(char) = delete;  // a character or a number? say which

  template <class T>
  requires std::same_as<T, bool> Arg(T b) : kind_(Kind::Bool), b_(b) {}

  template <std::signed_integral T>
  requires(!std::same_as<T, char>) Arg(T v) : kind_(Kind::Int), i_(v) {}

  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
           !std::same_as<T, char32_t>) Arg(T v)
      : kind_(Kind::Uint), u_(v) {}

  template <std::floating_point T>
  Arg(T v) : kind_(Kind::Double), d_(widen(v)) {}

  Arg(Duration d) : kind_(Kind::Duration), i_(d.nanos) {}
  template <class Rep, class Period>
  Arg(std::chrono::duration<Rep, Period> d) : Arg(Duration(d)) {}

  template <class Dur>
  Arg(std::chrono::time_point<std::chrono::system_clock, Dur> t)
      : kind_(Kind::Time), i_(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()) {}

  template <ErrorLike E>
  Arg(const E& e) : kind_(Kind::Error), obj_(&e), msg_(&Arg::appendMessageOf<E>) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return s_; }                      // String
  std::int64_t integer() const { return i_; }                      // Int, Duration (nanos), Time (Unix nanos)
  std::uint64_t uinteger() const { return u_; }                    // Uint
  double real() const { return d_; }                               // Double
  bool boolean() const { return b_; }                              // Bool
  void appendMessage(std::string& out) const { msg_(obj_, out); }  // Error
  std::string message() const;                                     // Error

 private:
  template <class E>
  static void appendMessageOf(const void* p, std::string& out) {
    const E& e = *static_cast<const E*>(p);
    if constexpr (requires {
                    { e.message } -> std::convertible_to<std::string_view>;
                  }) {
      out += std::string_view(e.message);
    } else {
      out += std::string_view(e.message());
    }
  }

  // A float keeps its own shortest digits (0.1f reads as 0.1, not 0.10000000149011612).
  static double widen(float f);
  static double widen(double d) { return d; }
  static double widen(long double d) { return static_cast<double>(d); }

  Kind kind_;
  union {
    std::string_view s_;
    std::int64_t i_;
    std::uint64_t u_;
    double d_;
    bool b_;
    const void* obj_;
  };
  void (*msg_)(const void*, std::string&) = nullptr;
};

// Appends the formatted text to `out`.
void AppendFormat(std::string& out, std::string_view fmt, std::span<const Arg> args);

std::string Sprintf(std::string_view fmt, std::initializer_list<Arg> args);
std::string Sprintf(std::string_view fmt, std::span<const Arg> args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Sprintf(fmt, std::span<const Arg>{});
  } else {
    const Arg list[] = {Arg(args)...};
    return Sprintf(fmt, std::span<const Arg>(list));
  }
}

// The values in their default text (%v), separated by single spaces, and a
// newline at the end.
void AppendLine(std::string& out, std::span<const Arg> args);

// One value in its default text (%v).
void AppendValue(std::string& out, const Arg& arg);

// The text in double quotes with escapes, as %q prints it.
std::string Quote(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s, bool ascii_only = false);

}  // namespace vd::text
