/*
 * Lends connections to callers and runs statements, texts and transactions on them. Pool::acquire
 * takes an idle connection or opens one within max_open, and Pool::release keeps it or drops it;
 * Pool's own calls do both around one piece of work, while Conn and Tx hold a connection until
 * they are finished or destroyed. A Tx begun on the pool owns its connection, and one begun on a
 * Conn only borrows it. The pool's mutex guards the idle list, the open count, the options and the
 * guard. Failures given to callers pass through noted(), which records them.
 */
#include "platform/mysql/pool.hpp"

#include <errmsg.h>

#include <atomic>
#include <utility>

#include "platform/mysql/connection.hpp"

namespace vd::mysql {

namespace detail_pool {

// Shared by every pool of the process, hence atomic.
std::atomic<std::uint64_t> commits{0};
std::atomic<std::uint64_t> rollbacks{0};

void countEnd(bool committed) { ++(committed ? commits : rollbacks); }

Error txDone() { return Error{"sql: transaction has already been committed or rolled back", 0}; }

// Replaces the cause's number, so that callers can tell an unknown outcome from a plain failure.
// FailureOf() classifies the new number as failed, even where the cause alone would be busy or
// none.
Error endUnknown(const Error& cause) {
  return Error{"sql: the answer to the transaction's end was lost (" + cause.message + "): it may have committed",
               kErrEndUnknown};
}

// A failure handed to the caller is noted for the request it works for
// (platform/failure); one that the pool overcomes itself is not.
template <class T>
Result<T> noted(Result<T>&& r) {
  if (!r) failure::record(r.error().failure());
  return std::move(r);
}

Error noted(Error e) {
  failure::record(e.failure());
  return e;
}

}  // namespace detail_pool

TransactionEnds transactionEnds() { return {detail_pool::commits.load(), detail_pool::rollbacks.load()}; }

// ---- Pool ------------------------------------------------------------------

Pool::Pool(Token, DataSource ds, PoolOptions options) : ds_(std::move(ds)), options_(options) {
  // With a limit of 0, acquire() could never open a connection and every caller would time out.
  if (options_.max_open == 0) options_.max_open = 1;
}

// Defined here, where Connection is a complete type: destroying the idle list needs its
// destructor.
Pool::~Pool() = default;

// Only parses, so an unreachable server shows up at the first use. The pool must live in a
// shared_ptr, since transactions and leased connections take shared_from_this() to keep it alive.
Result<std::shared_ptr<Pool>> Pool::open(std::string_view data_source, PoolOptions options) {
  auto ds = ParseDataSource(data_source);
  if (!ds) return std::unexpected(ds.error());
  return std::make_shared<Pool>(Token{}, std::move(*ds), options);
}

std::size_t Pool::openConnections() const {
  std::lock_guard lk(mu_);
  return open_;
}

Pool::Room Pool::room() const {
  std::lock_guard lk(mu_);
  // open_ counts idle connections, those in use and those still being opened. With 5 open and 2
  // idle, 3 are in use, and a max_open of 64 leaves 61 free. The test below prevents an unsigned
  // wrap when the limit was lowered under the number in use.
  const std::size_t in_use = open_ - idle_.size();
  return {options_.max_open > in_use ? options_.max_open - in_use : 0, options_.max_open};
}

// A connection receives the guard in acquire(), so one already handed out keeps the guard it had.
void Pool::guard(std::shared_ptr<const StatementGuard> g) {
  std::lock_guard lk(mu_);
  guard_ = std::move(g);
}

PoolOptions Pool::swapOptionsForTests(PoolOptions options) {
  std::lock_guard lk(mu_);
  if (options.max_open == 0) options.max_open = 1;
  std::swap(options_, options);
  // A higher limit may let several waiting callers open a connection at once.
  cv_.notify_all();
  return options;
}

// Locks the mutex itself, so it must not be called with the mutex held. The result is a fixed
// point in time, which keeps repeated wake-ups in acquire() from extending the wait.
std::chrono::steady_clock::time_point Pool::waitDeadline() const {
  std::lock_guard lk(mu_);
  return std::chrono::steady_clock::now() + options_.wait_timeout;
}

// Tries the idle connections first, latest returned first, then opens a new one if the limit
// allows, and otherwise waits and starts over. The deadline bounds only that wait: a free
// connection is handed out even when the deadline has passed.
Result<std::unique_ptr<Connection>> Pool::acquire(std::chrono::steady_clock::time_point deadline, bool* reused) {
  std::unique_lock lk(mu_);
  for (;;) {
    while (!idle_.empty()) {
      std::unique_ptr<Connection> c = std::move(idle_.back());
      idle_.pop_back();
      // The look at the socket is a system call: other callers need not wait for it.
      auto guard = guard_;
      lk.unlock();
      if (c->alive()) {
        if (reused) *reused = true;
        c->guardWith(std::move(guard));
        return c;
      }
      c.reset();  // closed by the server while idle: drop it
      lk.lock();
      // The dropped connection counted as open until now; its place can be taken by the opening
      // below.
      --open_;
    }
    if (open_ < options_.max_open) {
      // The place is reserved before the mutex is released, so that callers arriving during the
      // slow connect cannot exceed max_open together.
      ++open_;
      const PoolOptions options = options_;
      auto guard = guard_;
      lk.unlock();
      auto c = Connection::open(ds_, options);
      if (!c) {
        lk.lock();
        // Gives the reserved place back and wakes one waiting caller, which can then try to open a
        // connection itself.
        --open_;
        cv_.notify_one();
        return std::unexpected(c.error());
      }
      if (reused) *reused = false;
      (*c)->guardWith(std::move(guard));
      return std::move(*c);
    }
    // A time-out alone is not enough to fail: if a connection or a place came free at the same
    // moment, the loop goes round once more and uses it.
    if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && idle_.empty() && open_ >= options_.max_open)
      return std::unexpected(Error{"mysql: timed out waiting for a free connection", kErrPoolTimeout});
  }
}

