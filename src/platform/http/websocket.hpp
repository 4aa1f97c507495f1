#pragma once

// Websocket connections on the HTTP server. A handler validates the
// handshake with `upgradeWebSocket`; once it returns, the server answers the
// handshake on the same connection and hands the open connection to the
// given function. A connection holds no thread: reads, writes and timers are
// asynchronous and finish on the server's I/O threads, one step of a
// connection at a time, with deadlines that end the connection when they pass.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/websocket_connection.hpp"

namespace vd::http {

struct UpgradeOptions {
  std::size_t read_buffer_size = 1024;
  std::size_t write_buffer_size = 1024;
  // Empty: the same-origin rule (no "Origin" header, or one whose host equals the request's host).
  std::function<bool(const Request&)> check_origin;
  // Told about a handshake that fails after the handler returned.
  std::function<void(const std::string&)> on_error;
};

using WebSocketHandler = std::function<void(std::shared_ptr<WebSocket>)>;

// Checks that the request is a websocket handshake the server can accept
// (GET, "Connection: upgrade", "Upgrade: websocket", version 13, a key of 16
// bytes) and passes the origin check. On failure answers the HTTP error
// (400, 403, 405) and returns its text; then nothing else happens. On success
// writes nothing: after the handler returns, the server completes the
// handshake and calls `on_open` on its I/O thread (it must not block).
std::expected<void, std::string> upgradeWebSocket(ResponseWriter& w, const Request& r, UpgradeOptions options,
                                                  WebSocketHandler on_open);

// Whether the request's "Origin" header is absent or names the request's host.
bool sameOrigin(const Request& r);

namespace detail_websocket {
struct PendingUpgrade;
// The upgrade asked for by the handler that just ran on this thread (taken once).
std::shared_ptr<PendingUpgrade> takePendingUpgrade();
}  // namespace detail_websocket

}  // namespace vd::http
