#pragma once

// Duration and point-in-time texts.
//
// Durations print as hours, minutes and seconds with a decimal fraction
// ("5h29m59.5s", "1.5s", "100ms", "0s"). Points in time print in the local
// time zone of the process in a handful of fixed layouts.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace vd::text {

// A span of time in nanoseconds. Any std::chrono::duration converts to it.
struct Duration {
  std::int64_t nanos = 0;

  constexpr Duration() = default;
  constexpr explicit Duration(std::int64_t ns) : nanos(ns) {}
  template <class Rep, class Period>
  constexpr Duration(std::chrono::duration<Rep, Period> d)
      : nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  bool operator==(const Duration&) const = default;
};

// "5h29m59.5s", "1m0s", "1.5s", "100ms", "1.2µs", "15ns", "0s", "-2s".
std::string FormatDuration(std::int64_t nanos);
void AppendDuration(std::string& out, std::int64_t nanos);

using TimePoint = std::chrono::system_clock::time_point;

// Nanoseconds since the Unix epoch.
std::int64_t UnixNanos(TimePoint t);

// Local "2006-01-02 15:04:05".
std::string FormatDateTime(TimePoint t);
std::string FormatDateTime(std::time_t seconds);

// Local "2006/01/02 15:04:05" (the prefix of plain diagnostic lines).
void AppendLogTime(std::string& out, TimePoint t);

// Local "2025-10-01T09:12:29.123+0300", or "...29.123Z" when the offset is zero.
void AppendConsoleTime(std::string& out, TimePoint t);

// Local "2006-01-02 15:04:05.999999999 -0700 MST": the fraction has its
// trailing zeros removed and is left out when zero.
void AppendTime(std::string& out, std::int64_t unix_nanos);
std::string FormatTime(TimePoint t);

// Local RFC 3339 with nanoseconds: "2006-01-02T15:04:05.999999999+03:00" or "...Z".
void AppendRfc3339Nano(std::string& out, std::int64_t unix_nanos);

}  // namespace vd::text
