#pragma once

// The response side of a request, with the semantics handlers expect:
// headers may be changed until the status is written; writing the body
// without a status sends 200; a response without Content-Type gets one by
// sniffing the body; the whole response is buffered and sent by the server,
// unless the handler hands the rest of a long body over to be made piece by
// piece as the client takes it (sendInPieces), so that no whole copy is held.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/headers.hpp"

namespace vd::http {

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  std::optional<std::int64_t> expires;  // Unix seconds
  int max_age = 0;                      // > 0: seconds; < 0: "Max-Age=0"; 0: not sent
  bool http_only = false;
  bool secure = false;
};

// "Name=Value; Path=/; Expires=Mon, 02 Jan 2006 15:04:05 GMT; HttpOnly; Secure".
// A name that is not a valid token gives "". Value bytes that a cookie cannot
// carry are dropped; a value holding a blank or a comma is quoted. A cookie
// longer than kMaxCookie bytes, which browsers drop, gives "" as well.
std::string serializeCookie(const Cookie& c);

inline constexpr std::size_t kMaxCookie = 4096;

// Date text of HTTP headers, "Mon, 02 Jan 2006 15:04:05 GMT".
std::string httpDate(std::int64_t unix_seconds);
// Reads the three date forms HTTP allows (IMF-fixdate, RFC 850, asctime).
std::optional<std::int64_t> parseHttpDate(std::string_view text);

// Standard reason phrase of a status ("Not Found"), "" for unknown codes.
std::string_view statusText(int status);

// Whether a status may carry a body (not 1xx, 204 or 304).
bool bodyAllowedForStatus(int status);

// The rest of an answer whose start the handler wrote: made one piece at a
// time after the handler returned, each piece only once the connection has
// sent the one before, on a handler thread. A slow or stalled reader so holds
// no thread and nothing but the pieces' own state.
class BodyPieces {
 public:
  enum class Step {
    More,    // `out` holds a piece; more follow
    Last,    // `out` holds the end of the body (it may be empty)
    Failed,  // the answer cannot be completed: the connection closes before its end
  };
  // The size a piece aims at: the smallest while the reader does not keep
  // up (so that a stalled answer holds little), growing to the largest while
  // it does (fewer, cheaper pieces).
  static constexpr std::size_t kSmallest = 64 << 10;
  static constexpr std::size_t kLargest = 1 << 20;
  virtual ~BodyPieces() = default;
  // Appends the next piece to `out`, of about `size` bytes.
  virtual Step next(std::string& out, std::size_t size) = 0;
  // A rest whose bytes stay in memory as long as it lives (a file kept for
  // all its readers) may hand out views of them instead: where inMemory(),
  // the server takes each piece by nextViews on the connection's own thread,
  // and no byte is copied. It appends to `out` views of about `size` bytes,
  // which stay valid until the rest is destroyed.
  virtual bool inMemory() const { return false; }
  virtual Step nextViews(std::vector<std::string_view>& out, std::size_t size) {
    (void)out;
    (void)size;
    return Step::Failed;
  }
  // The reader stopped taking the answer (gone, or too slow for the write
  // time limit) after `sent` bytes of the body; the rest is not made.
  virtual void cut(std::uint64_t sent) { (void)sent; }
};

class ResponseWriter {
 public:
  // Headers of the answer; changes after writeHeader/write have no effect.
  Headers& headers() { return headers_; }

  // Sends the status line with the current headers. Later calls are ignored.
  void writeHeader(int status);
  // Appends to the body; writes status 200 first when no status was written.
  void write(std::string_view bytes);
  // Adds a "Set-Cookie" header (nothing for an invalid name or a cookie too long).
  void setCookie(const Cookie& c);
  void addCookie(const Cookie& c) { setCookie(c); }

  // For the server and for tests.
  bool wroteHeader() const { return wrote_header_; }
  int status() const { return wrote_header_ ? status_ : 200; }
  // The headers as they were when the status was written (the current ones before that).
  const Headers& sentHeaders() const { return wrote_header_ ? sent_headers_ : headers_; }
  const std::string& body() const { return body_; }
  std::string& mutableBody() { return body_; }
  // Drops everything written so far (used when a handler fails).
  void reset();

  // ---- answers made piece by piece
  // The server's writers let an answer's rest be made after the handler
  // returned (sendInPieces); a writer made elsewhere (a test) makes it at once.
  void allowPieces() { pieces_allowed_ = true; }
  // Ends the handler's part of the answer: the status, the headers and the
  // body written so far go to the client, then `rest` makes the remainder,
  // piece by piece as the connection takes them (HTTP/1.1 chunked transfer;
  // the end of an HTTP/1.0 answer is the end of the connection). Without
  // allowPieces, `rest` is made into the body here, at once.
  void sendInPieces(std::unique_ptr<BodyPieces> rest);
  // The same for a body whose whole length is known: `length` bytes, those
  // written so far included. The answer carries it as Content-Length and
  // its pieces go as they are, unframed, and a kept-alive connection reads
  // its next request after the last. A rest that makes more or fewer bytes
  // than that fails the answer (it is cut short, never sent longer or as
  // whole).
  void sendInPieces(std::unique_ptr<BodyPieces> rest, std::uint64_t length);
  // For the server: the rest handed over, if any, and the body's whole
  // length when it is known.
  bool inPieces() const { return pieces_ != nullptr; }
  std::unique_ptr<BodyPieces> takePieces() { return std::move(pieces_); }
  std::optional<std::uint64_t> piecesLength() const { return pieces_length_; }
  // Whether the rest could not be completed (only where it was made at once).
  bool aborted() const { return aborted_; }

 private:
  Headers headers_;
  Headers sent_headers_;
  int status_ = 200;
  bool wrote_header_ = false;
  std::string body_;
  std::unique_ptr<BodyPieces> pieces_;
  std::optional<std::uint64_t> pieces_length_;
  bool pieces_allowed_ = false;
  bool aborted_ = false;
};

// A plain-text error: "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", the status, and the message with one newline.
void error(ResponseWriter& w, std::string_view message, int status);
// 404 "404 page not found".
void notFound(ResponseWriter& w);

// Content type of a body by the WHATWG MIME Sniffing Standard over its first
// 512 bytes ("text/plain; charset=utf-8" for text and for empty data,
// "application/octet-stream" for unknown binary data).
std::string_view detectContentType(std::string_view data);

}  // namespace vd::http
