/*
 * Loads a time zone from its TZif file and answers which UTC offset and local date hold at an
 * instant. Load walks the file with Reader, fills the sorted transition table and has RuleText
 * parse the footer into a Rule. OffsetAt searches the table for instants before the last
 * transition and asks the footer rule, if there is one, from then on; DateAt builds on OffsetAt.
 * Reader does not check bounds when it reads or skips, so has must be called first for the bytes
 * about to be used.
 */
#include "platform/text/zone.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

namespace vd::text {

namespace detail_zone {

constexpr std::string_view kZoneInfoDir = "/usr/share/zoneinfo/";
constexpr std::int64_t kDay = 86400;

// Rounds down where plain division rounds toward zero: -1 / 86400 gives -1 instead of 0, so a
// second before the epoch falls on 31 December 1969.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::chrono::sys_days daysOf(std::int64_t unix_seconds) {
  return std::chrono::sys_days{std::chrono::days{floorDiv(unix_seconds, kDay)}};
}

std::int64_t secondsOf(std::chrono::sys_days d) { return std::int64_t{d.time_since_epoch().count()} * kDay; }

// Big-endian reader over the bytes of a TZif file.
class Reader {
 public:
  // Holds only a view, so the bytes must outlive the reader.
  explicit Reader(std::string_view bytes) : b_(bytes) {}
  bool has(std::size_t n) const { return b_.size() - pos_ >= n; }
  std::int64_t be(std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(b_[pos_ + i]);
    pos_ += width;
    // Four-byte values are signed in the file and need sign extension: FF FF FF FF must become -1,
    // not 4294967295.
    if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return static_cast<std::int64_t>(v);
  }
  unsigned char byte() { return static_cast<unsigned char>(b_[pos_++]); }
  void skip(std::size_t n) { pos_ += n; }
  std::string_view rest() const { return b_.substr(pos_); }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

struct Counts {
  std::int64_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
};

// Consumes the 44 header bytes: 4 of magic, 1 of version, 15 skipped and six 4-byte counts. A
// count of 2^31 or more arrives negative through be(4) and is refused. At least one type is
// required because Load takes the initial offset from the first.
std::optional<Counts> readHeader(Reader& r, char& version) {
  if (!r.has(44)) return std::nullopt;
  if (r.rest().substr(0, 4) != "TZif") return std::nullopt;
  r.skip(4);
  version = static_cast<char>(r.byte());
  r.skip(15);
  Counts c;
  c.isut = r.be(4);
  c.isstd = r.be(4);
  c.leap = r.be(4);
  c.time = r.be(4);
  c.type = r.be(4);
  c.chars = r.be(4);
  if (c.isut < 0 || c.isstd < 0 || c.leap < 0 || c.time < 0 || c.type <= 0 || c.chars < 0) return std::nullopt;
  return c;
}

// Size of the data after a header. Each transition takes a time plus a one-byte type index, each
// type 6 bytes, each leap record a time plus 4 bytes. Two transitions, one type and 4 abbreviation
// bytes at width 8 make 18 + 6 + 4 = 28.
std::size_t blockSize(const Counts& c, std::size_t time_width) {
  return static_cast<std::size_t>(c.time) * (time_width + 1) + static_cast<std::size_t>(c.type) * 6 +
         static_cast<std::size_t>(c.chars) + static_cast<std::size_t>(c.leap) * (time_width + 4) +
         static_cast<std::size_t>(c.isstd) + static_cast<std::size_t>(c.isut);
}

// ---- POSIX rule text ------------------------------------------------------------------

class RuleText {
 public:
  explicit RuleText(std::string_view s) : s_(s) {}
  bool done() const { return i_ >= s_.size(); }
  // The '\0' at the end matches no letter, digit or expected mark, so the scanning loops stop
  // there without a test of their own.
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }

