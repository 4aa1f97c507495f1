/*
 * Writes log entries in two ways. A Logger formats each entry once as JSON for its file and once
 * as a tabbed line for the console, and the global functions go through the bound Logger or, until
 * one is bound, to a JSON line on stderr. The plain functions write timed lines to stderr, steered
 * by thread-local state: Batch and Kept redirect the lines of their thread into a buffer, and
 * Muted drops them. These objects save and restore the state around them, so they must end on the
 * thread that made them, in reverse order.
 */
#include "shared/vdlog/vdlog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/json/value.hpp"
#include "platform/text/time.hpp"

namespace vd::vdlog {

namespace detail {

// Owns the file descriptor but not the console's. Copying is off because two copies would close
// the same descriptor twice.
struct Core {
  int file_fd = -1;
  std::string file_error;  // why the file is not open
  int console_fd = STDOUT_FILENO;

  Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core() {
    if (file_fd >= 0) ::close(file_fd);
  }
};

}  // namespace detail

namespace detail_vdlog {

// Epoch seconds with the fraction in the shortest exact form: 1733234567.1234567
void appendEpochSeconds(std::string& out, std::int64_t unix_nanos) {
  // A double near 1.7e9 has steps of about 2.4e-7, so the time is exact to less than a
  // microsecond, not to the nanosecond. The fixed format keeps an exponent out of the number.
  const double secs = static_cast<double>(unix_nanos) / 1e9;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, secs, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

// The result of this write is ignored: there is nowhere left to report it.
void reportWriteError(std::int64_t unix_nanos, std::string_view cause) {
  std::string line;
  text::AppendTime(line, unix_nanos);
  line += " write error: ";
  line += cause;
  line.push_back('\n');
  WriteAll(STDERR_FILENO, line);
}

json::Value jsonField(const text::Arg& a) {
  switch (a.kind()) {
    case text::Arg::Kind::Nil: return json::Value(nullptr);
    case text::Arg::Kind::String: return json::Value(a.str());
    case text::Arg::Kind::Int: return json::Value(static_cast<long long>(a.integer()));
    case text::Arg::Kind::Uint: return json::Value(static_cast<unsigned long long>(a.uinteger()));
    case text::Arg::Kind::Double: return json::Value(a.real());
    case text::Arg::Kind::Bool: return json::Value(a.boolean());
    case text::Arg::Kind::Duration: return json::Value(static_cast<long long>(a.integer()));
    case text::Arg::Kind::Time: {
      std::string s;
      text::AppendRfc3339Nano(s, a.integer());
      return json::Value(std::move(s));
    }
    case text::Arg::Kind::Error: return json::Value(json::Object{});  // an error value has no public fields
  }
  return json::Value(nullptr);
}

void printFallback(Level level, std::string_view fmt, std::span<const text::Arg> args) {
  json::Object record;
  record.emplace_back("level", json::Value(LevelName(level)));
  record.emplace_back("msg", json::Value(fmt));
  if (!args.empty()) {
    json::Array fields;
    fields.reserve(args.size());
    for (const auto& a : args) fields.push_back(jsonField(a));
    record.emplace_back("fields", json::Value(std::move(fields)));
  }
  // Encoding can fail; a fixed line then goes out, so the entry still leaves a trace.
  std::optional<std::string> line = json::write(json::Value(std::move(record)));
  if (!line) line = R"({"level":"error","msg":"failed to encode log message"})";
  line->push_back('\n');
  WriteAll(STDERR_FILENO, *line);
}

// Null until InitGlobalLogger stores a logger; emitGlobal uses the fallback as long as it is.
std::atomic<const Logger*> g_bound{nullptr};
std::once_flag g_bind_once;

}  // namespace detail_vdlog

// A Logger without a core drops the entry. The time is taken once, so the file, the console and
// any error report agree on it.
void Logger::Log(Level level, const Fmt& fmt, std::span<const text::Arg> args) const {
  if (!core_) return;
  const auto now = std::chrono::system_clock::now();
  const std::int64_t nanos = text::UnixNanos(now);

  std::string msg;
  AppendMessage(msg, fmt.text, args);
  std::string caller;
  AppendCaller(caller, fmt.loc);

  std::string json;
  json.reserve(msg.size() + caller.size() + 64);
  json += R"({"level":")";
  json += LevelName(level);
  json += R"(","ts":)";
  detail_vdlog::appendEpochSeconds(json, nanos);
  json += R"(,"caller":")";
  AppendJsonText(json, caller);
  json += R"(","msg":")";
  AppendJsonText(json, msg);
  json += "\"}\n";

  std::string console;
  console.reserve(msg.size() + caller.size() + 48);
  text::AppendConsoleTime(console, now);
  console.push_back('\t');
  console += CapitalLevel(level);
  console.push_back('\t');
  console += caller;
  console.push_back('\t');
  console += msg;
  console.push_back('\n');

  std::string errors;
  // The two outputs are independent: a file that could not be opened or written does not stop the
  // console line. Both failures are joined with "; " into one report, and a file that never opened
  // is reported again with each entry.
  if (core_->file_fd < 0) {
    errors = core_->file_error;
  } else if (const int err = WriteAll(core_->file_fd, json); err != 0) {
    errors = std::strerror(err);
  }
  if (const int err = WriteAll(core_->console_fd, console); err != 0) {
    if (!errors.empty()) errors += "; ";
    errors += std::strerror(err);
  }
  if (!errors.empty()) detail_vdlog::reportWriteError(nanos, errors);
}

