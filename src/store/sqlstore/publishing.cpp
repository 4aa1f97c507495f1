#include "store/sqlstore/publishing.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/mysql/table.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::sqlstore {

namespace detail_publishing {

// The tables whose rows the peers' cursor pulls read by updated_at and
// deleted_at: the map data (its lists but the departments, read whole), the
// assortments (the contracts and their lines are read whole) and the
// destination clients (their certificates; the links and clients are read
// whole). Sorted.
constexpr std::array<std::string_view, 28> kPublishedTables = {
    "banks",
    "certificate_types",
    "client_certificates",
    "company_certificates",
    "company_forms",
    "departments",
    "destination_certificates",
    "kpdc_feedback",
    "rates",
    "route_cargo_feedback",
    "routes",
    "shared_clients",
    "shared_destinations",
    "shared_route_cargo",
    "shared_route_cargo_assortments",
    "shared_source_forwards",
    "shared_source_harvests",
    "shared_source_logyards",
    "shared_source_specifications",
    "shared_sources",
    "source_certificates",
    "source_eudr_codes",
    "source_licenses",
    "source_permits",
    "source_types",
    "timber_attributes",
    "timbers",
    "transporter_cars",
};

// A write begins its transaction and marks its connection's row in it (a
// new seq, the database's time, the write's id), then reads the time again,
// its stamp, and whether the row was there to mark: one round trip, the call
// of a procedure (migration 3870) whose statements the database keeps
// prepared for the session, given the write's id.
constexpr std::string_view kMarkHead = "CALL sync_writer_mark_as(";
// A write of one statement ends behind it, in its round trip: committed when
// the statement changed a row, else rolled back with its mark.
constexpr std::string_view kEndAlone = "CALL sync_writer_end(ROW_COUNT())";
// The end of a write of one statement sent in one round trip with its START
// TRANSACTION (migration 3870), given its stamp and its id: the statement's
// changes are marked and committed only where the mark falls in the stamp's
// second. Where the statement changed a row it answers 1 (committed) or 2
// (rolled back: to be written again), and the database's time to the
// microsecond once it marked; where it changed nothing, or failed, it rolls
// back and answers no row.
constexpr std::string_view kEndAtHead = "CALL sync_writer_end_as(ROW_COUNT(), ";
constexpr std::string_view kWriteAgain = "2";
// A connection's row, made before its first write, on its own: made inside
// a write's transaction after the mark found no row, two new connections
// would wait for each other's hold of the gap where their rows go. Then the
// rows of connections gone an hour and more, read without a lock: they are
// removed by their keys, so that no row a live writer holds is waited for.
// One statement a round trip: of a text of several, a kill between two can
// keep the database from sending the rest while its client waits for it.
constexpr std::string_view kMakeRow =
    "INSERT IGNORE INTO sync_writers (holder, seq, stamp) VALUES (CONVERT(@life_lock USING ascii), 0, 0)";
constexpr std::string_view kSelectGoneWriters =
    "SELECT holder FROM sync_writers WHERE stamp < UNIX_TIMESTAMP() - 3600 AND IS_USED_LOCK(holder) IS NULL";
constexpr std::string_view kDeleteGoneWritersHead =
    "DELETE FROM sync_writers WHERE IS_USED_LOCK(holder) IS NULL AND holder IN (";
constexpr std::string_view kGoneHolder = "CONVERT(? USING ascii) COLLATE ascii_bin";
// The id a connection's last write committed, once that connection's session
// has ended (migration 3870): no row where it did not end within 3 s, and a
// failure where the row could not be read within 3 s more. A session ends
// within milliseconds once closed or killed.
constexpr std::string_view kNameEnded = "SET @sync_writer_ended = ?";
constexpr std::string_view kAskEnded = "CALL sync_writer_ended(@sync_writer_ended, 3)";

// The clock, in one statement (migration 3870): four result sets, each row
// tagged by its first column: the time (0); the committed rows of
// sync_writers (1); their latest versions, written or not (2); the
// registrations of builds before sync_writers (3: how many are left by
// connections gone, and the oldest live one).
constexpr std::string_view kReadClock = "CALL sync_writers_read()";
constexpr std::string_view kSelectLeft = "SELECT id FROM sync_writes WHERE IS_USED_LOCK(holder) IS NULL";
constexpr std::string_view kDeleteLeftHead = "DELETE FROM sync_writes WHERE id IN (";

// Words of a statement, upper case, skipping blanks; a name loses its quotes.
class Words {
 public:
  explicit Words(std::string_view sql) : sql_(sql) {}
  std::string next() {
    while (at_ < sql_.size() && std::isspace(static_cast<unsigned char>(sql_[at_]))) ++at_;
    std::string word;
    while (at_ < sql_.size() && !std::isspace(static_cast<unsigned char>(sql_[at_])) && sql_[at_] != '(') {
      if (sql_[at_] != '`') word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql_[at_])));
      ++at_;
    }
    return word;
  }
  std::string_view rest() const { return sql_.substr(at_); }

 private:
  std::string_view sql_;
  std::size_t at_ = 0;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Where `word` (upper case, between blanks) first stands in `text`, or npos.
