#pragma once

// Internal to platform/mysql: one MariaDB connection with its cache of
// prepared statements. Used by one thread at a time (the pool hands it out).

#include <mysql.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/mysql/dsn.hpp"
#include "platform/mysql/error.hpp"
#include "platform/mysql/pool.hpp"
#include "platform/mysql/row.hpp"

namespace vd::mysql {

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const DataSource& ds, const PoolOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<ExecResult> run(std::string_view sql, std::span<const Param> params, RowSink& sink);
  // A text of one or more statements (text protocol); the rows of its
  // result sets go to `sink` when one is given, and are dropped otherwise.
  Result<void> runMulti(std::string_view sql, RowSink* sink = nullptr);
  Result<void> simple(std::string_view sql);  // text protocol, no result set
  // Lets texts of several statements run on this connection from now on:
  // one round trip the first time, on a connection opened without them.
  Result<void> allowMultiStatements();
  Result<void> ping();
  // Sends `sql`, a text of one statement, without waiting for its answer:
  // the connection reads it before its next command (or as it closes), and
  // a failure there closes the connection.
  Result<void> sendAhead(std::string_view sql);
  // Sends `text` (a fixed text of one statement, a procedure's call
  // included) right behind the next prepared statement, before that
  // statement's answer is read, and reads its answer after the statement's
  // rows: both in the statement's round trip. A statement that is refused before it is sent takes `text` with
  // it unsent. Whether it was sent, and its failure, tell followerSent()
  // and followerError() until the next statement.
  void sendBehindNext(std::string text) { follower_ = std::move(text); }
  bool followerSent() const { return follower_sent_; }
  const std::optional<Error>& followerError() const { return follower_error_; }

  // Whether a statement run since countChanges() changed a row (by its
  // affected rows, which count rows changed, not rows only matched), or a
  // text ran meanwhile, whose changes are not counted.
  void countChanges() {
    changed_ = 0;
    changes_unseen_ = false;
  }
  bool changedRows() const { return changes_unseen_ || changed_ > 0; }
  std::uint64_t rowsChanged() const { return changed_; }

  // Whether a transaction begun without a level of its own runs at
  // REPEATABLE READ here: the session's level, asked of the server the first
  // time (nothing here changes a session's level); false when the server
  // cannot tell.
  bool sessionRepeatableRead();

  // The connection failed at the network level and must not be reused.
  bool broken() const { return broken_; }
  void markBroken() { broken_ = true; }
  // The last failure happened before the statement reached the server, so
  // running it again on another connection is safe.
  bool lastFailureRetryable() const { return retryable_; }
  // Looks at the socket without blocking (once the answer of a text sent
  // ahead is read): false when the server closed it.
  bool alive();

  // The guard of the pool's statements (none: every statement runs), and
  // whether this connection may run the statements it keeps (until the pool
  // takes the connection back).
  void guardWith(std::shared_ptr<const StatementGuard> guard) { guard_ = std::move(guard); }
  void allowGuarded(bool allowed) { allowed_ = allowed; }
  // The name of a named lock this connection holds for as long as it lives,
  // taken on the first call; the session's @life_lock holds it too.
  Result<std::string> lifeLock();

 private:
  Connection(MYSQL* h, bool multi) : h_(h), multi_(multi) {}
  Error connError();
  Error stmtError(MYSQL_STMT* st);
  // The error that ended the fetching of rows, logged: the statement's, or
  // the connection's where the library left it there alone.
  Error fetchError(MYSQL_STMT* st, std::string_view sql);
  struct Prepared {
    MYSQL_STMT* st = nullptr;
    // What the guard keeps it to ("": nothing), once asked.
    std::optional<std::string> guarded;
  };
  Result<Prepared*> prepare(std::string_view sql);
  // The statement's execution and rows (run's work, without a follower's answer).
  Result<ExecResult> runStatement(std::string_view sql, std::span<const Param> params, RowSink& sink,
                                  const std::string& follower);
  // Executes the prepared `st`, sending `follower` (if any) right behind it
  // before its answer is read; false when the execution failed.
  bool execute(MYSQL_STMT* st, const std::string& follower);
  // Reads the answer of a text sent ahead, when one is due.
  Result<void> settle();
  void dropStatement(std::string_view sql);
  // The refusal of a statement that the guard keeps from this connection.
  std::optional<Error> refused(Prepared& p, std::string_view sql);

  MYSQL* h_;
  bool multi_ = false;  // texts of several statements run
  std::unordered_map<std::string, Prepared> stmts_;
  bool broken_ = false;
  bool retryable_ = false;
  bool pending_ = false;  // a text sent ahead whose answer is not read yet
  std::shared_ptr<const StatementGuard> guard_;
  bool allowed_ = false;
  std::string life_lock_;
  std::optional<bool> repeatable_read_;  // the session's level, once asked
  std::string follower_;                 // sent behind the next statement
  bool follower_sent_ = false;
  std::optional<Error> follower_error_;
  std::uint64_t changed_ = 0;    // rows changed since countChanges()
  bool changes_unseen_ = false;  // a text ran since countChanges()
};

}  // namespace vd::mysql
