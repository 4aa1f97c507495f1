/*
 * Brings a MySQL schema up to the newest migration in a folder, one version at a time, recording
 * progress in a one-row table. New prepares everything up needs: a checked table name, a
 * connection, the version table and the file list from ReadSource. After that, up takes the named
 * lock, lets upLocked do the work and releases the lock whatever the result. Lock, version row and
 * migration texts share one connection, because MySQL ties a named lock to the session that took
 * it.
 */
#include "platform/migrate/runner.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace vd::migrate {

namespace detail_runner {

std::uint32_t crc32(std::string_view s) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : s) {
    crc ^= ch;
    // Subtracting the low bit from zero gives all ones or zero, so the polynomial is applied only
    // when the bit shifted out is 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The usual text of a system error: "open /x/migrations: no such file or directory".
std::string osError(std::string_view op, const std::string& path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return std::string(op) + " " + path + ": " + text;
}

// The table name is pasted into SQL between backquotes, since an identifier cannot be a bound
// parameter. The empty check is needed because all_of is true for an empty range.
bool plainName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
}

std::string folderOf(std::string_view source_url) {
  constexpr std::string_view kScheme = "file://";
  if (source_url.substr(0, kScheme.size()) == kScheme) source_url.remove_prefix(kScheme.size());
  return std::string(source_url);
}

}  // namespace detail_runner

std::string NewerSchemaText(std::uint64_t database_version, std::uint64_t newest_known) {
  return "database schema version " + std::to_string(database_version) +
         " is newer than this build, whose newest migration is " + std::to_string(newest_known) +
         ": a later version of the server migrated this database. Every process on one database must run the same "
         "version; this one serves on without migrating, and its writes may lack what the later version keeps";
}

std::string LockName(std::string_view database, std::string_view table) {
  std::string key = std::string(database) + ":" + std::string(table);
  // The unsigned product wraps modulo 2^32, so the name has at most ten digits however long the
  // inputs are, within MySQL's limit of 64 characters. Processes exclude each other only if they
  // compute the same name, so changing this formula breaks exclusion against builds that keep the
  // old one.
  std::uint32_t sum = detail_runner::crc32(key) * 1486364155u;
  return std::to_string(sum);
}

