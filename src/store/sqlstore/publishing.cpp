#include "store/sqlstore/publishing.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/mysql/table.hpp"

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

// A write registers (autocommitted, under its connection's lock), reads the
// database's time after that, its stamp, with the entry's id, and begins its
// transaction: one round trip. The entry ends right after the COMMIT (or
// the ROLLBACK), in the same round trip.
// The table is held in memory, apart from the transactions: an entry goes
// to no log (no second flush of a write's commit), is seen by every reader
// at once and stays until it is removed, whatever the write's transaction
// does; a database restarted has no writes in flight.
constexpr std::string_view kRegisterAndBegin =
    "INSERT INTO sync_writes (holder, stamp) VALUES (@life_lock, UNIX_TIMESTAMP()); "
    "SELECT UNIX_TIMESTAMP(), LAST_INSERT_ID(); "
    "START TRANSACTION";
// The same for a write of one statement, which commits by itself.
constexpr std::string_view kRegister =
    "INSERT INTO sync_writes (holder, stamp) VALUES (@life_lock, UNIX_TIMESTAMP()); "
    "SELECT UNIX_TIMESTAMP(), LAST_INSERT_ID()";
// The end of entry `id` (a number the database gave the entry).
std::string unregister(std::uint64_t id) { return "DELETE FROM sync_writes WHERE id = " + std::to_string(id); }
// The time, the oldest live stamp, and how many entries are left by
// connections that are gone.
constexpr std::string_view kReadClock =
    "SELECT UNIX_TIMESTAMP(), MIN(CASE WHEN IS_USED_LOCK(holder) IS NOT NULL THEN stamp END), "
    "COUNT(CASE WHEN IS_USED_LOCK(holder) IS NULL THEN 1 END) FROM sync_writes";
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

store::Result<Publishing> Publishing::BeginAlone(mysql::Pool& db) {
  auto conn = db.connection();
  if (!conn) return std::unexpected(conn.error());
  return on(std::move(*conn), nullptr, true);
}

store::Result<Publishing> Publishing::on(std::optional<mysql::Conn> owned, mysql::Conn* conn, bool alone) {
  Publishing p;
  p.alone_ = alone;
  if (owned) p.owned_.emplace(std::move(*owned));
  p.conn_ = p.owned_ ? &*p.owned_ : conn;
  mysql::Conn& c = *p.conn_;
  if (auto holder = c.lifeLock(); !holder) return std::unexpected(holder.error());
  // Registered (committed) before the stamp is read: an answer that reads
  // the clock after the entry's commit sees the entry; one that read it
  // before gave a cursor below the stamp read after it. From here on the
  // session may hold an entry.
  p.registered_ = true;
  std::optional<std::int64_t> stamp;
  auto read = [&](const mysql::Row& row) -> std::optional<mysql::Error> {
    std::tuple<std::int64_t, std::uint64_t> read_row{};
    if (auto failure = mysql::scanRowInto(row, read_row)) return failure;
    stamp = std::get<0>(read_row);
    p.entry_ = std::get<1>(read_row);
    return std::nullopt;
  };
  if (alone) {
    if (auto registered = c.runText(d::kRegister, mysql::RowSink(read)); !registered)
      return std::unexpected(registered.error());
  } else {
    p.tx_.emplace(c.beginAfter(d::kRegisterAndBegin, mysql::RowSink(read)));
    if (!p.tx_->ok()) return std::unexpected(*p.tx_->error());
  }
  if (!stamp) return std::unexpected(store::Error{"sql: a publishing write read no time", 0});
  p.stamp_ = *stamp;
  c.allowGuarded(true);
  return p;
}

Publishing::Publishing(Publishing&& o) noexcept
    : owned_(std::move(o.owned_)),
      conn_(owned_ ? &*owned_ : o.conn_),
      tx_(std::move(o.tx_)),
      stamp_(o.stamp_),
      registered_(o.registered_),
      alone_(o.alone_),
      entry_(o.entry_) {
  o.tx_.reset();
  o.conn_ = nullptr;
  o.registered_ = false;
}

mysql::Queries& Publishing::queries() {
  if (alone_) return *conn_;
  return *tx_;
}

Publishing::~Publishing() {
  if (!conn_) {
    tx_.reset();
    return;
  }
  if (alone_) {
    // The statement committed by itself (or changed nothing): the entry
    // ends after it.
    conn_->allowGuarded(false);
    endEntry();
    return;
  }
  // Rolled back and unregistered in one round trip while the transaction is
  // open; else (it never began) unregistered alone.
  if (registered_ && entry_ != 0 && tx_ && tx_->ok() && tx_->endWith("ROLLBACK; " + d::unregister(entry_)))
    registered_ = false;
  tx_.reset();  // rolled back unless done
  conn_->allowGuarded(false);
  // An entry that cannot be removed must not outlive the write: without
  // its connection its lock is free, and answers pass it by.
  if (registered_ && (entry_ == 0 || !conn_->execMulti(d::unregister(entry_)))) conn_->markBroken();
}

void Publishing::endEntry() {
  // (A write of one statement.) Sent without waiting for the answer, which
  // the connection reads before its next command. An entry whose id was
  // never read, or whose end cannot be sent, goes with the connection, which
  // is closed, and its lock.
  if (registered_ && (entry_ == 0 || !conn_->sendAhead(d::unregister(entry_)))) conn_->markBroken();
  registered_ = false;
}

store::Result<void> Publishing::commit() {
  // The entry ends once the rows are seen, in one round trip. A failure
  // leaves the session unknown: the connection is closed, and the entry's
  // lock with it.
  auto done = tx_->endWith("COMMIT; " + d::unregister(entry_));
  registered_ = false;
  return done;
}

// ---- The clock of the answers

store::Result<store::WriteClock> ReadWriteClock(mysql::Pool& db) {
  auto read = db.single<std::tuple<std::int64_t, std::optional<std::int64_t>, std::int64_t>>(d::kReadClock);
  if (!read) return std::unexpected(read.error());
  const auto& [now, oldest, left] = *read;
  if (left > 0) {
    // Only those read as left: by id, so that no live entry's row lock is waited for.
    auto ids = db.query<std::uint64_t>(d::kSelectLeft);
    if (ids && !ids->empty())
      (void)db.exec(std::string(d::kDeleteLeftHead) + mysql::placeholders(ids->size()) + ")", mysql::Args::of(*ids));
  }
  return store::WriteClock{now, oldest};
}

}  // namespace vd::sqlstore
