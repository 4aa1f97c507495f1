#pragma once

// MySQL connection pool over MariaDB Connector/C.
//
//   auto db = vd::mysql::Pool::open("app:pw@tcp(127.0.0.1:3306)/fendo3");
//   auto n   = (*db)->exec(kUpdateName, name, id);                 // Result<ExecResult>
//   auto all = (*db)->query<Company>(kSelectCompanies);            // Result<std::vector<Company>>
//   auto one = (*db)->single<Company>(kSelectCompanyById, id);     // missing row: isNoRows()
//   auto opt = (*db)->optional<Company>(kSelectCompanyById, id);   // Result<std::optional<Company>>
//   auto cnt = (*db)->scalar<std::int64_t>(kCountCompanies);
//   auto tx  = (*db)->begin();  tx.exec(...);  tx.commit();         // rolls back unless committed
//
// Every statement is prepared once per connection (cached by its text) and
// runs with bound parameters only. Connections are opened on demand up to
// PoolOptions::max_open; a caller finding none free waits up to wait_timeout,
// then fails with kErrPoolTimeout. A dead idle connection is noticed before
// use and replaced. A failure handed to a caller is noted in the thread's
// failure scope (platform/failure) as Error::failure() classifies it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/mysql/dsn.hpp"
#include "platform/mysql/error.hpp"
#include "platform/mysql/row.hpp"