Result<std::vector<Migration>> ReadSource(std::string_view source_url) {
  const std::string folder = detail_runner::folderOf(source_url);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
  if (ec) return std::unexpected(Error{detail_runner::osError("open", folder, ec.value()), 0});
  std::vector<std::string> names;
  for (const auto& entry : it) {
    std::error_code ec2;
    if (entry.is_directory(ec2)) continue;
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting makes it predictable which of two clashing files the
  // error names. This is text order ("10_" before "2_"); the map below supplies numeric order.
  std::sort(names.begin(), names.end());
  static const std::regex pattern("^([0-9]+)_(.*)\\.(down|up)\\.(.*)$");
  std::map<std::uint64_t, Migration> byVersion;
  for (const auto& name : names) {
    std::smatch m;
    if (!std::regex_match(name, m, pattern)) continue;
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // drop a valid file.
    errno = 0;
    const std::string digits = m[1].str();
    char* end = nullptr;
    unsigned long long v = std::strtoull(digits.c_str(), &end, 10);
    if (errno == ERANGE) continue;  // not a version this runner can read: ignored like other names
    // Keyed by number, not by spelling: 001_a.up.sql and 1_b.up.sql both land on version 1, and
    // the second is reported as the duplicate.
    Migration& mig = byVersion[v];
    mig.version = v;
    std::optional<std::string>& slot = m[3].str() == "up" ? mig.up : mig.down;
    if (slot) return std::unexpected(Error{"unable to parse file " + name, 0});
    slot = name;
    if (mig.identifier.empty() || m[3].str() == "up") mig.identifier = m[2].str();
  }
  std::vector<Migration> out;
  out.reserve(byVersion.size());
  // The map yields ascending versions, which upLocked relies on for its run order and for taking
  // back() as the newest.
  for (auto& [v, mig] : byVersion) out.push_back(std::move(mig));
  return out;
}

Runner::Runner(mysql::Conn conn, std::string database, std::string folder, std::vector<Migration> migrations,
               Options options)
    : conn_(std::move(conn)),
      database_(std::move(database)),
      folder_(std::move(folder)),
      migrations_(std::move(migrations)),
      options_(std::move(options)) {}

Result<Runner> Runner::New(const std::shared_ptr<mysql::Pool>& db, std::string_view source_url, Options options) {
  if (!detail_runner::plainName(options.table))
    return std::unexpected(Error{"invalid migrations table name " + options.table, 0});
  auto conn = db->connection();
  if (!conn) return std::unexpected(conn.error());
  auto name = conn->single<std::optional<std::string>>("SELECT DATABASE()");
  if (!name) return std::unexpected(name.error());
  // DATABASE() is NULL when the connection has no default database; the lock name needs one.
  if (!*name || (*name)->empty()) return std::unexpected(Error{"no database name", 0});
  auto created = conn->exec("CREATE TABLE IF NOT EXISTS `" + options.table +
                            "` (version BIGINT NOT NULL PRIMARY KEY, dirty BOOLEAN NOT NULL)");
  if (!created) return std::unexpected(created.error());
  auto source = ReadSource(source_url);
  if (!source) return std::unexpected(source.error());
  return Runner(std::move(*conn), std::move(**name), detail_runner::folderOf(source_url), std::move(*source),
                std::move(options));
}

Result<std::optional<Version>> Runner::version() {
  auto row =
      conn_.optional<std::tuple<std::int64_t, bool>>("SELECT version, dirty FROM `" + options_.table + "` LIMIT 1");
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Version>{};
  return std::optional<Version>(Version{static_cast<std::uint64_t>(std::get<0>(**row)), std::get<1>(**row)});
}

Result<void> Runner::lock() {
  // GET_LOCK takes seconds, so the default 10000 ms becomes 10.0.
  double wait = static_cast<double>(options_.lock_wait.count()) / 1000.0;
  auto got =
      conn_.scalar<std::optional<std::int64_t>>("SELECT GET_LOCK(?, ?)", LockName(database_, options_.table), wait);
  if (!got) return std::unexpected(Error{"try lock failed: " + got.error().message, got.error().code});
  // GET_LOCK returns 1 when acquired, 0 on timeout and NULL on an error; the last two both end as
  // kLockedText.
  if (!*got || **got != 1) return std::unexpected(Error{std::string(kLockedText), 0});
  return {};
}

void Runner::unlock() { (void)conn_.exec("SELECT RELEASE_LOCK(?)", LockName(database_, options_.table)); }

// Replaces the row inside one transaction, so a failed insert never reaches the commit with the
// old version already deleted.
Result<void> Runner::setVersion(std::uint64_t version, bool dirty) {
  auto tx = conn_.begin();
  if (auto r = tx.exec("DELETE FROM `" + options_.table + "`"); !r) return std::unexpected(r.error());
  if (auto r = tx.exec("INSERT INTO `" + options_.table + "` (version, dirty) VALUES (?, ?)", version, dirty); !r)
    return std::unexpected(r.error());
  return tx.commit();
}

Result<Outcome> Runner::up() {
  if (auto l = lock(); !l) return std::unexpected(l.error());
  // The stored version is read under the lock, so a process that waited sees what the previous
  // holder applied and does not repeat it.
  auto r = upLocked();
  unlock();
  return r;
}

Result<Outcome> Runner::upLocked() {
  auto current = version();
  if (!current) return std::unexpected(current.error());
  if (*current && (*current)->dirty)
    return std::unexpected(
        Error{"Dirty database version " + std::to_string((*current)->version) + ". Fix and force version.", 0});
  if (*current) {
    std::uint64_t at = (*current)->version;
    bool known =
        std::any_of(migrations_.begin(), migrations_.end(), [&](const Migration& m) { return m.version == at; });
    const std::uint64_t newest = migrations_.empty() ? 0 : migrations_.back().version;
    // With files 1, 2 and 5, a stored 7 gets the newer-schema text, while a stored 3 falls to the
    // missing-file error below.
    if (!known && at > newest) return std::unexpected(Error{NewerSchemaText(at, newest), 0});
    if (!known)
      return std::unexpected(
          Error{"no migration found for version " + std::to_string(at) + ": file does not exist", 0});
  }
  bool applied = false;
  for (const Migration& m : migrations_) {
    // Only versions above the one stored at the start run: with 2 stored and files 1, 2 and 5,
    // just 5 does. A file added later with a lower number than the stored version is skipped
    // without an error.
    if (*current && m.version <= (*current)->version) continue;
    // MySQL commits implicitly on most schema changes, so a file cannot be rolled back as a whole.
    // Marking the version dirty first means that any failure before the clean mark below, even an
    // unreadable file, makes the next run refuse.
    if (auto s = setVersion(m.version, true); !s) return std::unexpected(s.error());
    if (m.up) {
      const std::string path = (std::filesystem::path(folder_.empty() ? "." : folder_) / *m.up).string();
      std::ifstream in(path, std::ios::binary);
      if (!in) return std::unexpected(Error{detail_runner::osError("open", path, errno ? errno : ENOENT), 0});
      std::ostringstream body;
      body << in.rdbuf();
      const std::string text = body.str();
      // MySQL rejects an empty query, so a blank file is not sent. Like a version with only a down
      // file, it is still recorded and counts as applied.
      if (!detail_runner::blank(text)) {
        if (auto r = conn_.execMulti(text); !r)
          return std::unexpected(
              Error{"migration failed in " + *m.up + " (details: " + r.error().message + ")", r.error().code});
      }
    }
    if (auto s = setVersion(m.version, false); !s) return std::unexpected(s.error());
    applied = true;
  }
  if (!applied) return Outcome::NoChange;
  return Outcome::Applied;
}

}  // namespace vd::migrate