std::size_t findWord(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k)
      same = std::toupper(static_cast<unsigned char>(text[i + k])) == word[k];
    if (!same) continue;
    const bool before = i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1]));
    const bool after =
        i + word.size() == text.size() || std::isspace(static_cast<unsigned char>(text[i + word.size()]));
    if (before && after) return i;
  }
  return std::string_view::npos;
}

bool namesStamp(std::string_view text) {
  return text.find("updated_at") != std::string_view::npos || text.find("deleted_at") != std::string_view::npos;
}

}  // namespace detail_publishing

namespace d = detail_publishing;

bool PublishedTable(std::string_view table) {
  return std::binary_search(d::kPublishedTables.begin(), d::kPublishedTables.end(), table);
}

std::string PublishedTableWritten(std::string_view sql) {
  d::Words words(sql);
  const std::string verb = words.next();
  std::string table;
  if (verb == "INSERT" || verb == "REPLACE") {
    std::string word = words.next();
    if (word == "IGNORE") word = words.next();
    if (word == "INTO") word = words.next();
    table = d::lower(word);
    return PublishedTable(table) ? table : std::string();
  }
  if (verb != "UPDATE") return {};
  table = d::lower(words.next());
  if (!PublishedTable(table)) return {};
  const std::string_view rest = words.rest();
  const std::size_t set = d::findWord(rest, "SET");
  if (set == std::string_view::npos) return {};
  std::string_view assignments = rest.substr(set);
  assignments = assignments.substr(0, d::findWord(assignments, "WHERE"));
  return d::namesStamp(assignments) ? table : std::string();
}

std::shared_ptr<const mysql::StatementGuard> PublishingGuard(bool refuse) {
  auto guard = std::make_shared<mysql::StatementGuard>();
  guard->guarded = PublishedTableWritten;
  guard->refuse = refuse;
  return guard;
}

// ---- Publishing

store::Result<Publishing> Publishing::Begin(mysql::Pool& db) {
  auto conn = db.connection();
  if (!conn) return std::unexpected(conn.error());
  return on(std::move(*conn), nullptr);
}

store::Result<Publishing> Publishing::Begin(mysql::Conn& conn) { return on(std::nullopt, &conn); }

namespace detail_publishing {

// How far the database's clock stands ahead of this process's when a write
// of one statement sent in one round trip reaches its end (the clocks'
// difference and the time from the prediction to the end), in microseconds:
// learnt from every end's answer, kept by the process. Until one answered,
// the clocks are taken to agree. An estimate near the last moves it an
// eighth of the way, so that one slow write does not move the next ones'
// stamps. One far below it (a clock set anew) takes its place at once: a
// write that waited only makes the estimate later. One far above it takes
// its place only where the next end finds it too (a clock set anew, or
// writes that all wait), not for one write that waited on a lock.
class EndClock {
 public:
  std::int64_t predict(std::chrono::system_clock::time_point at) const {
    const std::int64_t us = micros(at) + ahead_.load(std::memory_order_relaxed);
    return us >= 0 ? us / kSecond : (us - kSecond + 1) / kSecond;
  }
  void learn(std::chrono::system_clock::time_point predicted_at, std::int64_t database_us) {
    const std::int64_t seen = database_us - micros(predicted_at);
    const std::int64_t ahead = ahead_.load(std::memory_order_relaxed);
    if (known_.load(std::memory_order_relaxed) && seen - ahead > kFar) {
      const std::int64_t before = later_.exchange(seen, std::memory_order_relaxed);
      if (before != kNone && before - seen <= kFar && seen - before <= kFar) {
        ahead_.store(std::min(before, seen), std::memory_order_relaxed);
        later_.store(kNone, std::memory_order_relaxed);
      }
      return;
    }
    later_.store(kNone, std::memory_order_relaxed);
    const bool far = !known_.load(std::memory_order_relaxed) || ahead - seen > kFar;
    ahead_.store(far ? seen : ahead + (seen - ahead) / 8, std::memory_order_relaxed);
    known_.store(true, std::memory_order_relaxed);
  }
  void set(std::chrono::microseconds ahead) {
    ahead_.store(ahead.count(), std::memory_order_relaxed);
    known_.store(true, std::memory_order_relaxed);
  }