namespace vd::mysql {

struct ExecResult {
  std::uint64_t affected = 0;
  std::uint64_t last_id = 0;
};

// Statements that may run only on a connection allowed to run them
// (Conn::allowGuarded), as a set of tables that only some writes may touch.
struct StatementGuard {
  // What `sql` touches that keeps it to allowed connections (named in the
  // refusal), or "" for any other statement. Asked once per statement text
  // and connection.
  std::function<std::string(std::string_view sql)> guarded;
  // Such a statement elsewhere is refused with an error; otherwise it runs,
  // and a line on standard error names it (once per connection).
  bool refuse = false;
};

struct PoolOptions {
  std::size_t max_open = 64;  // connections open at once
  // Kept open while unused. As many as may be open: a pool that keeps fewer
  // closes and reopens connections (handshake, statements prepared again)
  // all the time under a steady load of more concurrent queries than that.
  std::size_t max_idle = 64;
  std::chrono::milliseconds wait_timeout{30'000};     // waiting for a free connection
  std::chrono::milliseconds connect_timeout{10'000};  // the data source's "timeout" wins
  std::chrono::milliseconds read_timeout{300'000};    // "readTimeout" wins
  std::chrono::milliseconds write_timeout{60'000};    // "writeTimeout" wins
};

class Connection;  // one MariaDB connection and its statement cache (connection.cpp)

// Receives the rows of a query one by one; an error stops the scan.
class RowSink {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, RowSink>) RowSink(F& f)
      : obj_(&f), call_([](void* o, const Row& r) -> std::optional<Error> { return (*static_cast<F*>(o))(r); }) {}
  std::optional<Error> operator()(const Row& r) const { return call_(obj_, r); }

 private:
  void* obj_;
  std::optional<Error> (*call_)(void*, const Row&);
};

// The query operations shared by the pool, a leased connection and a transaction.
class Queries {
 public:
  virtual ~Queries() = default;

  template <class... A>
  Result<ExecResult> exec(std::string_view sql, const A&... args) {
    auto params = collect(args...);
    auto ignore = [](const Row&) -> std::optional<Error> { return std::nullopt; };
    return run(sql, params, RowSink(ignore));
  }

  template <class T, class... A>
  Result<std::vector<T>> query(std::string_view sql, const A&... args) {
    return all<T>([](const Row& row, T& out) { return scanRowInto(row, out); }, sql, args...);
  }

  // The rows of a statement that fills the chosen columns of a record.
  template <json::Described T, class... A>
  Result<std::vector<T>> query(const Columns<T>& columns, std::string_view sql, const A&... args) {
    return all<T>([&](const Row& row, T& out) { return scanRowInto(row, columns, out); }, sql, args...);
  }

  // The first row; no row is the error "sql: no rows in result set".
  template <class T, class... A>
  Result<T> single(std::string_view sql, const A&... args) {
    return present(optional<T>(sql, args...));
  }

  template <json::Described T, class... A>
  Result<T> single(const Columns<T>& columns, std::string_view sql, const A&... args) {
    return present(optional(columns, sql, args...));
  }

  template <class T, class... A>
  Result<T> scalar(std::string_view sql, const A&... args) {
    return single<T>(sql, args...);
  }

  // The first row, or nullopt when there is none.
  template <class T, class... A>
  Result<std::optional<T>> optional(std::string_view sql, const A&... args) {
    return first<T>([](const Row& row, T& out) { return scanRowInto(row, out); }, sql, args...);
  }

  template <json::Described T, class... A>
  Result<std::optional<T>> optional(const Columns<T>& columns, std::string_view sql, const A&... args) {
    return first<T>([&](const Row& row, T& out) { return scanRowInto(row, columns, out); }, sql, args...);
  }

  // Scans each row into a T and hands it to `each` as it comes, so that a
  // long result is never held whole; a scan failure stops the statement.
  template <class T, class Each, class... A>
  Result<void> forEachRow(std::string_view sql, Each&& each, const A&... args) {
    auto params = collect(args...);
    auto sink = [&](const Row& row) -> std::optional<Error> {
      T out{};
      if (auto failure = scanRowInto(row, out)) return failure;
      each(std::move(out));
      return std::nullopt;
    };
    if (auto r = run(sql, params, RowSink(sink)); !r) return std::unexpected(r.error());
    return {};
  }

  // Runs a text of several statements in one call (the pool must be opened
  // with multiStatements=true for more than one) and drains every result.
  // The first failing statement's error is returned.
  virtual Result<void> execMulti(std::string_view sql) = 0;

 protected:
  virtual Result<ExecResult> run(std::string_view sql, std::span<const Param> params, RowSink sink) = 0;

 private:
  // Every row, each scanned in place into a new element.
  template <class T, class Scan, class... A>
  Result<std::vector<T>> all(const Scan& scan, std::string_view sql, const A&... args) {
    auto params = collect(args...);
    std::vector<T> out;
    auto sink = [&](const Row& row) -> std::optional<Error> {
      auto failure = scan(row, out.emplace_back());
      if (failure) out.pop_back();
      return failure;
    };
    if (auto r = run(sql, params, RowSink(sink)); !r) return std::unexpected(r.error());
    return out;
  }

  // The first row; the others are read and dropped.
  template <class T, class Scan, class... A>
  Result<std::optional<T>> first(const Scan& scan, std::string_view sql, const A&... args) {
    auto params = collect(args...);
    std::optional<T> out;
    auto sink = [&](const Row& row) -> std::optional<Error> {
      if (out) return std::nullopt;
      auto failure = scan(row, out.emplace());
      if (failure) out.reset();
      return failure;
    };
    if (auto r = run(sql, params, RowSink(sink)); !r) return std::unexpected(r.error());
    return out;
  }

  template <class T>
  static Result<T> present(Result<std::optional<T>>&& r) {
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(noRowsError());
    return std::move(**r);
  }

  template <class... A>
  static std::vector<Param> collect(const A&... args) {
    std::vector<Param> params;
    params.reserve(sizeof...(A));
    (detail::appendParam(params, args), ...);
    return params;
  }
};

class Pool;

// How many transactions this process ended by a COMMIT and by a ROLLBACK
// (a statement's own autocommit aside), since it started.
struct TransactionEnds {
  std::uint64_t commits = 0;
  std::uint64_t rollbacks = 0;
};
TransactionEnds transactionEnds();
// How many times this thread waited for the database's answer to what it
// sent (a statement, a text, a preparation, a ping), since it started: texts
// sent around a statement go in that statement's round trip, and the answer
// of a text sent without waiting, read before the next command, is not one.
std::uint64_t roundTripsOfThisThread();

// Test hook: the points of a connection's way at which a test interrupts it,
// as the database (KILL QUERY, KILL CONNECTION from another session) or the
// network would, at a place it chooses.
enum class HookPoint : std::uint8_t {
  sending,   // a statement or a text is about to be sent: nothing of it has gone
  awaiting,  // a text was sent (one around a statement included): its answer is read next
};
struct HookCall {
  HookPoint point;
  std::uint64_t connection_id;  // the session's id on the server
  std::string_view sql;
  bool text;  // a text (the text protocol: a procedure's call, several statements), not a prepared statement
};
enum class HookAnswer : std::uint8_t {
  go_on,
  // (awaiting) The answer is read whole and reported as error 1317, as a
  // KILL QUERY that lands once the text has done its work makes it.
  interrupted,
  // (awaiting) The answer never comes: the connection is cut there.
  lost,
};
// Calls `hook` at every point of every connection of the process from now on
// (an empty one: none). Where none is set, a point costs one atomic load.
void SetHookForTests(std::function<HookAnswer(const HookCall&)> hook);

// A transaction on one connection. Rolls back when destroyed uncommitted.
// A transaction whose START failed reports that error from every call.
class Tx : public Queries {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx() override;

  bool ok() const { return !error_.has_value(); }
  const std::optional<Error>& error() const { return error_; }

  // A COMMIT whose answer is lost, or is an error, fails with
  // kErrEndUnknown: it may have committed. On a connection that failed
  // before, nothing is sent: the connection's close rolls back.
  Result<void> commit();
  Result<void> rollback();
  // Counts the rows changed from here on (by every statement on the
  // transaction's connection, through this transaction or not).
  void countChanges();
  // Commits when a statement changed a row since countChanges() (or a text
  // of statements ran, whose changes are not counted), and rolls back
  // otherwise: a transaction that changed nothing but what its undoing
  // restores writes nothing to the database's log. The rollback is sent
  // without waiting for its answer (the connection reads it before its next
  // command). True when it committed.
  Result<bool> commitIfChanged();
  // The next statement ends the transaction in its own round trip: `ending`,
  // a text that commits or rolls back (the call of a procedure given
  // ROW_COUNT()), is sent right behind it, before its answer is read. An
  // ending may answer a row whose first column is 1 where it committed (and
  // anything else where it rolled back: endingRow() hands the row out); one
  // that answers no row commits where the statement changed a row. The
  // transaction is over once that statement ran, whether it failed or not
  // (a statement that failed changed nothing); one refused before it was
  // sent leaves the transaction open. The statement answers its own result;
  // how the transaction ended, ended() tells.
  void endWithNext(std::string ending) { end_with_next_ = std::move(ending); }
  // The row the ending answered (its cells as text), or none.
  const std::vector<std::string>& endingRow() const { return ending_row_; }
  // How the transaction that its statement ended ended: committed (true) or
  // not (false); or, where the ending's answer (or the START's, of one begun
  // with its statement) was lost or was an error, the error kErrEndUnknown:
  // the ending may have committed, and the connection is closed, which rolls
  // back whatever it had not committed. False until then.
  const Result<bool>& ended() const { return ended_; }
  Result<void> execMulti(std::string_view sql) override;

 protected:
  Result<ExecResult> run(std::string_view sql, std::span<const Param> params, RowSink sink) override;

 private:
  friend class Pool;
  friend class Conn;
  Tx(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn, Connection* borrowed);
  Result<void> finish(std::string_view sql);
  // Over: the connection goes back to the pool (or to its lender).
  void over();
  Result<void> usable() const;

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;  // owned when begun on the pool
  Connection* borrowed_ = nullptr;    // else the connection of a Conn
  std::optional<Error> error_;
  bool done_ = false;
  bool begin_with_next_ = false;  // begun by a START sent ahead of the next statement
  std::string end_with_next_;     // sent behind the next statement
  std::vector<std::string> ending_row_;
  Result<bool> ended_ = false;
};

// One connection taken from the pool for a series of calls that must share a
// session (named locks, session variables). Returned to the pool when destroyed.
class Conn : public Queries {
 public:
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) = delete;
  ~Conn() override;

  Tx begin();
  // Begins a transaction with `statements`, a fixed text of statements whose
  // last begins it, in one round trip, and hands the rows of its result sets
  // to `rows`. The text carries no value from outside (at most a number the
  // caller made): one reaches it through the session (a user variable set by
  // a prepared statement, LAST_INSERT_ID()). Texts of
  // several statements are let run on this connection first, once (one round
  // trip more where the pool was opened without multiStatements).
  Tx beginAfter(std::string_view statements, RowSink rows);
  // A transaction begun and ended by its next statement, in that statement's
  // one round trip: its START TRANSACTION is sent right ahead of the
  // statement and `ending` (as Tx::endWithNext's) right behind it, before
  // any answer is read. A failure of the START fails the statement and
  // closes the connection (the statement may have run on its own). A
  // transaction whose statement was refused before it was sent never began:
  // it is over, and sends nothing. It runs that one statement, and no text.
  Tx beginWithNext(std::string ending);
  // Runs `statements`, a fixed text of statements (as beginAfter's), in one
  // round trip without beginning a transaction.
  Result<void> runText(std::string_view statements, RowSink rows);
  Result<void> ping();
  Result<void> execMulti(std::string_view sql) override;

  // Whether this connection may run the statements of the pool's guard
  // (until it is given back to the pool).
  void allowGuarded(bool allowed);
  // The name of a named lock that this connection holds for as long as the
  // server keeps it open (taken on the first call): another session that
  // finds the lock free knows the connection gone. The session's user
  // variable @life_lock holds the name as well, for statement texts.
  Result<std::string> lifeLock();
  // Whether lifeLock() took the lock on this connection already.
  bool holdsLifeLock() const;
  // The session's state is unknown: the pool closes the connection instead
  // of keeping it.
  void markBroken();
  // The pool it came from.
  Pool& pool() const { return *pool_; }

 protected:
  Result<ExecResult> run(std::string_view sql, std::span<const Param> params, RowSink sink) override;

 private:
  friend class Pool;
  Conn(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
  // A transaction that fails every call: this connection is closed.
  Tx closedTx();
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool : public Queries, public std::enable_shared_from_this<Pool> {
 public:
  // Parses the data source; connects lazily. A malformed data source is the error.
  static Result<std::shared_ptr<Pool>> open(std::string_view data_source, PoolOptions options = {});

  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Tests that the server answers, within `limit` (connecting when needed).
  Result<void> ping(std::chrono::milliseconds limit = std::chrono::seconds(10));

  Tx begin();
  // A read-only transaction at REPEATABLE READ: every statement in it reads
  // the one state of the data that its first read sees. Begun in one round
  // trip on a connection whose session is at that level (the server's
  // default; asked once per connection), else in two.
  Tx beginSnapshot();
  Result<Conn> connection();
  Result<void> execMulti(std::string_view sql) override;

  const DataSource& dataSource() const { return ds_; }
  // Keeps the guard's statements to the connections allowed to run them
  // (none: every statement runs anywhere), from the next call on.
  void guard(std::shared_ptr<const StatementGuard> g);
  std::size_t openConnections() const;
  // Connections not in use now (idle, or not open yet), and the most that may be open.
  struct Room {
    std::size_t free = 0;
    std::size_t most = 0;
  };
  Room room() const;

  // Test hook: the pool follows `options` from the next call on (connections
  // already open stay open); returns the options it had.
  PoolOptions swapOptionsForTests(PoolOptions options);

 protected:
  Result<ExecResult> run(std::string_view sql, std::span<const Param> params, RowSink sink) override;

 private:
  friend class Tx;
  friend class Conn;
  struct Token {};

 public:
  Pool(Token, DataSource ds, PoolOptions options);

 private:
  // A transaction on a free connection; with `snapshot`, a read-only one at
  // REPEATABLE READ.
  Tx beginAfter(bool snapshot);
  // Now plus the wait for a free connection.
  std::chrono::steady_clock::time_point waitDeadline() const;
  // reused: the connection came from the idle list (not freshly opened).
  Result<std::unique_ptr<Connection>> acquire(std::chrono::steady_clock::time_point deadline, bool* reused = nullptr);
  void release(std::unique_ptr<Connection> conn);

  DataSource ds_;
  PoolOptions options_;
  std::shared_ptr<const StatementGuard> guard_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
};

}  // namespace vd::mysql
