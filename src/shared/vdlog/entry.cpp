/*
 * Builds the pieces of a log entry by appending to a string the caller owns, and writes finished
 * bytes to a descriptor. Nothing here keeps state between calls. Callers put the pieces together
 * and decide what to do with the errno a failed write returns.
 */
#include "shared/vdlog/entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace vd::vdlog {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "info";
}

std::string_view CapitalLevel(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

void AppendCaller(std::string& out, const std::source_location& loc) {
  const std::string_view file = loc.file_name();
  std::string_view shown = file;
  const auto last = file.rfind('/');
  // For "/a/b/c.cpp" the last two slashes leave "b/c.cpp". With a slash only at index 0, `last -
  // 1` would wrap round, hence the `last > 0` test.
  if (last != std::string_view::npos && last > 0) {
    const auto before = file.rfind('/', last - 1);
    if (before != std::string_view::npos) shown = file.substr(before + 1);
  }
  out += shown;
  out.push_back(':');
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, loc.line());
  out.append(buf, res.ptr);
}

void AppendMessage(std::string& out, std::string_view fmt, std::span<const text::Arg> args) {
  // Without arguments a '%' in the text stays as it is and is not read as a format.
  if (args.empty()) {
    out += fmt;
  } else {
    text::AppendFormat(out, fmt, args);
  }
}

void AppendJsonText(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  std::size_t start = 0;  // start of the run copied unchanged
  const std::size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '\\' && b != '"') {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (b) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      ++i;
      start = i;
      continue;
    }
    // A multi-byte sequence: copied when valid, else one \ufffd per bad byte.
    std::size_t len = 0;
    std::uint32_t r = 0;
    // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF only continue a sequence;
    // these keep `len` at 0 and count as bad.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      r = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      r = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      r = b & 0x07;
    }
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
      } else {
        r = (r << 6) | (c & 0x3F);
      }
    }
    if (ok) {
      ok = !(len == 3 && (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF))) && !(len == 4 && (r < 0x10000 || r > 0x10FFFF));
    }
    if (ok) {
      i += len;
      continue;
    }
    out.append(s.substr(start, i - start));
    out += "\\ufffd";
    ++i;
    start = i;
  }
  out.append(s.substr(start));
}

int WriteAll(int fd, std::string_view data) {
  if (fd < 0) return EBADF;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace vd::vdlog
