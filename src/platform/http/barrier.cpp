// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include "platform/http/barrier.hpp"

#include <cstdio>
#include <ctime>

namespace vd::http {

namespace detail_server {

// Runs the code that answers a request and turns an exception from it into a log line and an error
// result. A body check goes through runCheck, a handler through respond, and each later piece of
// an answer through nextPiece. The first two fall back to internalError, the last to a Failed
// step. A handler on an I/O thread may call moveToWorker, which leaves a mark in the per-thread
// io_handler that respond reads once the handler returns.
void stderrLine(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void logLine(const ServerOptions& opt, const std::string& text) {
  try {
    // A configured log replaces standard error; the line does not go to both.
    if (opt.log) return opt.log(text);
    stderrLine(text);
  } catch (...) {
    // Nothing is left to report a failed report to.
  }
}

std::string what(std::exception_ptr e) {
  try {
    // Rethrowing is how the stored exception's type is recovered. `e` must not be null; callers
    // pass std::current_exception() from inside a catch block.
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// "GET /path HTTP/1.1" for the log: the query is left out (it may carry
// secrets) and a long path is cut.
std::string requestLine(std::string_view method, std::string_view target, int version) {
  constexpr std::size_t kMaxShown = 256;
  target = target.substr(0, target.find('?'));
  std::string out = std::string(method.substr(0, 32)) + " " + std::string(target.substr(0, kMaxShown));
  // A path of 300 characters shows its first 256 and the dots; one of exactly 256 gets none.
  if (target.size() > kMaxShown) out += "...";
  // A line break in the target would otherwise split the log entry. The cast keeps bytes from 0x80
  // up, which a signed char would make negative and so below 0x20.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out + (version == 10 ? " HTTP/1.0" : " HTTP/1.1");
}

// Runs a body check behind the barrier: an exception refuses the request 500.
CheckVerdict runCheck(const BodyCheck& check, Request& r, const ServerOptions& opt) {
  CheckVerdict verdict;
  const unsigned version = static_cast<unsigned>(r.version());
  try {
    ResponseWriter w;
    verdict.key = check(w, r);
    // With a key, whatever the check wrote to `w` is dropped and `refusal` stays default.
    if (verdict.key) return verdict;
    auto res = toBeast(w, r.method() == "HEAD", version, false);
    if (res) {
      verdict.refusal = std::move(*res);
      return verdict;
    }
    logLine(opt,
            "http: cannot send the answer to " + requestLine(r.method(), r.target(), r.version()) + ": " + res.error());
  } catch (...) {
    verdict.key.reset();
    logLine(opt, "http: panic serving " + requestLine(r.method(), r.target(), r.version()) + ": " +
                     what(std::current_exception()));
  }
  verdict.refusal = internalError(version);
  return verdict;
}

thread_local IoHandlerState io_handler;

BeastResponse respond(const Handler& handler, const ServerOptions& opt, Request& r, bool keep_alive,
                      std::shared_ptr<detail_websocket::PendingUpgrade>* upgrade, bool* moved, Pieces* pieces) {
  unsigned version = static_cast<unsigned>(r.version());
  // Covers what the inner try does not: making the message, and an exception thrown while the
  // inner catch builds its log text.
  try {
    ResponseWriter w;
    if (pieces && r.method() != "HEAD") w.allowPieces();
    try {
      // Set afresh for each handler, so a `moved` left by an earlier one on this thread does not
      // count.
      io_handler = IoHandlerState{moved != nullptr, false};
      handler(w, r);
      io_handler.active = false;
      // A move counts only while no header is written; otherwise the handler's own answer is sent.
      if (moved && io_handler.moved && !w.wroteHeader()) {
        *moved = true;
        return {};
      }
    } catch (...) {
      io_handler.active = false;
      detail_websocket::takePendingUpgrade();
      logLine(opt, "http: panic serving " + requestLine(r.method(), r.target(), r.version()) + ": " +
                       what(std::current_exception()));
      return internalError(version, keep_alive);
    }
    if (w.inPieces()) {
      auto start = startOfPieces(w, version, keep_alive);
      if (!start) {
        logLine(opt, "http: cannot send the answer to " + requestLine(r.method(), r.target(), r.version()) + ": " +
                         start.error());
        return internalError(version, keep_alive);
      }
      *pieces = std::move(*start);
      return {};
    }
    // Taken even when it cannot be used: if the handler also wrote a header, or `upgrade` is null,
    // it is dropped and the ordinary answer goes out.
    auto pending = detail_websocket::takePendingUpgrade();
    // A handler that accepted a websocket handshake hands the connection over.
    if (pending && !w.wroteHeader() && upgrade) {
      *upgrade = std::move(pending);
      return {};
    }
    auto res = toBeast(w, r.method() == "HEAD", version, keep_alive);
    if (res) return std::move(*res);
    logLine(opt,
            "http: cannot send the answer to " + requestLine(r.method(), r.target(), r.version()) + ": " + res.error());
    return internalError(version, keep_alive);
  } catch (...) {
    logLine(opt, "http: panic serving " + requestLine(r.method(), r.target(), r.version()) + ": " +
                     what(std::current_exception()));
  }
  return internalError(version);
}

BodyPieces::Step nextPiece(BodyPieces& rest, std::string& out, std::size_t size, const ServerOptions& opt,
                           const std::string& line) {
  try {
    return rest.next(out, size);
  } catch (...) {
    logLine(opt, "http: panic serving " + line + ": " + what(std::current_exception()));
    return BodyPieces::Step::Failed;
  }
}

}  // namespace detail_server

bool moveToWorker() {
  // False tells the handler to carry on where it is.
  if (!detail_server::io_handler.active) return false;
  // Only a mark: the handler must still return, without having written a header, for respond to
  // act on it.
  detail_server::io_handler.moved = true;
  return true;
}

}  // namespace vd::http
