#pragma once

// The response side of a request, with the semantics handlers expect:
// headers may be changed until the status is written; writing the body
// without a status sends 200; a response without Content-Type gets one by
// sniffing the body; the whole response is buffered and sent by the server,
// unless the handler asks for its body to go out as it is written
// (sendAsWritten), which long answers do so that no whole copy is held.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Where an answer's body goes piece by piece while its handler still runs:
// the server's connection (or a test's stand-in). Called on the handler's
// thread only.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Hands one piece over; the first carries the status line and headers in
  // front of it (given as the writer has them). Waits while the piece before
  // is still on its way, so that at most one piece is held beyond the
  // handler's own. False once the client no longer takes the answer (gone,
  // or too slow for the write time limit); the piece is then dropped.
  virtual bool send(int status, const Headers& headers, std::string piece) = 0;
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

  // ---- answers sent as they are written
  // From now on each write goes to the client at once (HTTP/1.1 chunked
  // transfer; the end of an HTTP/1.0 answer is the end of the connection),
  // instead of the whole body when the handler returns. Meant for long
  // answers, called before their first write; without a sink (a writer made
  // outside the server) the body is buffered as usual. Such an answer holds
  // its handler's thread while its reader is slow: the caller bounds how
  // many run at once (api::JsonStream does).
  void sendAsWritten();
  // Whether part of the answer has gone to the client: its status and
  // headers can no longer change.
  bool sending() const { return sending_; }
  // Whether the client stopped taking the answer; later writes are dropped.
  bool clientGone() const { return client_gone_; }
  // Ends an answer that is being sent but cannot be completed (its data
  // failed midway): the server closes the connection without ending the
  // answer, so that the client sees it cut short rather than complete.
  void abort() { aborted_ = true; }
  bool aborted() const { return aborted_; }
  // For the server: the sink of sendAsWritten.
  void attachSink(BodySink* sink) { sink_ = sink; }

 private:
  Headers headers_;
  Headers sent_headers_;
  int status_ = 200;
  bool wrote_header_ = false;
  std::string body_;
  BodySink* sink_ = nullptr;
  bool as_written_ = false;
  bool sending_ = false;
  bool client_gone_ = false;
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
