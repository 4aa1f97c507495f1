/*
 * Builds one console line for the migration logger and writes it to standard error. Error passes
 * its text on to Log, which puts the whole line together in one string before a single WriteAll
 * call. The logger holds no state of its own.
 */
#include "interfaces/logger/logger.hpp"

#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/text/time.hpp"

namespace vd::interfaces::logger {

namespace detail_logger {

std::string_view colour(vdlog::Level level) {
  switch (level) {
    case vdlog::Level::Debug: return "\x1b[35m";
    case vdlog::Level::Info: return "\x1b[34m";
    case vdlog::Level::Warn: return "\x1b[33m";
    case vdlog::Level::Error: return "\x1b[31m";
  }
  // Reached only by a value outside the four levels, which then takes the colour of Info.
  return "\x1b[34m";
}

}  // namespace detail_logger

void Logger::Log(vdlog::Level level, const vdlog::Fmt& fmt, std::span<const text::Arg> args) const {
  std::string line;
  // The 64 extra bytes leave room for what surrounds the message; a longer line just makes the
  // string grow.
  line.reserve(fmt.text.size() + 64);
  text::AppendConsoleTime(line, std::chrono::system_clock::now());
  line.push_back('\t');
  line += detail_logger::colour(level);
  line += vdlog::CapitalLevel(level);
  line += "\x1b[0m";
  line.push_back('\t');
  vdlog::AppendCaller(line, fmt.loc);
  line.push_back('\t');
  vdlog::AppendMessage(line, fmt.text, args);
  line.push_back('\n');
  vdlog::WriteAll(STDERR_FILENO, line);
}

void Logger::Error(std::string_view message, std::source_location loc) const {
  if (message.empty()) return;
  Log(vdlog::Level::Error, vdlog::Fmt(message, loc), {});
}

Logger NewLogger() { return Logger{}; }

}  // namespace vd::interfaces::logger