void Pool::release(std::unique_ptr<Connection> conn) {
  if (!conn) return;
  // The permission to run guarded statements ends with the lease, so the next user of the
  // connection does not inherit it.
  conn->allowGuarded(false);
  // Declared outside the locked block, so the connection is destroyed after the mutex is released
  // and other callers do not wait for its close.
  std::unique_ptr<Connection> drop;
  {
    std::lock_guard lk(mu_);
    // A broken connection must not reach the idle list; this is why code that distrusts a session
    // calls markBroken() before giving it back.
    if (conn->broken() || idle_.size() >= options_.max_idle) {
      drop = std::move(conn);
      --open_;
    } else {
      idle_.push_back(std::move(conn));
    }
  }
  // Either an idle connection or a free place now exists, enough for one waiting caller.
  cv_.notify_one();
}

// An idle connection can pass the check in acquire() and still be closed by the server before the
// statement arrives. Such a failure is repeated once, and only if the connection was reused, is
// broken and reports the failure as retryable. It is not noted, as the caller never sees it.
Result<ExecResult> Pool::run(std::string_view sql, std::span<const Param> params, RowSink sink) {
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    auto c = acquire(waitDeadline(), &reused);
    if (!c) return std::unexpected(detail_pool::noted(c.error()));
    auto r = (*c)->run(sql, params, sink);
    // Worked out before release(), which takes the connection away.
    bool retry = !r && attempt == 0 && reused && (*c)->broken() && (*c)->lastFailureRetryable();
    release(std::move(*c));
    if (!retry) return detail_pool::noted(std::move(r));
  }
}

Result<void> Pool::execMulti(std::string_view sql) {
  auto c = acquire(waitDeadline());
  if (!c) return std::unexpected(detail_pool::noted(c.error()));
  auto r = (*c)->runMulti(sql);
  release(std::move(*c));
  return detail_pool::noted(std::move(r));
}

