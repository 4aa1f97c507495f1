/*
 * Turns nanosecond durations and points in time into text. A duration is built backwards, last
 * character first, in a stack buffer and then appended in one piece. A point in time is split by
 * localParts into local calendar fields and leftover nanoseconds; appendDateTime writes the part
 * the layouts share, and the callers add their own fraction, offset or zone name. The Append
 * functions add to the caller's string and keep what it already holds, while the Format ones
 * return a new string.
 */
#include "platform/text/time.hpp"

#include <cstdio>
#include <cstring>

namespace vd::text {

namespace detail_time {

// Writes the fraction v / 10^prec (".12345") without trailing zeros in front
// of `end`, going backwards; the point is left out when the fraction is zero.
char* writeFraction(char* end, std::uint64_t& v, int prec) {
  // v is consumed: prec digits are divided off and the whole part stays behind for writeUint. With
  // v = 1500000 and prec = 6, five zeros are passed over, "5" and "." are written, and v ends as
  // 1.
  char* w = end;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--w = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--w = '.';
  return w;
}

char* writeUint(char* end, std::uint64_t v) {
  char* w = end;
  // The loop below would write nothing for zero.
  if (v == 0) {
    *--w = '0';
    return w;
  }
  while (v > 0) {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

struct LocalParts {
  std::tm tm{};
  std::int64_t nanos = 0;  // 0..999999999
};

LocalParts localParts(std::int64_t unix_nanos) {
  std::int64_t secs = unix_nanos / 1'000'000'000;
  std::int64_t ns = unix_nanos % 1'000'000'000;
  // Division truncates toward zero, so an instant before 1970 leaves a negative remainder. For -1
  // ns, secs 0 and ns -1 become secs -1 and ns 999999999.
  if (ns < 0) {
    ns += 1'000'000'000;
    --secs;
  }
  LocalParts p;
  const auto t = static_cast<std::time_t>(secs);
  localtime_r(&t, &p.tm);
  p.nanos = ns;
  return p;
}

// Writes only the last two digits, zero-padded, so v must lie in 0..99 to print whole.
void append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + (v / 10) % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void appendYear(std::string& out, int year) {
  // append2 would drop the leading digits of a longer year, so years beyond four digits print as
  // plain decimals.
  if (year >= 0 && year <= 9999) {
    append2(out, year / 100);
    append2(out, year % 100);
  } else {
    out += std::to_string(year);
  }
}

// Y sep M sep D dsep h:m:s
void appendDateTime(std::string& out, const std::tm& tm, char date_sep, char mid) {
  appendYear(out, tm.tm_year + 1900);
  out.push_back(date_sep);
  append2(out, tm.tm_mon + 1);
  out.push_back(date_sep);
  append2(out, tm.tm_mday);
  out.push_back(mid);
  append2(out, tm.tm_hour);
  out.push_back(':');
  append2(out, tm.tm_min);
  out.push_back(':');
  append2(out, tm.tm_sec);
}

// "+0300" / "-0530"; with colon "+03:00".
void appendOffset(std::string& out, long gmtoff, bool colon) {
  out.push_back(gmtoff < 0 ? '-' : '+');
  // The sign is already written, so the division works on the magnitude: -19800 gives 5 and 30,
  // "-0530". Odd seconds of an offset are dropped.
  const long a = gmtoff < 0 ? -gmtoff : gmtoff;
  append2(out, static_cast<int>(a / 3600));
  if (colon) out.push_back(':');
  append2(out, static_cast<int>((a / 60) % 60));
}

}  // namespace detail_time

void AppendDuration(std::string& out, std::int64_t nanos) {
  // The longest result, "-2562047h47m16.854775808s", takes 25 bytes.
  char buf[40];
  char* const end = buf + sizeof buf;
  char* w = end;
  const bool neg = nanos < 0;
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude has no
  // signed counterpart.
  std::uint64_t u = neg ? (~static_cast<std::uint64_t>(nanos) + 1) : static_cast<std::uint64_t>(nanos);
  if (u < 1'000'000'000ULL) {
    // Under a second: the largest unit below it, like 1.2ms.
    int prec = 0;
    *--w = 's';
    // Without this exit zero would fall into the next branch and print as "0ns".
    if (u == 0) {
      out += "0s";
      return;
    }
    if (u < 1'000ULL) {
      prec = 0;
      *--w = 'n';
    } else if (u < 1'000'000ULL) {
      // The two UTF-8 bytes go in last one first because the buffer fills backwards.
      prec = 3;
      *--w = '\xb5';  // U+00B5 micro sign
      *--w = '\xc2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    w = detail_time::writeFraction(w, u, prec);
    w = detail_time::writeUint(w, u);
  } else {
    *--w = 's';
    w = detail_time::writeFraction(w, u, 9);
    w = detail_time::writeUint(w, u % 60);
    u /= 60;
    // Larger units appear only when reached, but smaller ones then stay even at zero: 3600 s gives
    // "1h0m0s". Hours are not split into days.
    if (u > 0) {
      *--w = 'm';
      w = detail_time::writeUint(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = detail_time::writeUint(w, u);
      }
    }
  }
  if (neg) *--w = '-';
  out.append(w, static_cast<std::size_t>(end - w));
}

std::string FormatDuration(std::int64_t nanos) {
  std::string s;
  AppendDuration(s, nanos);
  return s;
}

std::int64_t UnixNanos(TimePoint t) {
  // An int64 of nanoseconds reaches about 292 years either side of 1970.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string FormatDateTime(std::time_t seconds) {
  std::tm tm{};
  localtime_r(&seconds, &tm);
  std::string out;
  out.reserve(19);
  detail_time::appendDateTime(out, tm, '-', ' ');
  return out;
}

std::string FormatDateTime(TimePoint t) {
  const auto p = detail_time::localParts(UnixNanos(t));
  std::string out;
  out.reserve(19);
  detail_time::appendDateTime(out, p.tm, '-', ' ');
  return out;
}

void AppendLogTime(std::string& out, TimePoint t) {
  const auto p = detail_time::localParts(UnixNanos(t));
  detail_time::appendDateTime(out, p.tm, '/', ' ');
}

void AppendConsoleTime(std::string& out, TimePoint t) {
  const auto p = detail_time::localParts(UnixNanos(t));
  detail_time::appendDateTime(out, p.tm, '-', 'T');
  // Cut off, not rounded, so 999.9 ms prints as ".999" and never carries into the seconds.
  const auto ms = static_cast<int>(p.nanos / 1'000'000);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + ms / 100));
  detail_time::append2(out, ms % 100);
  if (p.tm.tm_gmtoff == 0) {
    out.push_back('Z');
  } else {
    detail_time::appendOffset(out, p.tm.tm_gmtoff, false);
  }
}

void AppendTime(std::string& out, std::int64_t unix_nanos) {
  const auto p = detail_time::localParts(unix_nanos);
  detail_time::appendDateTime(out, p.tm, '-', ' ');
  char buf[16];
  char* const end = buf + sizeof buf;
  // A copy, because writeFraction uses up its argument. A zero fraction leaves w at end, and
  // nothing is appended.
  auto frac = static_cast<std::uint64_t>(p.nanos);
  char* w = detail_time::writeFraction(end, frac, 9);
  out.append(w, static_cast<std::size_t>(end - w));
  out.push_back(' ');
  detail_time::appendOffset(out, p.tm.tm_gmtoff, false);
  out.push_back(' ');
  // Without a zone name the numeric offset is written a second time, so the text keeps its number
  // of fields.
  if (p.tm.tm_zone != nullptr && *p.tm.tm_zone != '\0') {
    out += p.tm.tm_zone;
  } else {
    detail_time::appendOffset(out, p.tm.tm_gmtoff, false);
  }
}

std::string FormatTime(TimePoint t) {
  std::string out;
  AppendTime(out, UnixNanos(t));
  return out;
}

void AppendRfc3339Nano(std::string& out, std::int64_t unix_nanos) {
  const auto p = detail_time::localParts(unix_nanos);
  detail_time::appendDateTime(out, p.tm, '-', 'T');
  char buf[16];
  char* const end = buf + sizeof buf;
  auto frac = static_cast<std::uint64_t>(p.nanos);
  char* w = detail_time::writeFraction(end, frac, 9);
  out.append(w, static_cast<std::size_t>(end - w));
  if (p.tm.tm_gmtoff == 0) {
    out.push_back('Z');
  } else {
    detail_time::appendOffset(out, p.tm.tm_gmtoff, true);
  }
}

}  // namespace vd::text