  // A zone abbreviation: three or more letters, or any text in <...>.
  bool name() {
    if (take('<')) {
      while (!done() && peek() != '>') ++i_;
      return take('>');
    }
    // The name ends at the first non-letter, such as the sign in "EET-2".
    std::size_t n = 0;
    while (std::isalpha(static_cast<unsigned char>(peek())) != 0) ++i_, ++n;
    return n >= 3;
  }

  std::optional<int> number() {
    if (std::isdigit(static_cast<unsigned char>(peek())) == 0) return std::nullopt;
    int v = 0;
    while (std::isdigit(static_cast<unsigned char>(peek())) != 0) v = v * 10 + (s_[i_++] - '0');
    return v;
  }

  // [+-]hh[:mm[:ss]] in seconds, sign applied.
  std::optional<std::int64_t> clock() {
    // The sign covers the whole value: "-5:30" is -(18000 + 1800) = -19800. A plus sign is
    // optional and changes nothing.
    std::int64_t sign = 1;
    if (take('-')) sign = -1;
    else take('+');
    auto h = number();
    if (!h) return std::nullopt;
    std::int64_t v = std::int64_t{*h} * 3600;
    if (take(':')) {
      auto m = number();
      if (!m) return std::nullopt;
      v += std::int64_t{*m} * 60;
      if (take(':')) {
        auto sec = number();
        if (!sec) return std::nullopt;
        v += *sec;
      }
    }
    return sign * v;
  }