 private:
  static constexpr std::int64_t kSecond = 1'000'000;
  static constexpr std::int64_t kFar = 100'000;
  static std::int64_t micros(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  }
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
  std::atomic<std::int64_t> ahead_{0};
  std::atomic<bool> known_{false};
  std::atomic<std::int64_t> later_{kNone};  // the last estimate far above, not taken yet
};

EndClock& endClock() {
  static EndClock clock;
  return clock;
}

// A time the database wrote as seconds with up to six decimals, in
// microseconds.
std::optional<std::int64_t> micros(std::string_view text) {
  std::int64_t whole = 0;
  std::int64_t fraction = 0;
  std::size_t at = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) whole = whole * 10 + (text[at] - '0');
  if (at == 0) return std::nullopt;
  int digits = 0;
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      if (digits < 6) fraction = fraction * 10 + (text[at] - '0'), ++digits;
    }
  }
  if (at != text.size()) return std::nullopt;
  for (; digits < 6; ++digits) fraction *= 10;
  return whole * 1'000'000 + fraction;
}

// A write's id, drawn anew for each: never 0 (a row no write has marked).
std::uint64_t newWriteId() {
  static thread_local std::mt19937_64 draw{std::random_device{}()};
  for (;;) {
    if (const std::uint64_t id = draw(); id != 0) return id;
  }
}

// The latest second of the database's clock that this process has seen (in
// a stamp, a cursor or a time it read). The clock must never go back: every
// stamp and every cursor comes from it, and a row stamped below a cursor
// already handed out never reaches that partner. A reading below a second
// seen before it was asked for is logged, once for each such second.
class ClockWatch {
 public:
  // What to hand to saw() with a reading asked for from now on.
  std::int64_t seen() const { return latest_.load(std::memory_order_relaxed); }
  void saw(std::int64_t second, std::int64_t seen_before) {
    if (second < seen_before && warned_.exchange(seen_before, std::memory_order_relaxed) != seen_before) {
      vdlog::Warn(
          "the database's clock went back: it reads %d, %d s before a time it gave earlier. Stamps and partners' "
          "cursors are read from it: rows written until it passes %d again may never reach a partner. Never set the "
          "database server's clock back",
          second, seen_before - second, seen_before);
    }
    std::int64_t latest = latest_.load(std::memory_order_relaxed);
    while (second > latest && !latest_.compare_exchange_weak(latest, second, std::memory_order_relaxed)) {
    }
  }

 private:
  std::atomic<std::int64_t> latest_{0};
  std::atomic<std::int64_t> warned_{0};
};

ClockWatch& clockWatch() {
  static ClockWatch watch;
  return watch;
}

}  // namespace detail_publishing

void Publishing::PredictAheadForTests(std::chrono::microseconds ahead) { d::endClock().set(ahead); }

namespace detail_publishing {

// Makes the connection's row (taking the connection's own lock first), and
// removes the rows of connections gone long ago, by their keys in one
// statement; that removal may fail.
store::Result<void> makeRow(mysql::Conn& c) {
  if (auto holder = c.lifeLock(); !holder) return std::unexpected(holder.error());
  if (auto made = c.exec(kMakeRow); !made) return std::unexpected(made.error());
  auto gone = c.query<std::string>(kSelectGoneWriters);
  if (!gone || gone->empty()) return {};
  std::string sql(kDeleteGoneWritersHead);
  for (std::size_t i = 0; i < gone->size(); ++i) {
    if (i > 0) sql += ", ";
    sql += kGoneHolder;
  }
  (void)c.exec(sql + ")", mysql::Args::of(*gone));
  return {};
}

// The id that the last write of the connection named `holder` committed (0:
// none), once that connection's session has ended; an error where it did not
// end in time.
store::Result<std::uint64_t> committedWriteId(mysql::Pool& db, const std::string& holder) {
  auto conn = db.connection();
  if (!conn) return std::unexpected(conn.error());
  if (auto named = conn->exec(kNameEnded, holder); !named) return std::unexpected(named.error());
  bool answered = false;
  std::optional<std::uint64_t> id;
  auto read = [&](const mysql::Row& row) -> std::optional<mysql::Error> {
    answered = true;
    return mysql::scanRowInto(row, id);
  };
  if (auto asked = conn->runText(kAskEnded, mysql::RowSink(read)); !asked) return std::unexpected(asked.error());
  if (!answered) return std::unexpected(store::Error{"sql: the writing connection's session did not end in time", 0});
  return id.value_or(0);
}

}  // namespace detail_publishing

