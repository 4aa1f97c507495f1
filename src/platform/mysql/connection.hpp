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
#include <vector>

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
  // Sends `before` (a fixed text of one statement that answers no rows, or
  // "") right ahead of the next prepared statement and `after` (a fixed text
  // of one statement, a procedure's call included, or "") right behind it,
  // all before any answer is read, and then reads the answers in the order
  // they were sent: all in the statement's one round trip. A statement
  // refused before it is sent takes both texts with it unsent. The statement
  // answers its own result; a text that fails there (aroundError()) leaves
  // the session unknown: the connection is closed rather than kept. What
  // went, and how, tell aroundSent(), aroundError() and aroundRow() until
  // the next statement.
  void sendAroundNext(std::string before, std::string after) {
    around_.before = std::move(before);
    around_.after = std::move(after);
  }
  // Whether anything of the last statement's round trip reached the socket
  // (a text sent ahead of it included).
  bool aroundSent() const { return around_.sent; }
  // The first failure of a text sent around the last statement.
  const std::optional<Error>& aroundError() const { return around_.error; }
  // The last row that the text behind the last statement answered (its
  // cells as text, a NULL as ""), or none.
  const std::vector<std::string>& aroundRow() const { return around_.row; }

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
  // The last failure happened before the statement (or text) reached the
  // server, so running it again on another connection is safe.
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
  bool holdsLifeLock() const { return !life_lock_.empty(); }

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
  // The statement's execution and rows (run's work, without the answer of
  // the text behind it).
  Result<ExecResult> runStatement(std::string_view sql, std::span<const Param> params, RowSink& sink);
  // Executes the prepared `st` with the texts around it (if any), reading
  // the answer of the one ahead of it before the statement's; false when the
  // execution failed or never went.
  bool execute(MYSQL_STMT* st);
  // Reads the whole answer of a text sent without waiting: its result sets
  // (the last row of each kept in `row`, where one is given) and its end.
  // False when it failed; a failure of the connection marks it broken.
  bool readTextAnswer(std::string_view sql, std::vector<std::string>* row);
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
  // The texts that go in the next statement's round trip, and how they went.
  struct Around {
    std::string before;
    std::string after;
    bool sent = false;        // something of the round trip reached the socket
    bool after_sent = false;  // the text behind the statement did
    std::optional<Error> error;
    std::vector<std::string> row;
  };
  Around around_;
  std::uint64_t changed_ = 0;    // rows changed since countChanges()
  bool changes_unseen_ = false;  // a text ran since countChanges()
};

}  // namespace vd::mysql