  // Reads one date of the rule with its optional time: "M3.5.0/3" gives month 3, week 5, weekday 0
  // and time 10800. Without "/" the time keeps its default of 7200, two in the morning.
  std::optional<TimeZone::Rule::Change> change() {
    TimeZone::Rule::Change c;
    using K = TimeZone::Rule::Change::Kind;
    if (take('M')) {
      auto m = number();
      if (!m || !take('.')) return std::nullopt;
      auto w = number();
      if (!w || !take('.')) return std::nullopt;
      auto d = number();
      if (!d || *m < 1 || *m > 12 || *w < 1 || *w > 5 || *d > 6) return std::nullopt;
      c.kind = K::MonthWeekDay;
      c.month = *m;
      c.week = *w;
      c.day = *d;
    } else {
      const bool julian = take('J');
      auto n = number();
      if (!n || (julian && (*n < 1 || *n > 365)) || *n > 365) return std::nullopt;
      c.kind = julian ? K::JulianNoLeap : K::ZeroBased;
      c.day = *n;
    }
    if (take('/')) {
      auto t = clock();
      if (!t) return std::nullopt;
      c.time = *t;
    }
    return c;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// The local midnight (as seconds since the epoch of local time) of the day a change falls on in `year`.
std::int64_t changeDay(const TimeZone::Rule::Change& c, int year) {
  using namespace std::chrono;
  using K = TimeZone::Rule::Change::Kind;
  const std::chrono::year y{year};
  sys_days d;
  switch (c.kind) {
    case K::JulianNoLeap: {
      // Day 60 is always 1 March: February 29 is never counted.
      d = sys_days{y / January / 1} + days{c.day - 1};
      // In 2024, 1 January plus 59 days is 29 February, so J60 needs one more day to reach 1
      // March; J59 is 28 February in any year.
      if (y.is_leap() && c.day >= 60) d += days{1};
      break;
    }
    // This form does count 29 February. In a common year day 365 lands on 1 January of the next
    // year.
    case K::ZeroBased: d = sys_days{y / January / 1} + days{c.day}; break;
    case K::MonthWeekDay: {
      const auto m = std::chrono::month{static_cast<unsigned>(c.month)};
      const auto wd = weekday{static_cast<unsigned>(c.day)};
      // Week 5 means the last such weekday of the month, which may be the fourth; asking for a
      // fifth one would run into the next month. Weeks 1 to 4 exist in every month.
      d = c.week == 5 ? sys_days{year_month_weekday_last{y, m, weekday_last{wd}}}
                      : sys_days{year_month_weekday{y, m, weekday_indexed{wd, static_cast<unsigned>(c.week)}}};
      break;
    }
  }
  return secondsOf(d);
}

}  // namespace detail_zone

// The whole text must fit the grammar, and anything left over gives nullopt.
// "EET-2EEST,M3.5.0/3,M10.5.0/4" yields std_offset 7200 and dst_offset 10800.
std::optional<TimeZone::Rule> TimeZone::Rule::Parse(std::string_view text) {
  detail_zone::RuleText t(text);
  Rule rule;
  if (!t.name()) return std::nullopt;
  auto std_off = t.clock();
  if (!std_off) return std::nullopt;
  rule.std_offset = -*std_off;  // POSIX offsets count west of UTC
  // A zone without daylight-saving time ends here; the empty dst_offset tells OffsetAt to use the
  // standard offset all year.
  if (t.done()) return rule;
  if (!t.name()) return std::nullopt;
  // One hour ahead of standard time, unless the text gives an offset of its own before the comma.
  rule.dst_offset = rule.std_offset + 3600;
  if (t.peek() != ',' && !t.done()) {
    auto dst_off = t.clock();
    if (!dst_off) return std::nullopt;
    rule.dst_offset = -*dst_off;
  }
  // Without dates the rule of the United States applies; zone files always give them.
  if (!t.take(',')) return std::nullopt;
  auto start = t.change();
  if (!start || !t.take(',')) return std::nullopt;
  auto end = t.change();
  if (!end || !t.done()) return std::nullopt;
  rule.start = *start;
  rule.end = *end;
  return rule;
}

std::int64_t TimeZone::Rule::OffsetAt(std::int64_t unix_seconds) const {
  if (!dst_offset) return std_offset;
  // The year is taken in standard time, since whether daylight-saving time applies is not known
  // yet.
  const int year = static_cast<int>(std::chrono::year_month_day{detail_zone::daysOf(unix_seconds + std_offset)}.year());
  // Start is given in standard time, end in daylight-saving time.
  const std::int64_t start_at = detail_zone::changeDay(start, year) + start.time - std_offset;
  // For an end at 04:00 with dst_offset 10800, the change comes at 01:00 UTC.
  const std::int64_t end_at = detail_zone::changeDay(end, year) + end.time - *dst_offset;
  // Where the start falls later in the year than the end, as in the southern hemisphere,
  // daylight-saving time spans the new year, and standard time holds only from end to start.
  const bool dst = start_at < end_at ? (unix_seconds >= start_at && unix_seconds < end_at)
                                     : !(unix_seconds >= end_at && unix_seconds < start_at);
  return dst ? *dst_offset : std_offset;
}

std::expected<TimeZone, std::string> TimeZone::Load(std::string_view name) {
  const std::string where = "time zone " + std::string(name);
  // The name is joined to the directory path, so ".." is refused anywhere in it to keep it from
  // climbing out of that directory.
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) {
    return std::unexpected(where + ": invalid name");
  }
  std::ifstream in(std::string(detail_zone::kZoneInfoDir) + std::string(name), std::ios::binary);
  if (!in) return std::unexpected(where + ": cannot open its file under " + std::string(detail_zone::kZoneInfoDir));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Must stay alive while r and the footer view are used. The finished zone keeps only numbers and
  // no view into it.
  const std::string data = std::move(bytes).str();

