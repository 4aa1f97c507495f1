#pragma once

// The hand-over of an answer sent as it is written (ResponseWriter::
// sendAsWritten) from the handler's thread to the connection: pieces go one
// at a time, each framed as an HTTP/1.1 chunk (or as they are for HTTP/1.0,
// whose answer ends with the connection), the first one behind the status
// line and headers. The handler waits while the piece before is still being
// written, so at most one piece is held on the connection's side; a client
// that stops reading fails the write at the server's write time limit, and
// the handler's later writes are dropped. The end of the answer is handed
// over without waiting: a handler thread is held only while the handler
// runs, never by a reader that is slow to take the last piece.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/response.hpp"

namespace vd::http {

// Made with std::make_shared: a write on its way keeps it alive.
class StreamedAnswer final : public BodySink, public std::enable_shared_from_this<StreamedAnswer> {
 public:
  // Writes the bytes on the connection and then calls done(true), or
  // done(false) when the write failed; done may run on any thread.
  using Write = std::function<void(std::string bytes, std::function<void(bool)> done)>;
  // The status line and headers of the answer, its first piece given for
  // the content type; nullopt when they cannot be sent.
  using Head = std::function<std::optional<std::string>(int status, const Headers& headers, std::string_view first)>;

  // `wait_limit` bounds each wait for a piece on its way, whatever becomes
  // of the connection's loop.
  StreamedAnswer(Write write, Head head, bool chunked, std::chrono::milliseconds wait_limit);

  bool send(int status, const Headers& headers, std::string piece) override;

  // After the handler returned: `then` gets the bytes that end the answer
  // after `rest` (the body not yet sent) once the piece on its way is
  // written, or nullopt when the client is gone. Never waits: `then` runs
  // here when nothing is on its way, else where that write completes.
  using End = std::function<void(std::optional<std::string>)>;
  void finish(std::string rest, End then);

 private:
  // Waits until no piece is on its way; false when the client is gone.
  bool idle(std::unique_lock<std::mutex>& lk);
  void frame(std::string& out, std::string_view piece) const;

  Write write_;
  Head head_;
  const bool chunked_;
  const std::chrono::milliseconds wait_limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool busy_ = false;
  bool broken_ = false;
  End end_;  // set while the end waits for the piece on its way
  std::string end_bytes_;
};

}  // namespace vd::http
