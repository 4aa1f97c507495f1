/*
 * Runs SQL over one MariaDB client handle: prepared statements with typed parameters, plain texts
 * of several statements, and texts pipelined around a statement without waiting for each answer.
 * The server answers in the order it was asked, so a text sent ahead has its answer read by
 * settle() before another command goes out, and result rows are read to their end even after a
 * sink fails. Client-side errors and lost order on the stream set broken_, while ordinary server
 * errors leave the connection usable. run() wraps runStatement(), which takes handles from the
 * prepare() cache and sends them through execute().
 */
#include "platform/mysql/connection.hpp"

#include <errmsg.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/time.hpp"

namespace vd::mysql {

namespace detail_connection {

// The library's start-up is not thread-safe, so threads opening their first connections together
// must pass through one once_flag.
void libraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Rounds up, so that a short positive timeout does not become 0, which open() takes as "set none":
// 1 ms gives 1000 / 1000 = 1, and 1500 ms gives 2499 / 1000 = 2.
unsigned seconds(std::chrono::milliseconds ms) {
  if (ms.count() <= 0) return 0;
  return static_cast<unsigned>((ms.count() + 999) / 1000);
}

// Tells failures of the client library from errors the server reported. connError() and
// stmtError() mark the connection broken on the former, so a wider range here would discard
// connections after ordinary SQL errors. Code 0, no error, is in neither range.
bool isClientError(unsigned code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= 5000 && code <= 5999);
}

// The established text for server errors: "Error 1062 (23000): Duplicate entry ...".
Error makeError(unsigned code, const char* sqlstate, const char* message) {
  // Client errors keep the library's bare message, with neither the code nor the SQL state in
  // front.
  if (isClientError(code)) return Error{message ? message : "unknown client error", code};
  std::string text = "Error " + std::to_string(code);
  if (sqlstate && *sqlstate && std::strcmp(sqlstate, "00000") != 0) text += " (" + std::string(sqlstate) + ")";
  text += ": ";
  text += message ? message : "";
  return Error{std::move(text), code};
}

// The times this thread waited for the server's answer.
thread_local std::uint64_t round_trips = 0;

constexpr unsigned kNeedReprepare = 1615;
// On reaching this many, prepare() closes the whole cache rather than picking one statement to
// evict.
constexpr std::size_t kMaxCachedStatements = 512;
// Only the starting size of a text column's buffer: a longer value is not cut but fetched again
// whole.
constexpr unsigned long kInitialTextBuffer = 256;

// Where the library writes one result column of the current row. The bindings hold the addresses
// of these fields and of buf's storage, so neither a Column nor its buf may move or grow while
// rows are being fetched; overflow is bound separately for each long value.
struct Column {
  enum class Kind { Int, Double, Text } kind = Kind::Text;
  bool is_unsigned = false;
  std::int64_t i = 0;
  double d = 0;
  std::vector<char> buf;
  std::string overflow;  // a long value of the current row
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

// One line on standard error, after the date and time, written whole
// (below the logger, which the database layer does not use).
void logLine(std::string_view text) {
  std::string line;
  text::AppendLogTime(line, std::chrono::system_clock::now());
  line += ' ';
  line += text;
  line += '\n';
  // write() may take only part of the line, so the rest is offered again; a failed write gives the
  // line up.
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The test hook (SetHookForTests), and whether one is set.
std::atomic<bool> hooked{false};
// Guards the hook pointer. The atomic flag spares statements this lock while no hook is set.
std::mutex hook_mu;
std::shared_ptr<const std::function<HookAnswer(const HookCall&)>> hook;

// Copies the shared pointer under the lock and calls the hook after releasing it. The copy keeps
// the function alive if another thread replaces it meanwhile, and the hook may itself call
// SetHookForTests() without deadlock.
HookAnswer at(HookPoint point, MYSQL* h, std::string_view sql, bool text) {
  if (!hooked.load(std::memory_order_acquire)) return HookAnswer::go_on;
  std::shared_ptr<const std::function<HookAnswer(const HookCall&)>> call;
  {
    std::lock_guard lk(hook_mu);
    call = hook;
  }
  if (!call || !*call) return HookAnswer::go_on;
  return (*call)(HookCall{point, mysql_thread_id(h), sql, text});
}

// Reads "Error 1317 (70100): Query execution was interrupted". It is built without connError(), so
// it does not mark the connection broken.
Error interrupted() { return makeError(1317, "70100", "Query execution was interrupted"); }
// Carries a client error code but cannot touch broken_ itself; the callers set that beside it.
Error lost() { return Error{"Lost connection to server during query", CR_SERVER_LOST}; }

}  // namespace detail_connection

std::uint64_t roundTripsOfThisThread() { return detail_connection::round_trips; }

void SetHookForTests(std::function<HookAnswer(const HookCall&)> hook) {
  namespace d = detail_connection;
  std::lock_guard lk(d::hook_mu);
  // An empty function removes the hook. The flag changes under the same lock, so it agrees with
  // the pointer once the lock is released.
  d::hook = hook ? std::make_shared<const std::function<HookAnswer(const HookCall&)>>(std::move(hook)) : nullptr;
  d::hooked.store(d::hook != nullptr, std::memory_order_release);
}

// Options must be set between mysql_init() and mysql_real_connect() to apply to this connection.
// Until the Connection is built the handle belongs to this function, which closes it when
// connecting fails.
Result<std::unique_ptr<Connection>> Connection::open(const DataSource& ds, const PoolOptions& options) {
  detail_connection::libraryInit();
  MYSQL* h = mysql_init(nullptr);
  if (!h) return std::unexpected(Error{"mysql: out of memory", CR_OUT_OF_MEMORY});
  // A positive value of the data source wins over the pool's. If neither is positive the result is
  // 0 and the option is left unset, at the library's own default.
  auto pick = [](std::chrono::milliseconds given, std::chrono::milliseconds fallback) {
    return detail_connection::seconds(given.count() > 0 ? given : fallback);
  };
  unsigned connect_timeout = pick(ds.timeout, options.connect_timeout);
  unsigned read_timeout = pick(ds.read_timeout, options.read_timeout);
  unsigned write_timeout = pick(ds.write_timeout, options.write_timeout);
  if (connect_timeout) mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  if (read_timeout) mysql_optionsv(h, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  if (write_timeout) mysql_optionsv(h, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Named outright because the client library otherwise chooses by host name, taking "localhost"
  // to mean the Unix socket even where TCP was asked for.
  unsigned protocol = ds.net == "unix" ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
  unsigned no_local_infile = 0;
  mysql_optionsv(h, MYSQL_OPT_LOCAL_INFILE, &no_local_infile);
  // Makes mysql_stmt_fetch() answer MYSQL_DATA_TRUNCATED for a value longer than its buffer, which
  // the fetch loop in runStatement() accepts as a row.
  my_bool report_truncation = 1;
  mysql_optionsv(h, MYSQL_REPORT_DATA_TRUNCATION, &report_truncation);

  unsigned long flags = 0;
  if (ds.multi_statements) flags |= CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
  const bool tcp = ds.net != "unix";
  MYSQL* ok = mysql_real_connect(h, tcp ? ds.host.c_str() : "localhost", ds.user.c_str(), ds.password.c_str(),
                                 ds.database.empty() ? nullptr : ds.database.c_str(), tcp ? ds.port : 0,
                                 tcp ? nullptr : ds.address.c_str(), flags);
  if (!ok) {
    // The error is copied out first, since its message lives in the handle that mysql_close()
    // frees.
    Error e = detail_connection::makeError(mysql_errno(h), mysql_sqlstate(h), mysql_error(h));
    mysql_close(h);
    return std::unexpected(std::move(e));
  }
  return std::unique_ptr<Connection>(new Connection(h, ds.multi_statements));
}

// Takes a pending answer off the stream before the statements are closed, and closes them while
// the handle they belong to still exists. An error at this point has nobody to go to and is
// dropped.
Connection::~Connection() {
  (void)settle();
  for (auto& [sql, p] : stmts_) mysql_stmt_close(p.st);
  mysql_close(h_);
}

// Reads the handle's last error, so it must be called before another library call on the handle
// replaces it. A duplicate key (1062) leaves broken_ as it was; a lost connection sets it.
Error Connection::connError() {
  unsigned code = mysql_errno(h_);
  if (detail_connection::isClientError(code)) broken_ = true;
  return detail_connection::makeError(code, mysql_sqlstate(h_), mysql_error(h_));
}

Error Connection::stmtError(MYSQL_STMT* st) {
  unsigned code = mysql_stmt_errno(st);
  if (detail_connection::isClientError(code)) broken_ = true;
  return detail_connection::makeError(code, mysql_stmt_sqlstate(st), mysql_stmt_error(st));
}

Error Connection::fetchError(MYSQL_STMT* st, std::string_view sql) {
  // A server error met while the rows stream in (a lock wait timeout, a
  // subquery of several rows) reaches the connection; the statement may
  // still say "no error".
  Error e = mysql_stmt_errno(st) != 0 ? stmtError(st) : connError();
  // The fetch failed though neither handle names an error; without a code of its own the failure
  // would look like success to a check for code 0.
  if (e.code == 0) e = Error{"sql: fetching the rows failed", CR_UNKNOWN_ERROR};
  std::string text = "mysql: fetching rows of \"";
  text += sql.substr(0, 120);
  text += sql.size() > 120 ? "...\" failed: " : "\" failed: ";
  text += e.message;
  detail_connection::logLine(text);
  return e;
}

// Clears pending_ first, so that a failed read is not tried twice. Even a plain server error
// breaks the connection here: the caller of sendAhead() has long gone on as if the text had
// worked. Only the head of the answer is read, so the text must be one that returns no rows.
Result<void> Connection::settle() {
  if (!pending_) return {};
  pending_ = false;
  if (mysql_read_query_result(h_) != 0) {
    Error e = connError();
    broken_ = true;
    return std::unexpected(std::move(e));
  }
  return {};
}

// Settling first keeps at most one answer outstanding, which is all that the single pending_ flag
// can describe. No round trip is counted, as nothing is waited for.
Result<void> Connection::sendAhead(std::string_view sql) {
  if (auto settled = settle(); !settled) return settled;
  if (mysql_send_query(h_, sql.data(), sql.size()) != 0) {
    Error e = connError();
    broken_ = true;
    return std::unexpected(std::move(e));
  }
  pending_ = true;
  return {};
}

// Ends the life of any Prepared pointer and statement handle obtained for this text; a text that
// is not cached is ignored.
void Connection::dropStatement(std::string_view sql) {
  auto it = stmts_.find(std::string(sql));
  if (it == stmts_.end()) return;
  mysql_stmt_close(it->second.st);
  stmts_.erase(it);
}

// The pointer returned leads into the cache. It survives later insertions, as unordered_map does
// not move its elements, but not dropStatement() or the clearing of a full cache, so it should not
// be kept across another prepare().
Result<Connection::Prepared*> Connection::prepare(std::string_view sql) {
  if (auto it = stmts_.find(std::string(sql)); it != stmts_.end()) return &it->second;
  if (stmts_.size() >= detail_connection::kMaxCachedStatements) {
    for (auto& [text, p] : stmts_) mysql_stmt_close(p.st);
    stmts_.clear();
  }
  MYSQL_STMT* st = mysql_stmt_init(h_);
  if (!st) return std::unexpected(connError());
  ++detail_connection::round_trips;
  if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) {
    // A statement that fails to prepare never enters the cache; its error is read before the
    // handle goes.
    Error e = stmtError(st);
    mysql_stmt_close(st);
    return std::unexpected(std::move(e));
  }
  return &stmts_.emplace(std::string(sql), Prepared{st, std::nullopt}).first->second;
}

// Asks the guard once per cached statement and keeps the answer in p.guarded, where "" means
// nothing guarded is written. With refuse set, every run gets the error; without it the statement
// runs and only the first run is logged. A statement dropped and prepared anew is asked about, and
// logged, again.
std::optional<Error> Connection::refused(Prepared& p, std::string_view sql) {
  if (!guard_ || allowed_ || !guard_->guarded) return std::nullopt;
  const bool first = !p.guarded;
  if (first) p.guarded = guard_->guarded(sql);
  if (p.guarded->empty()) return std::nullopt;
  std::string text = "mysql: a write of " + *p.guarded + " on a connection not allowed to write it: \"";
  text += sql.substr(0, 120);
  text += sql.size() > 120 ? "...\"" : "\"";
  if (guard_->refuse) return Error{std::move(text), 0};
  if (first) detail_connection::logLine(text);
  return std::nullopt;
}

// Goes through run() twice, so texts staged by sendAroundNext() beforehand would travel with the
// lock's query instead of the statement they were meant for.
Result<std::string> Connection::lifeLock() {
  if (!life_lock_.empty()) return life_lock_;
  // A name no other session ever takes: held only while this connection lives.
  static thread_local std::mt19937_64 draw{std::random_device{}()};
  std::string name = "vd.live.";
  static constexpr char kHex[] = "0123456789abcdef";
  // Two draws of 64 bits give 16 hex digits each, lowest four bits first. With the 8 characters in
  // front the name is 40 long, within the 64 that MySQL allows for a lock name.
  for (int i = 0; i < 2; ++i) {
    std::uint64_t bits = draw();
    for (int k = 0; k < 16; ++k, bits >>= 4) name += kHex[bits & 15];
  }
  std::optional<std::int64_t> got;
  auto sink = [&](const Row& row) -> std::optional<Error> { return scanRowInto(row, got); };
  RowSink rows(sink);
  Param p;
  p.kind = Param::Kind::Text;
  p.text = name;
  // With a timeout of 0 the server answers at once: 1 when taken, 0 when another session holds the
  // name, NULL on an error. Only 1 passes the check below.
  auto r = run("SELECT GET_LOCK(?, 0)", std::span<const Param>(&p, 1), rows);
  if (!r) return std::unexpected(r.error());
  if (!got || *got != 1) return std::unexpected(Error{"mysql: the connection's own lock could not be taken", 0});
  // Named in the session too, for statement texts, which carry no values.
  auto ignore = [](const Row&) -> std::optional<Error> { return std::nullopt; };
  RowSink none(ignore);
  if (auto named = run("SET @life_lock = ?", std::span<const Param>(&p, 1), none); !named)
    return std::unexpected(named.error());
  // Stored only after both statements succeeded, so holdsLifeLock() is not true while @life_lock
  // is still unset.
  life_lock_ = std::move(name);
  return life_lock_;
}

// The statement's own result is returned even when a text around it failed; callers learn of that
// from aroundError(). The texts serve one statement only and are cleared here whatever came of it,
// also when it was refused unsent.
Result<ExecResult> Connection::run(std::string_view sql, std::span<const Param> params, RowSink& sink) {
  const bool around = !around_.before.empty() || !around_.after.empty();
  around_.sent = around_.after_sent = false;
  around_.error.reset();
  around_.row.clear();
  auto r = runStatement(sql, params, sink);
  around_.before.clear();
  if (!around) return r;
  // The answer of the text behind the statement comes after every row of
  // the statement (or its error), with the results of a procedure it calls.
  if (around_.after_sent && !readTextAnswer(around_.after, &around_.row) && !around_.error) {
    around_.error = broken_ ? Error{"sql: the statement's connection failed", CR_SERVER_LOST} : connError();
  }
  around_.after.clear();
  // A text around the statement failed: what the session holds now (a
  // transaction begun, not ended) is not known.
  if (around_.error) broken_ = true;
  return r;
}

// Reads result sets until the server announces no more, since one left unread would be taken for
// the answer to the next command. The first failure stays in around_.error and later ones do not
// replace it.
bool Connection::readTextAnswer(std::string_view sql, std::vector<std::string>* row) {
  if (broken_) return false;
  const HookAnswer hooked = detail_connection::at(HookPoint::awaiting, h_, sql, true);
  if (hooked == HookAnswer::lost) {
    broken_ = true;
    if (!around_.error) around_.error = detail_connection::lost();
    return false;
  }
  bool read = mysql_read_query_result(h_) == 0;
  while (read) {
    if (MYSQL_RES* rows = mysql_store_result(h_)) {
      while (MYSQL_ROW cells = mysql_fetch_row(rows)) {
        // Without a place for the row, the stored rows are still walked through and dropped.
        if (!row) continue;
        const unsigned n = mysql_num_fields(rows);
        const unsigned long* lengths = mysql_fetch_lengths(rows);
        // Each row overwrites the one before, across result sets too: sets of (a), (b) and then
        // (c) leave c. A NULL cell keeps the empty string assigned here.
        row->assign(n, std::string());
        for (unsigned c = 0; c < n; ++c)
          if (cells[c]) (*row)[c].assign(cells[c], lengths[c]);
      }
      // A null result with a field count of 0 is a statement without rows; with any other count
      // there were rows that could not be read.
      mysql_free_result(rows);
    } else if (mysql_field_count(h_) != 0) {
      read = false;  // its rows could not be read
      break;
    }
    if (!mysql_more_results(h_)) break;
    read = mysql_next_result(h_) == 0;
  }
  // The hook's interruption takes effect only after the real answer has been read whole, so the
  // stream stays in step while the caller sees a failure.
  if (read && hooked == HookAnswer::interrupted) {
    read = false;
    if (!around_.error) around_.error = detail_connection::interrupted();
  }
  if (!read && !around_.error) around_.error = connError();  // a failure of the connection breaks it
  return read;
}

// Counts one round trip however many texts go along. With no texts staged it is a plain execution.
bool Connection::execute(MYSQL_STMT* st) {
  ++detail_connection::round_trips;
  if (around_.before.empty() && around_.after.empty()) return mysql_stmt_execute(st) == 0;
  // The text ahead, the execution and the text behind go without waiting
  // for an answer; then the answers are read in the order they were sent.
  if (!around_.before.empty()) {
    // Set before the send, because a failed send may still have put bytes on the socket, and
    // runStatement() must then not run the statement a second time.
    around_.sent = true;
    if (mysql_send_query(h_, around_.before.data(), around_.before.size()) != 0) {
      broken_ = true;  // some of it may have gone: the stream may be out of step
      return false;
    }
  }
  my_bool skip = 1;
  // Makes mysql_stmt_execute() return once the command is written. It is switched off right after,
  // as it applies to the whole handle and later executions would also return without their
  // answers.
  mysql_optionsv(h_, MARIADB_OPT_SKIP_READ_RESPONSE, &skip);
  const int sent = mysql_stmt_execute(st);
  skip = 0;
  mysql_optionsv(h_, MARIADB_OPT_SKIP_READ_RESPONSE, &skip);
  if (sent != 0) {
    if (around_.sent) broken_ = true;  // the text ahead went, the statement not
    return false;
  }
  around_.sent = true;
  if (!around_.after.empty()) {
    if (mysql_send_query(h_, around_.after.data(), around_.after.size()) != 0) {
      broken_ = true;  // the execution went, the text behind it not: the stream is out of step
      return false;
    }
    around_.after_sent = true;
  }
  if (!around_.before.empty() && !readTextAnswer(around_.before, nullptr)) {
    // The text ahead failed on the server (its error is the statement's
    // now), and the answers behind it are read on; or the connection did.
    if (broken_) return false;
  }
  // Reads the answer skipped above through the client library's own method table, which fills in
  // the statement's state as an ordinary execution would.
  return h_->methods->db_read_execute_response(st) == 0;
}

// Prepares, checks the guard, binds, executes and passes the rows to the sink one by one. The text
// cells of a Row are views into buffers that the next fetch overwrites, so a sink must copy what
// it keeps.
Result<ExecResult> Connection::runStatement(std::string_view sql, std::span<const Param> params, RowSink& sink) {
  using detail_connection::Column;
  retryable_ = false;
  if (auto settled = settle(); !settled) {
    retryable_ = true;  // the statement was not sent
    return std::unexpected(settled.error());
  }
  MYSQL_STMT* st = nullptr;
  // Runs twice at most: only attempt 0 may continue, after the server asked for the statement to
  // be prepared again.
  for (int attempt = 0;; ++attempt) {
    auto prepared = prepare(sql);
    if (!prepared) {
      // Nothing was executed yet, so a broken connection is worth another try elsewhere; an error
      // such as bad syntax would only recur.
      retryable_ = broken_;
      return std::unexpected(prepared.error());
    }
    if (auto refusal = refused(**prepared, sql)) return std::unexpected(std::move(*refusal));
    st = (*prepared)->st;
    unsigned long expected = mysql_stmt_param_count(st);
    // The library reads as many bindings as the statement has placeholders, so a shorter array
    // would be read past its end. Two placeholders and one parameter give "expected 2 arguments,
    // got 1".
    if (expected != params.size())
      return std::unexpected(
          Error{"sql: expected " + std::to_string(expected) + " arguments, got " + std::to_string(params.size()), 0});
    std::vector<MYSQL_BIND> binds(params.size());
    // Sized up front because the bindings point at its elements; growing it later would leave them
    // dangling. The parameters too are bound in place, so both must outlive execute().
    std::vector<unsigned long> lengths(params.size());
    static const char kEmpty[] = "";
    for (std::size_t k = 0; k < params.size(); ++k) {
      const Param& p = params[k];
      MYSQL_BIND& b = binds[k];
      std::memset(&b, 0, sizeof b);
      switch (p.kind) {
        case Param::Kind::Null: b.buffer_type = MYSQL_TYPE_NULL; break;
        case Param::Kind::Int:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = const_cast<std::int64_t*>(&p.i);
          break;
        case Param::Kind::Uint:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = const_cast<std::uint64_t*>(&p.u);
          // Without this flag a value from 2^63 up would reach the server as a negative number.
          b.is_unsigned = 1;
          break;
        case Param::Kind::Double:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = const_cast<double*>(&p.d);
          break;
        case Param::Kind::Text:
          b.buffer_type = MYSQL_TYPE_STRING;
          // An empty view may have a null data(), so the binding gets a real address with length
          // 0.
          b.buffer = const_cast<char*>(p.text.empty() ? kEmpty : p.text.data());
          lengths[k] = p.text.size();
          b.buffer_length = p.text.size();
          b.length = &lengths[k];
          break;
      }
    }
    if (!binds.empty() && mysql_stmt_bind_param(st, binds.data()) != 0) {
      Error e = stmtError(st);
      dropStatement(sql);
      return std::unexpected(std::move(e));
    }
    (void)detail_connection::at(HookPoint::sending, h_, sql, false);
    if (!execute(st)) {
      unsigned code = mysql_stmt_errno(st);
      Error e = stmtError(st);
      // The statement may report no error when a text ahead of it or the connection failed; these
      // fallbacks keep the caller from getting an error with code 0.
      if (e.code == 0 && around_.error) e = *around_.error;
      if (e.code == 0 && broken_) e = Error{"sql: the statement's connection failed", CR_SERVER_LOST};
      // Prepared again and run once more, unless a text went around it (the
      // answer of the one behind it is due first, and it may end the
      // transaction).
      if (code == detail_connection::kNeedReprepare && attempt == 0 && !around_.sent) {
        dropStatement(sql);
        continue;
      }
      if (code == CR_SERVER_GONE_ERROR) retryable_ = true;
      if (broken_ || code == CR_COMMANDS_OUT_OF_SYNC) dropStatement(sql);
      return std::unexpected(std::move(e));
    }
    break;
  }

  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  if (!meta) {
    const my_ulonglong affected = mysql_stmt_affected_rows(st);
    // The library returns all ones for "not known"; added to the unsigned count, it would wrap and
    // lower it by one.
    if (affected != static_cast<my_ulonglong>(-1)) changed_ += affected;
    return ExecResult{affected, mysql_stmt_insert_id(st)};
  }

  const unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  std::vector<Column> cols(n);
  std::vector<MYSQL_BIND> binds(n);
  std::vector<std::string> names(n);
  for (unsigned c = 0; c < n; ++c) {
    names[c] = fields[c].name ? fields[c].name : "";
    Column& col = cols[c];
    MYSQL_BIND& b = binds[c];
    std::memset(&b, 0, sizeof b);
    // Integers of every width are widened to 64 bits by the library, and so is YEAR. Types not
    // listed, such as DECIMAL and dates, arrive as text.
    switch (fields[c].type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR:
        col.kind = Column::Kind::Int;
        col.is_unsigned = (fields[c].flags & UNSIGNED_FLAG) != 0;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &col.i;
        b.is_unsigned = col.is_unsigned;
        break;
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
        col.kind = Column::Kind::Double;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &col.d;
        break;
      default:
        col.kind = Column::Kind::Text;
        col.buf.resize(detail_connection::kInitialTextBuffer);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = col.buf.data();
        b.buffer_length = col.buf.size();
        break;
    }
    b.length = &col.length;
    b.is_null = &col.is_null;
    b.error = &col.error;
  }
  std::optional<Error> failure;
  if (mysql_stmt_bind_result(st, binds.data()) != 0) {
    failure = stmtError(st);
  }
  std::vector<Cell> cells(n);
  int rc = 0;
  for (;;) {
    // Rows are streamed, not stored, so the loop must reach the end or an error before the
    // connection can take another command. A truncated row is still a row; MYSQL_NO_DATA and 1 end
    // the loop.
    rc = mysql_stmt_fetch(st);
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) break;
    if (failure) continue;  // drain the rest after a scan error
    for (unsigned c = 0; c < n; ++c) {
      Column& col = cols[c];
      Cell& cell = cells[c];
      cell = Cell{};
      if (col.is_null) continue;
      switch (col.kind) {
        case Column::Kind::Int:
          if (col.is_unsigned) {
            cell.kind = Cell::Kind::Uint;
            // The bound buffer is signed, but the bits are the server's: 18446744073709551615
            // lands in col.i as -1 and the cast restores it.
            cell.u = static_cast<std::uint64_t>(col.i);
          } else {
            cell.kind = Cell::Kind::Int;
            cell.i = col.i;
          }
          break;
        case Column::Kind::Double:
          cell.kind = Cell::Kind::Double;
          cell.d = col.d;
          break;
        case Column::Kind::Text:
          cell.kind = Cell::Kind::Text;
          // length is the value's full size, not what fitted. A value of 1000 bytes fills the 256
          // of buf, and overflow is then sized to 1000 and filled from offset 0; one of exactly
          // 256 bytes needs no second fetch.
          if (col.length > col.buf.size()) {
            // A long value: fetch it whole into the overflow buffer.
            col.overflow.assign(col.length, '\0');
            MYSQL_BIND whole;
            std::memset(&whole, 0, sizeof whole);
            unsigned long got = 0;
            whole.buffer_type = MYSQL_TYPE_STRING;
            whole.buffer = col.overflow.data();
            whole.buffer_length = col.overflow.size();
            whole.length = &got;
            if (mysql_stmt_fetch_column(st, &whole, c, 0) != 0) {
              failure = stmtError(st);
              // Leaves only the switch. The sink is kept from this incomplete row by the check of
              // failure after the column loop.
              break;
            }
            cell.text = std::string_view(col.overflow.data(), col.overflow.size());
          } else {
            cell.text = std::string_view(col.buf.data(), col.length);
          }
          break;
      }
    }
    if (failure) continue;
    if (auto err = sink(Row{cells, names})) failure = std::move(*err);
  }
  if (rc == 1) {
    Error e = fetchError(st, sql);
    // An earlier failure of the sink or a column outranks the fetch error, which fetchError() has
    // logged by then.
    if (!failure) failure = std::move(e);
  }
  ExecResult result{mysql_stmt_affected_rows(st), mysql_stmt_insert_id(st)};
  mysql_stmt_free_result(st);
  mysql_free_result(meta);
  // Comes last, as st is used up to here and dropStatement() closes it.
  if (broken_) dropStatement(sql);
  if (failure) return std::unexpected(std::move(*failure));
  return result;
}

// Stores each result set whole before handing out its rows, so cell views last until that set is
// freed. After the sink fails, the remaining sets are still read and dropped, and its error is
// returned at the end.
Result<void> Connection::runMulti(std::string_view sql, RowSink* sink) {
  retryable_ = false;
  // Set even if the text then fails, so changedRows() errs towards "changed" for work whose
  // affected rows are not added up.
  changes_unseen_ = true;
  if (auto settled = settle(); !settled) {
    retryable_ = true;  // the text was not sent
    return settled;
  }
  (void)detail_connection::at(HookPoint::sending, h_, sql, true);
  ++detail_connection::round_trips;
  if (mysql_send_query(h_, sql.data(), sql.size()) != 0) {
    retryable_ = true;  // a part of it may have gone, which the server never runs
    return std::unexpected(connError());
  }
  const HookAnswer hooked = detail_connection::at(HookPoint::awaiting, h_, sql, true);
  if (hooked == HookAnswer::lost) {
    broken_ = true;
    return std::unexpected(detail_connection::lost());
  }
  if (mysql_read_query_result(h_) != 0) return std::unexpected(connError());
  std::optional<Error> failure;
  std::vector<Cell> cells;
  std::vector<std::string> names;
  for (;;) {
    MYSQL_RES* res = mysql_store_result(h_);
    if (res) {
      if (sink && !failure) {
        const unsigned n = mysql_num_fields(res);
        const MYSQL_FIELD* fields = mysql_fetch_fields(res);
        names.assign(n, std::string());
        for (unsigned c = 0; c < n; ++c) names[c] = fields[c].name ? fields[c].name : "";
        cells.assign(n, Cell{});
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
          const unsigned long* lengths = mysql_fetch_lengths(res);
          for (unsigned c = 0; c < n; ++c) {
            cells[c] = Cell{};
            if (!row[c]) continue;
            cells[c].kind = Cell::Kind::Text;
            cells[c].text = std::string_view(row[c], lengths[c]);
          }
          if ((failure = (*sink)(Row{cells, names}))) break;
        }
      }
      mysql_free_result(res);
    } else if (mysql_field_count(h_) != 0) {
      return std::unexpected(connError());
    }
    // 0 means another result follows, -1 that there is none, and a positive value that a later
    // statement of the text failed.
    int next = mysql_next_result(h_);
    if (next > 0) return std::unexpected(connError());
    if (next < 0) break;
  }
  if (failure) return std::unexpected(std::move(*failure));
  // The statements have in fact run by now; only the reported outcome is an interruption.
  if (hooked == HookAnswer::interrupted) return std::unexpected(detail_connection::interrupted());
  return {};
}

// multi_ starts with what open() negotiated, so the server is asked only where the flag was
// missing, and once it agrees not again.
Result<void> Connection::allowMultiStatements() {
  if (multi_) return {};
  if (auto settled = settle(); !settled) return settled;
  ++detail_connection::round_trips;
  if (mysql_set_server_option(h_, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) return std::unexpected(connError());
  multi_ = true;
  return {};
}

Result<void> Connection::simple(std::string_view sql) { return runMulti(sql); }

// A server that does not know the first variable answers with a plain error, which leaves the
// connection usable for the second name. If neither gives a level, false is remembered; a broken
// connection remembers nothing.
bool Connection::sessionRepeatableRead() {
  if (repeatable_read_) return *repeatable_read_;
  // MySQL 8 and MariaDB from 11.1 name the level transaction_isolation,
  // MariaDB before that tx_isolation.
  for (const char* sql : {"SELECT @@SESSION.transaction_isolation", "SELECT @@SESSION.tx_isolation"}) {
    std::optional<std::string> level;
    auto read = [&](const Row& row) -> std::optional<Error> {
      if (row.cells.size() == 1 && row.cells[0].kind == Cell::Kind::Text) level = std::string(row.cells[0].text);
      return std::nullopt;
    };
    RowSink sink(read);
    if (auto r = run(sql, {}, sink); r && level) {
      repeatable_read_ = *level == "REPEATABLE-READ";
      return *repeatable_read_;
    }
    if (broken_) return false;  // asked again on the next connection
  }
  repeatable_read_ = false;
  return false;
}

Result<void> Connection::ping() {
  if (auto settled = settle(); !settled) return settled;
  ++detail_connection::round_trips;
  if (mysql_ping(h_) != 0) {
    Error e = connError();
    broken_ = true;
    return std::unexpected(std::move(e));
  }
  return {};
}

// Polls with a timeout of 0, though settle() may first wait for an answer still due. A result
// above 0 means data or a hang-up and one below 0 a failed poll; both count as not alive.
bool Connection::alive() {
  if (broken_ || !settle()) return false;
  int fd = static_cast<int>(mysql_get_socket(h_));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, 0);
  // Nothing to read on an idle connection; readable means closed (or junk).
  return r == 0;
}

}  // namespace vd::mysql
