#pragma once

// Pieces of a log entry shared by the structured logger and the migration
// logger: levels, the format text with its call site, caller and message
// texts, JSON string escaping and whole-line writes.

#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/format.hpp"

namespace vd::vdlog {

enum class Level : signed char { Debug = -1, Info = 0, Warn = 1, Error = 2 };

// "debug", "info", "warn", "error"
std::string_view LevelName(Level level);
// "DEBUG", "INFO", "WARN", "ERROR"
std::string_view CapitalLevel(Level level);

// A format text together with the place in the source that passed it, so
// that a logging call reports its caller without macros:
//   vdlog::Warn("failed to reach database: %s. retrying in %d seconds", dsn, 10);
struct Fmt {
  std::string_view text;
  std::source_location loc;

  Fmt(const char* s, std::source_location l = std::source_location::current()) : text(s), loc(l) {}
  Fmt(std::string_view s, std::source_location l = std::source_location::current()) : text(s), loc(l) {}
  Fmt(const std::string& s, std::source_location l = std::source_location::current()) : text(s), loc(l) {}
};

// The last folder of the source path, '/', the file name, ':', the line:
// "vdlog/vdlog.cpp:42". A path without two folders is written whole.
void AppendCaller(std::string& out, const std::source_location& loc);

// The entry's message: the format filled with the arguments, or the format
// unchanged when there are no arguments.
void AppendMessage(std::string& out, std::string_view fmt, std::span<const text::Arg> args);

// The text as the inside of a JSON string: '"', '\\' and control characters
// escaped (\n, \r, \t, others as \u00XX), invalid UTF-8 as \ufffd, nothing
// else touched.
void AppendJsonText(std::string& out, std::string_view s);

// Writes all of `data` to the descriptor (one write call unless the kernel
// takes less). Returns 0 or the errno of the failure.
int WriteAll(int fd, std::string_view data);

}  // namespace vd::vdlog
