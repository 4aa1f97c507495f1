#pragma once

// The migration logger: console lines on standard error while the schema
// migrations run. Each line is the local time, the level in capitals in its
// terminal colour, the caller and the message, separated by tabs.

#include <source_location>
#include <span>
#include <string_view>

#include "platform/text/format.hpp"
#include "shared/vdlog/entry.hpp"

namespace vd::interfaces::logger {

class Logger {
 public:
  // The filled-in message at info level.
  template <class... A>
  void Info(vdlog::Fmt fmt, const A&... args) const {
    if constexpr (sizeof...(A) == 0) {
      Log(vdlog::Level::Info, fmt, {});
    } else {
      const text::Arg list[] = {text::Arg(args)...};
      Log(vdlog::Level::Info, fmt, list);
    }
  }

  // The error's text at error level; nothing when there is no error (an
  // empty text).
  void Error(std::string_view message, std::source_location loc = std::source_location::current()) const;

  template <text::ErrorLike E>
  void Error(const E& err, std::source_location loc = std::source_location::current()) const {
    const text::Arg arg(err);
    Error(std::string_view(arg.message()), loc);
  }

  void Log(vdlog::Level level, const vdlog::Fmt& fmt, std::span<const text::Arg> args) const;
};

Logger NewLogger();

}  // namespace vd::interfaces::logger
