#pragma once

// Civil dates in a named zone of the system's time-zone database: the TZif
// files under /usr/share/zoneinfo. Instants past the file's last transition
// follow the POSIX rule at the file's end, so far-future dates keep their
// daylight-saving time.
//
//   auto riga = vd::text::TimeZone::Load("Europe/Riga");
//   vd::text::CivilDate d = riga->DateAt(1924986600);  // 2031-01-01

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::text {

struct CivilDate {
  int year = 0;
  unsigned month = 0;  // 1..12
  unsigned day = 0;    // 1..31

  bool operator==(const CivilDate&) const = default;
};

class TimeZone {
 public:
  // Reads and parses <zoneinfo>/<name>. Errors name the zone and the cause.
  static std::expected<TimeZone, std::string> Load(std::string_view name);

  // Seconds east of UTC in effect at the instant.
  std::int64_t OffsetAt(std::int64_t unix_seconds) const;
  // The local calendar date at the instant.
  CivilDate DateAt(std::int64_t unix_seconds) const;

  // A POSIX TZ rule ("EET-2EEST,M3.5.0/3,M10.5.0/4") as a TZif footer holds it.
  struct Rule {
    struct Change {
      enum class Kind { JulianNoLeap, ZeroBased, MonthWeekDay } kind = Kind::MonthWeekDay;
      int day = 0;  // Jn: 1..365; n: 0..365; Mm.w.d: weekday 0 (Sunday) .. 6
      int month = 0, week = 0;
      std::int64_t time = 7200;  // local seconds after midnight
    };
    std::int64_t std_offset = 0;  // seconds east of UTC
    std::optional<std::int64_t> dst_offset;
    Change start, end;

    static std::optional<Rule> Parse(std::string_view text);
    std::int64_t OffsetAt(std::int64_t unix_seconds) const;
  };

 private:
  std::vector<std::int64_t> transitions_;   // ascending
  std::vector<std::int32_t> offset_after_;  // in effect from transitions_[i] on
  std::int32_t initial_offset_ = 0;         // before the first transition
  std::optional<Rule> footer_;
};

}  // namespace vd::text
