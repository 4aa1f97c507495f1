#pragma once

// Internal to platform/mysql: one MariaDB connection with its cache of
// prepared statements. Used by one thread at a time (the pool hands it out).

#include <mysql.h>

#include <chrono>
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
  Result<void> runMulti(std::string_view sql);
  Result<void> simple(std::string_view sql);  // text protocol, no result set
  Result<void> ping();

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
  // Looks at the socket without blocking: false when the server closed it.
  bool alive() const;

 private:
  explicit Connection(MYSQL* h) : h_(h) {}
  Error connError();
  Error stmtError(MYSQL_STMT* st);
  // The error that ended the fetching of rows, logged: the statement's, or
  // the connection's where the library left it there alone.
  Error fetchError(MYSQL_STMT* st, std::string_view sql);
  Result<MYSQL_STMT*> prepare(std::string_view sql);
  void dropStatement(std::string_view sql);

  MYSQL* h_;
  std::unordered_map<std::string, MYSQL_STMT*> stmts_;
  bool broken_ = false;
  bool retryable_ = false;
  std::optional<bool> repeatable_read_;  // the session's level, once asked
};

}  // namespace vd::mysql