Logger NewLogger(const std::filesystem::path& work_dir) {
  auto core = std::make_shared<detail::Core>();
  const std::filesystem::path dir = work_dir / "logs";
  ::mkdir(dir.c_str(), 0700);  // an existing or unmakeable folder is not reported
  const std::filesystem::path file = dir / "verdane.log";
  // O_APPEND moves each write to the current end of the file, so several writers do not overwrite
  // each other; O_CLOEXEC keeps the descriptor out of programs started by exec.
  core->file_fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0700);
  if (core->file_fd < 0) {
    core->file_error = "open " + file.string() + ": " + std::strerror(errno);
  }
  Logger logger;
  logger.core_ = std::move(core);
  return logger;
}

// The empty path makes the folder "logs" relative to the current directory.
Logger NewLogger() { return NewLogger(std::filesystem::path()); }

// The first call wins and later ones do nothing. The release store pairs with the acquire load in
// emitGlobal, so a thread that sees the pointer also sees the finished Logger.
void InitGlobalLogger(const Logger& logger) {
  std::call_once(detail_vdlog::g_bind_once, [&] {
    // Lives as long as the process: the free functions may run until exit.
    detail_vdlog::g_bound.store(new Logger(logger), std::memory_order_release);
  });
}

namespace detail {

void emitGlobal(Level level, const Fmt& fmt, std::span<const text::Arg> args) {
  if (const Logger* bound = detail_vdlog::g_bound.load(std::memory_order_acquire)) {
    bound->Log(level, fmt, args);
  } else {
    detail_vdlog::printFallback(level, fmt.text, args);
  }
}

}  // namespace detail