store::Result<Publishing> Publishing::BeginAlone(mysql::Pool& db) {
  auto conn = db.connection();
  if (!conn) return std::unexpected(conn.error());
  // A connection that never wrote makes its row first.
  if (!conn->holdsLifeLock()) {
    if (auto made = d::makeRow(*conn); !made) return std::unexpected(made.error());
  }
  Publishing p;
  p.owned_.emplace(std::move(*conn));
  p.conn_ = &*p.owned_;
  const auto now = std::chrono::system_clock::now();
  p.stamp_ = d::endClock().predict(now);
  p.predicted_at_ = now;
  p.write_id_ = d::newWriteId();
  p.clock_seen_ = d::clockWatch().seen();
  p.tx_.emplace(p.conn_->beginWithNext(std::string(d::kEndAtHead) + std::to_string(p.stamp_) + ", " +
                                       std::to_string(p.write_id_) + ")"));
  p.conn_->allowGuarded(true);
  return p;
}

store::Result<bool> Publishing::again(bool succeeded) {
  if (!tx_->ended()) {
    if (auto told = ended(succeeded); !told) return std::unexpected(told.error());
    return false;
  }
  if (!predicted_at_) return false;
  const std::vector<std::string>& answer = tx_->endingRow();
  if (answer.size() < 2) return false;  // nothing changed, never sent, or failed: the write's result tells
  if (auto database_us = d::micros(answer[1])) {
    d::endClock().learn(*predicted_at_, *database_us);
    d::clockWatch().saw(*database_us / 1'000'000, clock_seen_);
  }
  if (answer[0] != d::kWriteAgain) return false;
  predicted_at_.reset();
  if (auto marked = mark(); !marked) return std::unexpected(marked.error());
  tx_->endWithNext(std::string(d::kEndAlone));
  return true;
}

store::Result<void> Publishing::ended(bool succeeded) {
  if (!tx_ || tx_->ended()) return {};
  return told(tx_->ended().error(), succeeded);
}

store::Result<void> Publishing::told(store::Error lost, bool succeeded) {
  auto kept = this->kept();
  if (!kept) {
    return std::unexpected(store::Error{"sql: the answer to a write's end was lost (" + lost.message +
                                            "), and how the write ended could not be told (" + kept.error().message +
                                            "): it may have been kept",
                                        mysql::kErrEndUnknown});
  }
  // Kept where it answered, or not kept where it failed: its own result tells.
  if (*kept == succeeded) return {};
  if (*kept) {
    return std::unexpected(
        store::Error{"sql: the write was kept, but the answer to its statement was lost (" + lost.message + ")",
                     mysql::kErrEndUnknown});
  }
  return std::unexpected(store::Error{"sql: the write was not kept: " + lost.message, mysql::kErrConnectionLost});
}

store::Result<bool> Publishing::kept() {
  mysql::Conn& c = *conn_;
  auto holder = c.holdsLifeLock() ? c.lifeLock() : store::Result<std::string>(std::string());
  mysql::Pool& db = c.pool();
  // The connection's session is unknown: it is closed, which rolls back what
  // it had not committed (one the caller holds, once given back).
  c.markBroken();
  tx_.reset();
  if (owned_) {
    c.allowGuarded(false);
    owned_.reset();
    conn_ = nullptr;
  }
  if (!holder || holder->empty()) return false;  // no row: nothing marked, so nothing committed
  auto id = d::committedWriteId(db, *holder);
  if (!id) return std::unexpected(id.error());
  return *id == write_id_;
}

store::Result<Publishing> Publishing::on(std::optional<mysql::Conn> owned, mysql::Conn* conn) {
  Publishing p;
  if (owned) p.owned_.emplace(std::move(*owned));
  p.conn_ = p.owned_ ? &*p.owned_ : conn;
  if (auto marked = p.mark(); !marked) return std::unexpected(marked.error());
  return p;
}