  detail_zone::Reader r(data);
  char version = 0;
  auto counts = detail_zone::readHeader(r, version);
  if (!counts) return std::unexpected(where + ": not a TZif file");
  std::size_t width = 4;
  // Version 1 files hold a zero byte here, which compares below '2', and keep their 32-bit block.
  if (version >= '2') {  // skip the 32-bit block; the 64-bit one follows with a header of its own
    if (!r.has(detail_zone::blockSize(*counts, 4))) return std::unexpected(where + ": truncated file");
    r.skip(detail_zone::blockSize(*counts, 4));
    counts = detail_zone::readHeader(r, version);
    if (!counts) return std::unexpected(where + ": bad second header");
    width = 8;
  }
  // This one check covers the reads and skips up to the footer, and it ties the counts to the
  // file's real size before memory is reserved for them.
  if (!r.has(detail_zone::blockSize(*counts, width))) return std::unexpected(where + ": truncated file");

  TimeZone z;
  z.transitions_.reserve(static_cast<std::size_t>(counts->time));
  // The file stores all times, then all type indexes, then the type records, so the three loops
  // must run in this order.
  for (std::int64_t i = 0; i < counts->time; ++i) z.transitions_.push_back(r.be(width));
  std::vector<unsigned char> type_of(static_cast<std::size_t>(counts->time));
  for (auto& t : type_of) t = r.byte();
  std::vector<std::int32_t> offsets(static_cast<std::size_t>(counts->type));
  for (auto& o : offsets) {
    o = static_cast<std::int32_t>(r.be(4));
    r.skip(2);  // is-dst flag and abbreviation index
  }
  // Resolves each index to its offset, which keeps offset_after_ the same length as transitions_,
  // as OffsetAt relies on.
  for (unsigned char t : type_of) {
    if (t >= offsets.size()) return std::unexpected(where + ": bad transition type");
    z.offset_after_.push_back(offsets[t]);
  }
  // The binary search in OffsetAt needs ascending times.
  if (!std::is_sorted(z.transitions_.begin(), z.transitions_.end())) {
    return std::unexpected(where + ": transitions out of order");
  }
  z.initial_offset_ = offsets.front();
  r.skip(static_cast<std::size_t>(counts->chars) + static_cast<std::size_t>(counts->leap) * (width + 4) +
         static_cast<std::size_t>(counts->isstd) + static_cast<std::size_t>(counts->isut));

  if (width == 8) {  // footer: "\n" rule "\n"
    std::string_view footer = r.rest();
    // With no footer, or an empty one between its newlines, footer_ stays unset and the last
    // transition's offset holds from then on. A rule that is there but cannot be parsed fails the
    // whole load.
    if (footer.size() >= 2 && footer.front() == '\n') {
      footer.remove_prefix(1);
      footer = footer.substr(0, footer.find('\n'));
      if (!footer.empty()) {
        z.footer_ = Rule::Parse(footer);
        if (!z.footer_) return std::unexpected(where + ": unreadable rule \"" + std::string(footer) + "\"");
      }
    }
  }
  return z;
}

std::int64_t TimeZone::OffsetAt(std::int64_t unix_seconds) const {
  // From the last transition on the rule takes over, even from that transition's own offset; with
  // an empty table it decides for every instant.
  if (footer_ && (transitions_.empty() || unix_seconds >= transitions_.back())) return footer_->OffsetAt(unix_seconds);
  // upper_bound finds the first transition after the instant, so the one before it is in effect,
  // and an instant equal to a transition already has the new offset. With transitions 100 and 200,
  // instant 100 uses entry 0 and instant 99 the initial offset.
  auto it = std::upper_bound(transitions_.begin(), transitions_.end(), unix_seconds);
  if (it == transitions_.begin()) return initial_offset_;
  return offset_after_[static_cast<std::size_t>(it - transitions_.begin() - 1)];
}

CivilDate TimeZone::DateAt(std::int64_t unix_seconds) const {
  // Shifting by the offset before cutting to days gives the local date: 1924986600 is 22:30 UTC on
  // 31 December 2030, and 7200 more seconds make it 00:30 on 1 January 2031.
  const std::chrono::year_month_day ymd{detail_zone::daysOf(unix_seconds + OffsetAt(unix_seconds))};
  return CivilDate{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

}  // namespace vd::text
