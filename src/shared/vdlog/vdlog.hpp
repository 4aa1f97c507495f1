#pragma once

// The structured logger and the plain diagnostic channel.
//
// `Logger` writes every entry twice: as a JSON line appended to
// logs/verdane.log ({"level":"info","ts":1733234567.123456,"caller":"app/server.cpp:42","msg":"..."})
// and as a console line on standard output (time, LEVEL, caller, message,
// separated by tabs). Each line goes out in one write call without
// buffering, so entries of concurrent threads never mix; a failing output
// does not keep the entry from the other.
//
// The free functions Info, Warn and Error write through the logger bound by
// InitGlobalLogger; until then they print a fallback JSON record on standard
// error: {"level":"error","msg":"<format, unfilled>","fields":[<arguments>]}.
//
// plain::Printf, plain::Println and plain::Fatalf write free-text lines on
// standard error, prefixed with the local date and time ("2006/01/02 15:04:05 ").
// plain::Debugf writes its line only at the debug level: off unless the
// environment variable VD_DEBUG_LOG is set to 1 when the process starts.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/format.hpp"
#include "shared/vdlog/entry.hpp"

namespace vd::vdlog {

namespace detail {
struct Core;
}

class Logger {
 public:
  Logger() = default;  // writes nothing until made by NewLogger

  template <class... A>
  void Info(Fmt fmt, const A&... args) const {
    emit(Level::Info, fmt, args...);
  }
  template <class... A>
  void Warn(Fmt fmt, const A&... args) const {
    emit(Level::Warn, fmt, args...);
  }
  template <class... A>
  void Error(Fmt fmt, const A&... args) const {
    emit(Level::Error, fmt, args...);
  }

  // Writes one entry at `level` to both outputs.
  void Log(Level level, const Fmt& fmt, std::span<const text::Arg> args) const;

 private:
  friend Logger NewLogger(const std::filesystem::path& work_dir);

  template <class... A>
  void emit(Level level, const Fmt& fmt, const A&... args) const {
    if constexpr (sizeof...(A) == 0) {
      Log(level, fmt, {});
    } else {
      const text::Arg list[] = {text::Arg(args)...};
      Log(level, fmt, list);
    }
  }

  std::shared_ptr<const detail::Core> core_;
};

// Makes the folder "logs" (mode 0700) below the working directory, opens
// logs/verdane.log for appending (created with mode 0700 when missing) and
// builds the two outputs. A folder that cannot be made is not reported; a
// file that cannot be opened makes every entry report a write error on
// standard error while its console line is still written.
Logger NewLogger();
// The same below another folder (tests).
Logger NewLogger(const std::filesystem::path& work_dir);

// Binds the free functions Info, Warn and Error to the logger. Only the first
// call binds; the binding is never undone.
void InitGlobalLogger(const Logger& logger);

namespace detail {
void emitGlobal(Level level, const Fmt& fmt, std::span<const text::Arg> args);

template <class... A>
void logGlobal(Level level, const Fmt& fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    emitGlobal(level, fmt, {});
  } else {
    const text::Arg list[] = {text::Arg(args)...};
    emitGlobal(level, fmt, list);
  }
}
}  // namespace detail

template <class... A>
void Info(Fmt fmt, const A&... args) {
  detail::logGlobal(Level::Info, fmt, args...);
}
template <class... A>
void Warn(Fmt fmt, const A&... args) {
  detail::logGlobal(Level::Warn, fmt, args...);
}
template <class... A>
void Error(Fmt fmt, const A&... args) {
  detail::logGlobal(Level::Error, fmt, args...);
}

namespace plain {

// While one lives, the plain lines of its thread are gathered and written in
// blocks of about 64 KB (each line keeps the time it was made at); the rest
// goes out when it ends. For work that writes many lines, where one write
// per line costs more than making the line.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

 private:
  std::string lines_;
  std::string* outer_;
};

// While one lives, the plain lines of its thread are kept, not written: for
// work done on a thread beside other work, whose lines must go out in the
// order of the work, not of the threads. take() hands them over, for
// WriteKept on the thread that orders them; lines not taken are written
// when it ends.
class Kept {
 public:
  Kept();
  ~Kept();
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  std::string take();

 private:
  std::string lines_;
  std::string* outer_;
  bool outer_keeps_;
};

// Writes lines a Kept handed over, as this thread writes its own.
void WriteKept(std::string lines);

// While one lives, the plain lines of its thread are dropped: for work that is
// done twice, whose lines the other run writes.
class Muted {
 public:
  Muted();
  ~Muted();
  Muted(const Muted&) = delete;
  Muted& operator=(const Muted&) = delete;
};

void writeFormatted(std::string_view fmt, std::span<const text::Arg> args);
void writeValues(std::span<const text::Arg> args);
[[noreturn]] void writeFormattedAndExit(std::string_view fmt, std::span<const text::Arg> args);

// One formatted line; a newline is added when the text does not end with one.
template <class... A>
void Printf(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    writeFormatted(fmt, {});
  } else {
    const text::Arg list[] = {text::Arg(args)...};
    writeFormatted(fmt, list);
  }
}

// Whether debug lines are written (VD_DEBUG_LOG=1 at start; tests may change it).
bool DebugEnabled();
void SetDebugEnabled(bool on);

// A line of Printf at the debug level only: for lines written per row of
// long work, which would otherwise fill the log.
template <class... A>
void Debugf(std::string_view fmt, const A&... args) {
  if (DebugEnabled()) Printf(fmt, args...);
}

// The values in their default text, separated by single spaces.
template <class... A>
void Println(const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    writeValues({});
  } else {
    const text::Arg list[] = {text::Arg(args)...};
    writeValues(list);
  }
}

// One formatted line, then the process ends with exit status 1.
template <class... A>
[[noreturn]] void Fatalf(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    writeFormattedAndExit(fmt, {});
  } else {
    const text::Arg list[] = {text::Arg(args)...};
    writeFormattedAndExit(fmt, list);
  }
}

}  // namespace plain

}  // namespace vd::vdlog
