#pragma once

// An open websocket connection as its user sees it: what code outside the
// HTTP layer needs to drive one (websocket.hpp opens them). A connection
// holds no thread: reads, writes and timers are asynchronous and finish on
// the server's I/O threads, one step of a connection at a time, with
// deadlines that end the connection when they pass.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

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

}  // namespace vd::http
