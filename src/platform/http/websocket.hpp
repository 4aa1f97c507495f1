#pragma once

// Websocket connections on the HTTP server. A handler validates the
// handshake with `upgradeWebSocket`; once it returns, the server answers the
// handshake on the same connection and hands the open connection to the
// given function. A connection holds no thread: reads, writes and timers are
// asynchronous and finish on the server's I/O threads, one step of a
// connection at a time, with deadlines that end the connection when they pass.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace vd::http {

class WebSocket {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  enum class MessageKind { Text, Binary };
  struct Message {
    MessageKind kind = MessageKind::Text;
    std::string data;
  };
  struct ReadError {
    std::string message;
    // The code of the other side's close frame; 1006 when the connection was
    // lost without one; 0 for every other failure (deadline, size limit, ...).
    int close_code = 0;
  };

  using ReadDone = std::function<void(std::expected<Message, ReadError>)>;
  using WriteDone = std::function<void(std::expected<void, std::string>)>;

  virtual ~WebSocket() = default;

  // Every callback below runs on an I/O thread of the server, never two of
  // one connection at once; it must not block. A callback may start the next
  // operation.

  // Reads the next whole message and passes it to `done`. One read at a time.
  virtual void asyncRead(ReadDone done) = 0;
  // One text frame, a ping, or a close frame with an empty payload. One
  // write (of any of the three) at a time.
  virtual void asyncWriteText(std::string text, WriteDone done) = 0;
  virtual void asyncPing(WriteDone done) = 0;
  virtual void asyncWriteClose(WriteDone done) = 0;
  // Runs `step` with the connection's callbacks (never at the same time as one of them).
  virtual void post(std::function<void()> step) = 0;
  // Runs `step` as post does once `at` has come; not at all when the
  // connection was closed before.
  virtual void callAt(TimePoint at, std::function<void()> step) = 0;

  // Largest message read; a longer one fails the read and ends the connection.
  virtual void setReadLimit(std::size_t bytes) = 0;
  // When a deadline passes the connection is closed, which fails the calls
  // waiting on it. The read deadline holds until it is set again; the write
  // deadline guards the next write until that write finishes.
  virtual void setReadDeadline(TimePoint at) = 0;
  virtual void setWriteDeadline(TimePoint at) = 0;
  // Called with the connection's callbacks for every pong received.
  virtual void setPongHandler(std::function<void()> on_pong) = 0;
  // Closes the connection at once (no close frame).
  virtual void close() = 0;
};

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
