#pragma once

// Schema-migration runner for MySQL.
//
// Migration files lie in one folder; a name is a decimal version, "_", a
// title, ".up." or ".down.", and an extension (1_users.up.sql). Names that do
// not match are ignored; two files with the same version and direction are
// the error "unable to parse file <name>". Each up file's whole text runs as
// one multi-statement call, in ascending version order, for the versions above
// the stored one.
//
// The table schema_migrations(version BIGINT NOT NULL PRIMARY KEY, dirty
// BOOLEAN NOT NULL) holds at most one row: the current version and whether it
// is dirty. Before a file runs the row becomes (version, dirty); after it
// succeeded (version, clean). A dirty version refuses every later run with
// "Dirty database version N. Fix and force version." A stored version that no
// file names is refused: beyond the newest file with NewerSchemaText (a later
// build migrated the database), otherwise "no migration found for version N:
// file does not exist". A run holds a MySQL named lock derived from the
// database and table names, waiting Options::lock_wait.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mysql/pool.hpp"

namespace vd::migrate {

using mysql::Error;
template <class T>
using Result = mysql::Result<T>;

inline constexpr std::string_view kNoChangeText = "no change";
inline constexpr std::string_view kLockedText = "can't acquire lock";

struct Version {
  std::uint64_t version = 0;
  bool dirty = false;
};

struct Migration {
  std::uint64_t version = 0;
  std::string identifier;           // the title part of the name
  std::optional<std::string> up;    // file name of the up file
  std::optional<std::string> down;  // file name of the down file
};

struct Options {
  std::string table = "schema_migrations";
  std::chrono::milliseconds lock_wait{10'000};
};

// Whether up() applied something or found nothing to do ("no change").
enum class Outcome { Applied, NoChange };

// Reads the migration folder ("file://" prefix optional), versions ascending.
Result<std::vector<Migration>> ReadSource(std::string_view source_url);

// The refusal of up() on a database whose version lies beyond every
// migration of the folder: a later build migrated it.
std::string NewerSchemaText(std::uint64_t database_version, std::uint64_t newest_known);

// Name of the named lock for a database and table.
std::string LockName(std::string_view database, std::string_view table);

class Runner {
 public:
  // Binds to one connection of the pool (which must be opened with
  // multiStatements=true and name a database), creates the version table
  // when missing, then reads the source folder.
  static Result<Runner> New(const std::shared_ptr<mysql::Pool>& db, std::string_view source_url, Options options = {});

  Runner(Runner&&) = default;

  // The stored version; nullopt when none is stored yet.
  Result<std::optional<Version>> version();

  // Applies every pending up migration.
  Result<Outcome> up();

  const std::vector<Migration>& migrations() const { return migrations_; }
  const std::string& databaseName() const { return database_; }

 private:
  Runner(mysql::Conn conn, std::string database, std::string folder, std::vector<Migration> migrations,
         Options options);
  Result<void> lock();
  void unlock();
  Result<void> setVersion(std::uint64_t version, bool dirty);
  Result<Outcome> upLocked();

  mysql::Conn conn_;
  std::string database_;
  std::string folder_;
  std::vector<Migration> migrations_;
  Options options_;
};

}  // namespace vd::migrate