namespace plain {

namespace detail_plain {

std::string line(std::string_view fmt, std::span<const text::Arg> args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  text::AppendLogTime(out, std::chrono::system_clock::now());
  out.push_back(' ');
  text::AppendFormat(out, fmt, args);
  // `out` already holds the time and a space, so back() has a character to read. A format that
  // ends in a newline gets no second one.
  if (out.back() != '\n') out.push_back('\n');
  return out;
}

}  // namespace detail_plain

namespace detail_plain {

// The lines gathered by this thread's innermost Batch or Kept, if any, and
// whether they are a Kept's (never written here).
thread_local std::string* batched = nullptr;
// Stays true in a Batch opened inside a Kept, so that Batch does not write out lines the Kept must
// hold.
thread_local bool keeping = false;
constexpr std::size_t kBatchBlock = 64 << 10;

// How many Muted live on this thread.
thread_local int muted = 0;

// Hands the line to the innermost buffer, or to stderr when there is none. A Batch's buffer is
// written out once it reaches 64 << 10 = 65536 bytes; a Kept's grows without that limit.
void emit(std::string&& line) {
  if (muted > 0) return;
  if (batched == nullptr) {
    WriteAll(STDERR_FILENO, line);
    return;
  }
  batched->append(line);
  if (!keeping && batched->size() >= kBatchBlock) {
    WriteAll(STDERR_FILENO, *batched);
    batched->clear();
  }
}

}  // namespace detail_plain

namespace detail_plain {

std::atomic<bool>& debugOn() {
  // The environment is read once, at first use, and only the exact value "1" turns debugging on.
  // After that only SetDebugEnabled changes it.
  static std::atomic<bool> on = [] {
    const char* v = std::getenv("VD_DEBUG_LOG");
    return v != nullptr && std::string_view(v) == "1";
  }();
  return on;
}

}  // namespace detail_plain

bool DebugEnabled() { return detail_plain::debugOn().load(std::memory_order_relaxed); }
void SetDebugEnabled(bool on) { detail_plain::debugOn().store(on, std::memory_order_relaxed); }

Batch::Batch() : outer_(detail_plain::batched) { detail_plain::batched = &lines_; }

Batch::~Batch() {
  // The outer buffer must be back in place before emit runs, or the lines would be appended to the
  // very buffer they come from.
  detail_plain::batched = outer_;
  if (!lines_.empty()) detail_plain::emit(std::move(lines_));
}

Kept::Kept() : outer_(detail_plain::batched), outer_keeps_(detail_plain::keeping) {
  detail_plain::batched = &lines_;
  detail_plain::keeping = true;
}

Kept::~Kept() {
  // Both values go back first, so lines nobody took pass to whatever surrounds this Kept: an outer
  // buffer or stderr.
  detail_plain::batched = outer_;
  detail_plain::keeping = outer_keeps_;
  if (!lines_.empty()) detail_plain::emit(std::move(lines_));
}

// Leaves the buffer empty, so the destructor does not emit the taken lines again.
std::string Kept::take() { return std::exchange(lines_, {}); }

// The lines go through emit like fresh ones, so a Batch, Kept or Muted on the calling thread
// applies to them.
void WriteKept(std::string lines) {
  if (!lines.empty()) detail_plain::emit(std::move(lines));
}

// A count, not a flag, so the end of an inner Muted does not lift an outer one.
Muted::Muted() { ++detail_plain::muted; }

Muted::~Muted() { --detail_plain::muted; }

void writeFormatted(std::string_view fmt, std::span<const text::Arg> args) {
  // emit tests this too; asking here saves the formatting of a line that would be dropped.
  if (detail_plain::muted > 0) return;
  detail_plain::emit(detail_plain::line(fmt, args));
}

void writeValues(std::span<const text::Arg> args) {
  if (detail_plain::muted > 0) return;
  std::string out;
  text::AppendLogTime(out, std::chrono::system_clock::now());
  out.push_back(' ');
  text::AppendLine(out, args);
  detail_plain::emit(std::move(out));
}

void writeFormattedAndExit(std::string_view fmt, std::span<const text::Arg> args) {
  // The process ends without running the destructors that would pass these lines on, so the
  // innermost buffer goes out first, ahead of the final line. Muted is not consulted here.
  if (detail_plain::batched != nullptr) WriteAll(STDERR_FILENO, *detail_plain::batched);
  WriteAll(STDERR_FILENO, detail_plain::line(fmt, args));
  // Like an immediate exit: no static destructors racing with threads that
  // still run, but whatever stdio holds still goes out.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace plain

}  // namespace vd::vdlog
