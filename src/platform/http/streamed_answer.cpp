/*
 * Passes an answer's pieces to the connection one write at a time, with `mu_` guarding the state
 * that handler and completion share. A write sets `busy_`; its completion clears it, wakes a
 * waiting send() and runs an ending that finish() parked in `end_`. `broken_` is never reset, so
 * one failed write, missing head or expired wait makes later non-empty sends return false.
 */
#include "platform/http/streamed_answer.hpp"

#include <cstdio>
#include <utility>

namespace vd::http {

StreamedAnswer::StreamedAnswer(Write write, Head head, bool chunked, std::chrono::milliseconds wait_limit)
    : write_(std::move(write)), head_(std::move(head)), chunked_(chunked), wait_limit_(wait_limit) {}

bool StreamedAnswer::idle(std::unique_lock<std::mutex>& lk) {
  // A loop that no longer runs never reports: the wait ends at the limit.
  if (!cv_.wait_for(lk, wait_limit_, [this] { return !busy_ || broken_; })) broken_ = true;
  return !broken_;
}

void StreamedAnswer::frame(std::string& out, std::string_view piece) const {
  if (!chunked_) {
    out.append(piece);
    return;
  }
  char size[24];
  // A piece of 26 bytes becomes "1a\r\n", the bytes and "\r\n".
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  out.append(size, static_cast<std::size_t>(n));
  out.append(piece);
  out.append("\r\n");
}

bool StreamedAnswer::send(int status, const Headers& headers, std::string piece) {
  // Framed as a chunk, an empty piece would read "0\r\n\r\n" and end the body early.
  if (piece.empty()) return true;
  std::unique_lock lk(mu_);
  if (!idle(lk)) return false;
  std::string bytes;
  if (!started_) {
    started_ = true;
    auto head = head_(status, headers, piece);
    if (!head) {
      broken_ = true;
      return false;
    }
    bytes = std::move(*head);
  }
  bytes.reserve(bytes.size() + piece.size() + 24);
  frame(bytes, piece);
  busy_ = true;
  // The completion locks `mu_` too, so write_ must be called without it.
  lk.unlock();
  // The completion may come before write_ returns, on another thread.
  write_(std::move(bytes), [self = shared_from_this()](bool ok) {
    End end;
    std::optional<std::string> last;
    {
      std::lock_guard g(self->mu_);
      self->busy_ = false;
      if (!ok) self->broken_ = true;
      self->cv_.notify_all();
      if (self->end_) {
        // Moved out under the lock but called after it, so the callback may take its time.
        end = std::move(self->end_);
        self->end_ = nullptr;
        if (!self->broken_) last = std::move(self->end_bytes_);
      }
    }
    if (end) end(std::move(last));
  });
  return true;
}

void StreamedAnswer::finish(std::string rest, End then) {
  std::string bytes;
  if (!rest.empty()) frame(bytes, rest);
  if (chunked_) bytes.append("0\r\n\r\n");
  std::unique_lock lk(mu_);
  if (busy_ && !broken_) {
    end_ = std::move(then);
    end_bytes_ = std::move(bytes);
    return;
  }
  const bool gone = broken_;
  lk.unlock();
  if (gone) return then(std::nullopt);
  then(std::move(bytes));
}

}  // namespace vd::http