Result<void> Pool::ping(std::chrono::milliseconds limit) {
  auto c = acquire(std::chrono::steady_clock::now() + limit);
  if (!c) return std::unexpected(detail_pool::noted(c.error()));
  auto r = (*c)->ping();
  release(std::move(*c));
  return detail_pool::noted(std::move(r));
}

Tx Pool::begin() { return beginAfter(false); }

Tx Pool::beginSnapshot() { return beginAfter(true); }

Tx Pool::beginAfter(bool snapshot) {
  auto c = acquire(waitDeadline());
  if (!c) {
    // The failure travels inside the transaction: every later call on it returns this error
    // through usable().
    Tx tx(shared_from_this(), nullptr, nullptr);
    tx.error_ = detail_pool::noted(c.error());
    return tx;
  }
  std::unique_ptr<Connection> conn = std::move(*c);
  Result<void> started;
  if (!snapshot) {
    started = conn->simple("START TRANSACTION");
  } else if (conn->sessionRepeatableRead()) {
    // The session's own level: one round trip.
    started = conn->simple("START TRANSACTION READ ONLY");
  } else {
    // Without the word SESSION, this applies to the next transaction only and leaves the session's
    // own level as it was.
    auto set = conn->simple("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    started = set ? conn->simple("START TRANSACTION") : std::move(set);
  }
  if (!started) {
    release(std::move(conn));
    Tx tx(shared_from_this(), nullptr, nullptr);
    tx.error_ = detail_pool::noted(started.error());
    return tx;
  }
  return Tx(shared_from_this(), std::move(conn), nullptr);
}

Result<Conn> Pool::connection() {
  auto c = acquire(waitDeadline());
  if (!c) return std::unexpected(detail_pool::noted(c.error()));
  return Conn(shared_from_this(), std::move(*c));
}

// ---- Tx --------------------------------------------------------------------

Tx::Tx(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn, Connection* borrowed)
    : pool_(std::move(pool)), conn_(std::move(conn)), borrowed_(borrowed) {}

// The source is marked done and loses its connection, so its destructor neither rolls back nor
// releases anything.
Tx::Tx(Tx&& o) noexcept
    : pool_(std::move(o.pool_)),
      conn_(std::move(o.conn_)),
      borrowed_(o.borrowed_),
      error_(std::move(o.error_)),
      done_(o.done_),
      begin_with_next_(o.begin_with_next_),
      end_with_next_(std::move(o.end_with_next_)),
      ending_row_(std::move(o.ending_row_)),
      ended_(std::move(o.ended_)) {
  o.borrowed_ = nullptr;
  o.done_ = true;
}

Tx::~Tx() {
  // (One whose START waits for its first statement, which never ran, never began.)
  if (!done_ && !error_ && !begin_with_next_) (void)rollback();
  // A rollback above has already given the connection back through over(); this releases one that
  // is still held.
  if (conn_ && pool_) pool_->release(std::move(conn_));
}

// The error of a failed start comes first, so callers see the cause rather than the general text
// about a finished transaction.
Result<void> Tx::usable() const {
  if (error_) return std::unexpected(*error_);
  if (done_ || (!conn_ && !borrowed_)) return std::unexpected(detail_pool::txDone());
  return {};
}

// Shared by commit() and rollback(). Once past usable(), every path ends in over(), so the
// transaction is finished even when this returns an error, and a second call gets the "already
// been committed" error.
Result<void> Tx::finish(std::string_view sql) {
  if (auto u = usable(); !u) return u;
  Connection* c = conn_ ? conn_.get() : borrowed_;
  if (begin_with_next_) {
    // Its START waited for a statement that never ran: nothing began.
    over();
    return {};
  }
  const bool commit = sql == "COMMIT";
  if (c->broken()) {
    // A statement's connection failed: nothing more is sent, and its close
    // rolls the transaction back.
    detail_pool::countEnd(false);
    over();
    return std::unexpected(detail_pool::noted(Error{"sql: the transaction's connection failed", CR_SERVER_LOST}));
  }
  auto r = c->simple(sql);
  // Counts what was sent, whatever the answer: a COMMIT with an unknown outcome counts as a
  // commit.
  detail_pool::countEnd(commit);
  if (!r) {
    // Must come before over(), because release() looks at broken() to decide whether to keep the
    // connection.
    c->markBroken();  // the session's transaction state is unknown now
    if (commit && !c->lastFailureRetryable()) r = std::unexpected(detail_pool::endUnknown(r.error()));
  }
  over();
  return detail_pool::noted(std::move(r));
}

// An owned connection returns to the pool, while a borrowed one is merely forgotten, since its
// Conn still holds it.
void Tx::over() {
  done_ = true;
  if (conn_ && pool_) pool_->release(std::move(conn_));
  borrowed_ = nullptr;
}

Result<void> Tx::commit() { return finish("COMMIT"); }
Result<void> Tx::rollback() { return finish("ROLLBACK"); }

void Tx::countChanges() {
  if (Connection* c = conn_ ? conn_.get() : borrowed_) c->countChanges();
}

Result<bool> Tx::commitIfChanged() {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  if (begin_with_next_) {  // nothing began
    over();
    return false;
  }
  Connection* c = conn_ ? conn_.get() : borrowed_;
  // (A connection that failed fails the commit, as the write's end.)
  if (c->changedRows() || c->broken()) {
    if (auto done = commit(); !done) return std::unexpected(done.error());
    return true;
  }
  // Nothing to keep: the rollback goes without waiting for its answer, which
  // the connection reads before its next command. One that cannot be sent
  // leaves the connection to be closed, which rolls back as well.
  if (!c->sendAhead("ROLLBACK")) c->markBroken();
  detail_pool::countEnd(false);
  over();
  return false;
}

Result<ExecResult> Tx::run(std::string_view sql, std::span<const Param> params, RowSink sink) {
  if (auto u = usable(); !u) return std::unexpected(u.error());
  Connection* c = conn_ ? conn_.get() : borrowed_;
  // Without an ending set, this is an ordinary statement and the transaction stays open.
  if (end_with_next_.empty()) return detail_pool::noted(c->run(sql, params, sink));
  // The ending is moved out, so it goes with this one statement only. If the statement is refused
  // before it is sent, a transaction that was already begun stays open without an ending.
  c->sendAroundNext(begin_with_next_ ? std::string("START TRANSACTION") : std::string(),
                    std::exchange(end_with_next_, std::string()));
  // Taken beforehand, because the connection's count also includes earlier statements.
  const std::uint64_t before = c->rowsChanged();
  auto r = c->run(sql, params, sink);
  ending_row_ = c->aroundRow();
  if (c->aroundSent() || begin_with_next_) {
    // Over: ended by the ending (or with the connection), or never begun
    // where nothing was sent.
    if (c->aroundSent()) {
      if (c->aroundError() || c->broken()) {
        // Picks the most direct cause: the error of the texts sent around the statement, else the
        // statement's own, else a lost connection after a statement that succeeded.
        const Error cause = c->aroundError() ? *c->aroundError()
                            : r              ? Error{"sql: the statement's connection failed", CR_SERVER_LOST}
                                             : r.error();
        ended_ = std::unexpected(detail_pool::noted(detail_pool::endUnknown(cause)));
      } else {
        // An answered row decides by its first cell: "1" means committed. Without a row, the
        // statement must have succeeded and raised the count, say from 5 to 6.
        ended_ = ending_row_.empty() ? r && c->rowsChanged() > before : ending_row_.front() == "1";
      }
      // An unknown ending counts as a rollback here.
      detail_pool::countEnd(ended_.value_or(false));
    }
    over();
  }
  // The statement's result and the transaction's end are separate: r may hold a success while
  // ended_ holds an error, so callers check both.
  return detail_pool::noted(std::move(r));
}

Result<void> Tx::execMulti(std::string_view sql) {
  if (auto u = usable(); !u) return u;
  // START has not been sent yet, so a text would run outside the transaction.
  if (begin_with_next_) return std::unexpected(Error{"sql: a transaction begun with its statement runs no text", 0});
  Connection* c = conn_ ? conn_.get() : borrowed_;
  return detail_pool::noted(c->runMulti(sql));
}

// ---- Conn ------------------------------------------------------------------

Conn::Conn(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Conn::Conn(Conn&& o) noexcept : pool_(std::move(o.pool_)), conn_(std::move(o.conn_)) {}

Conn::~Conn() {
  if (conn_ && pool_) pool_->release(std::move(conn_));
}

// Nothing is retried here, unlike in Pool::run: another connection would lack the session state
// that the caller relies on.
Result<ExecResult> Conn::run(std::string_view sql, std::span<const Param> params, RowSink sink) {
  if (!conn_) return std::unexpected(Error{"sql: connection is already closed", 0});
  return detail_pool::noted(conn_->run(sql, params, sink));
}

Result<void> Conn::execMulti(std::string_view sql) {
  if (!conn_) return std::unexpected(Error{"sql: connection is already closed", 0});
  return detail_pool::noted(conn_->runMulti(sql));
}

Result<void> Conn::ping() {
  if (!conn_) return std::unexpected(Error{"sql: connection is already closed", 0});
  return detail_pool::noted(conn_->ping());
}

void Conn::allowGuarded(bool allowed) {
  if (conn_) conn_->allowGuarded(allowed);
}

Result<std::string> Conn::lifeLock() {
  if (!conn_) return std::unexpected(Error{"sql: connection is already closed", 0});
  return detail_pool::noted(conn_->lifeLock());
}

bool Conn::holdsLifeLock() const { return conn_ && conn_->holdsLifeLock(); }

// Takes effect when the connection is released; until then calls still go to it.
void Conn::markBroken() {
  if (conn_) conn_->markBroken();
}

// The transaction gets a plain pointer to this connection, so it must end before this Conn is
// destroyed.
Tx Conn::begin() {
  if (!conn_) return closedTx();
  auto started = conn_->simple("START TRANSACTION");
  Tx tx(pool_, nullptr, conn_.get());
  if (!started) tx.error_ = detail_pool::noted(started.error());
  return tx;
}

Tx Conn::beginAfter(std::string_view statements, RowSink rows) {
  if (!conn_) return closedTx();
  auto started = runText(statements, std::move(rows));
  Tx tx(pool_, nullptr, conn_.get());
  if (!started) {
    // Not noted again, since runText() has already recorded it.
    tx.error_ = started.error();
    // A text that failed part of the way may have begun the transaction.
    conn_->markBroken();
  }
  return tx;
}

// Sends nothing yet: Tx::run() puts START and the ending around the next statement. The ending
// must not be empty, because Tx::run() takes an empty one as none and would send no START.
Tx Conn::beginWithNext(std::string ending) {
  if (!conn_) return closedTx();
  Tx tx(pool_, nullptr, conn_.get());
  tx.begin_with_next_ = true;
  tx.end_with_next_ = std::move(ending);
  return tx;
}

Result<void> Conn::runText(std::string_view statements, RowSink rows) {
  if (!conn_) return std::unexpected(Error{"sql: connection is already closed", 0});
  auto allowed = conn_->allowMultiStatements();
  // Runs only if the connection accepted texts of several statements; otherwise that refusal is
  // the result.
  if (allowed) allowed = conn_->runMulti(statements, &rows);
  return detail_pool::noted(std::move(allowed));
}

Tx Conn::closedTx() {
  Tx tx(pool_, nullptr, nullptr);
  tx.error_ = Error{"sql: connection is already closed", 0};
  return tx;
}

}  // namespace vd::mysql