store::Result<void> Publishing::mark() {
  mysql::Conn& c = *conn_;
  // A connection that never wrote makes its row first.
  if (!c.holdsLifeLock()) {
    if (auto made = d::makeRow(c); !made) return std::unexpected(made.error());
  }
  std::optional<std::int64_t> stamp;
  std::int64_t marked = 0;
  auto read = [&](const mysql::Row& row) -> std::optional<mysql::Error> {
    std::tuple<std::int64_t, std::int64_t> read_row{};
    if (auto failure = mysql::scanRowInto(row, read_row)) return failure;
    stamp = std::get<0>(read_row);
    marked = std::get<1>(read_row);
    return std::nullopt;
  };
  auto begin = [&] {
    write_id_ = d::newWriteId();
    const std::int64_t seen = d::clockWatch().seen();
    tx_.emplace(c.beginAfter(std::string(d::kMarkHead) + std::to_string(write_id_) + ")", mysql::RowSink(read)));
    if (stamp) d::clockWatch().saw(*stamp, seen);
  };
  begin();
  if (!tx_->ok()) return std::unexpected(*tx_->error());
  if (stamp && marked == 0) {
    // Its row is gone (removed under it): made again, and the write begins again.
    if (auto undone = tx_->rollback(); !undone) return std::unexpected(undone.error());
    if (auto made = d::makeRow(c); !made) return std::unexpected(made.error());
    stamp.reset();
    begin();
    if (!tx_->ok()) return std::unexpected(*tx_->error());
    if (marked == 0) return std::unexpected(store::Error{"sql: a publishing write found no row to mark", 0});
  }
  if (!stamp) return std::unexpected(store::Error{"sql: a publishing write read no time", 0});
  stamp_ = *stamp;
  // What the write changes from here on decides whether it commits.
  tx_->countChanges();
  c.allowGuarded(true);
  return {};
}

Publishing::Publishing(Publishing&& o) noexcept
    : owned_(std::move(o.owned_)),
      conn_(owned_ ? &*owned_ : o.conn_),
      tx_(std::move(o.tx_)),
      stamp_(o.stamp_),
      predicted_at_(o.predicted_at_),
      write_id_(o.write_id_),
      clock_seen_(o.clock_seen_) {
  o.tx_.reset();
  o.conn_ = nullptr;
}

Publishing::~Publishing() {
  tx_.reset();  // rolled back, with its mark, unless done
  if (conn_) conn_->allowGuarded(false);
}

store::Result<void> Publishing::commit() {
  // A write that changed no row ends as though it never began: its rollback
  // undoes only the mark, and writes nothing to the database's log.
  auto done = tx_->commitIfChanged();
  if (done) return {};
  if (done.error().code != mysql::kErrEndUnknown) return std::unexpected(done.error());
  // Its COMMIT's answer was lost: its connection's row tells how it ended.
  return told(done.error(), true);
}

// ---- The clock of the answers

store::Result<store::WriteClock> ReadWriteClock(mysql::Pool& db) {
  auto conn = db.connection();
  if (!conn) return std::unexpected(conn.error());
  std::optional<std::int64_t> now;
  std::optional<std::int64_t> oldest;
  std::int64_t left = 0;
  std::unordered_map<std::string, std::uint64_t> committed;
  struct Latest {
    std::string holder;
    std::uint64_t seq = 0;
    std::int64_t stamp = 0;
  };
  std::vector<Latest> latest;
  auto read = [&](const mysql::Row& row) -> std::optional<mysql::Error> {
    std::tuple<std::int64_t, std::string, std::uint64_t, std::optional<std::int64_t>> r{};
    if (auto failure = mysql::scanRowInto(row, r)) return failure;
    auto& [tag, holder, seq, stamp] = r;
    switch (tag) {
      case 0: now = stamp; break;
      case 1: committed.emplace(std::move(holder), seq); break;
      case 2: latest.push_back({std::move(holder), seq, stamp.value_or(0)}); break;
      default:
        left = static_cast<std::int64_t>(seq);
        if (stamp) oldest = stamp;
        break;
    }
    return std::nullopt;
  };
  const std::int64_t seen = d::clockWatch().seen();
  if (auto r = conn->runText(d::kReadClock, mysql::RowSink(read)); !r) return std::unexpected(r.error());
  if (!now) return std::unexpected(store::Error{"sql: the clock read no time", 0});
  d::clockWatch().saw(*now, seen);
  for (const Latest& w : latest) {
    // A row no write has marked yet (seq 0: made, its insert maybe not
    // committed) holds nothing back.
    if (w.seq == 0) continue;
    auto it = committed.find(w.holder);
    if (it != committed.end() && it->second == w.seq) continue;  // nothing in flight
    if (!oldest || w.stamp < *oldest) oldest = w.stamp;
  }
  if (left > 0) {
    // Only those read as left: by id, so that no live entry's row lock is waited for.
    auto ids = conn->query<std::uint64_t>(d::kSelectLeft);
    if (ids && !ids->empty())
      (void)conn->exec(std::string(d::kDeleteLeftHead) + mysql::placeholders(ids->size()) + ")", mysql::Args::of(*ids));
  }
  return store::WriteClock{*now, oldest};
}

}  // namespace vd::sqlstore
