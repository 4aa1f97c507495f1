#pragma once

// Internal to platform/http: the barrier around what a request runs (its
// body check, its handler, the making of its pieces), and the server's log
// lines. Included by .cpp files only.

// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/answer.hpp"
#include "platform/http/server.hpp"
#include "platform/http/websocket.hpp"

namespace vd::http::detail_server {

// Writes one line to standard error, the date and time in front.
void stderrLine(const std::string& text);

// One line to the server's log (ServerOptions::log); never throws.
void logLine(const ServerOptions& opt, const std::string& text);

// The text of an exception.
std::string what(std::exception_ptr e);

// "GET /path HTTP/1.1" for the log: the query is left out (it may carry
// secrets) and a long path is cut.
std::string requestLine(std::string_view method, std::string_view target, int version);

// What a body check decided: the key of the caller's share, or the answer
// that refuses the request (after which the connection closes).
struct CheckVerdict {
  std::optional<std::string> key;
  BeastResponse refusal;
};

// Runs a body check behind the barrier: an exception refuses the request 500.
CheckVerdict runCheck(const BodyCheck& check, Request& r, const ServerOptions& opt);

// Set while a handler runs on an I/O thread; `moved` once it asked for a handler thread.
struct IoHandlerState {
  bool active = false;
  bool moved = false;
};
extern thread_local IoHandlerState io_handler;

// Runs the handler behind the barrier and turns its answer into the message
// to send. Never throws. With `moved`, the handler runs on an I/O thread and
// may ask for a handler thread instead (*moved is then true and the answer
// is to be dropped). With `pieces`, the handler may hand the rest of its
// answer over to be made piece by piece; when it did, `pieces` holds the
// answer's start and its rest, and the message returned is to be dropped.
BeastResponse respond(const Handler& handler, const ServerOptions& opt, Request& r, bool keep_alive,
                      std::shared_ptr<detail_websocket::PendingUpgrade>* upgrade, bool* moved = nullptr,
                      Pieces* pieces = nullptr);

// The next piece of an answer made piece by piece, behind the barrier: an
// exception fails the answer.
BodyPieces::Step nextPiece(BodyPieces& rest, std::string& out, std::size_t size, const ServerOptions& opt,
                           const std::string& line);

}  // namespace vd::http::detail_server
