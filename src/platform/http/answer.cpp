// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include "platform/http/answer.hpp"

#include <cstdio>
#include <ctime>
#include <sstream>

namespace vd::http::detail_server {

// Line breaks inside a header name or value would start a new header line;
// they are sent as blanks.
std::string headerSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// The longest header name or value the wire format here can carry.
constexpr std::size_t kMaxResponseField = 65533;

// Turns what a handler wrote into the message on the wire; fails on a header
// the message cannot carry.
std::expected<BeastResponse, std::string> toBeast(ResponseWriter& w, bool head, unsigned version, bool keep_alive) {
  int status = w.status();
  Headers hs = w.sentHeaders();
  std::string body = std::move(w.mutableBody());
  bool allowed = bodyAllowedForStatus(status);
  if (allowed && !body.empty() && !hs.has("Content-Type")) hs.set("Content-Type", detectContentType(body));
  if (!hs.has("Date")) hs.set("Date", httpDate(static_cast<std::int64_t>(std::time(nullptr))));

  BeastResponse res;
  res.version(version);
  res.result(static_cast<unsigned>(status));
  std::string_view reason = statusText(status);
  res.reason(reason.empty() ? "status code " + std::to_string(status) : std::string(reason));
  std::string declared_length;
  for (const auto& [name, value] : hs) {
    if (name.empty() || name.size() > kMaxResponseField || value.size() > kMaxResponseField)
      return std::unexpected("header " + name.substr(0, 64) + " of " + std::to_string(value.size()) + " bytes");
    if (equalFold(name, "Content-Length")) {
      if (declared_length.empty()) declared_length = value;
      continue;
    }
    if (equalFold(name, "Transfer-Encoding")) continue;
    if (equalFold(name, "Connection")) {
      if (equalFold(value, "close")) keep_alive = false;
      continue;
    }
    res.insert(headerSafe(name), headerSafe(value));
  }
  if (allowed) {
    std::uint64_t length = body.size();
    if (head) {
      if (!declared_length.empty()) {
        try {
          length = std::stoull(declared_length);
        } catch (const std::exception&) {
          length = 0;
        }
      }
      body.clear();
    }
    res.body() = std::move(body);
    res.content_length(length);
  }
  res.keep_alive(keep_alive);
  return res;
}

BeastResponse internalError(unsigned version, bool keep_alive) {
  ResponseWriter w;
  error(w, "Internal Server Error", 500);
  auto res = toBeast(w, false, version, keep_alive);
  return std::move(*res);
}

BeastResponse refusal(int status) {
  BeastResponse res;
  res.version(11);
  res.result(static_cast<unsigned>(status));
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set(bhttp::field::date, httpDate(static_cast<std::int64_t>(std::time(nullptr))));
  res.body() = std::to_string(status) + " " + std::string(statusText(status));
  res.prepare_payload();
  res.keep_alive(false);
  return res;
}

// The size line that begins an HTTP/1.1 chunk of `size` bytes.
std::string chunkSizeLine(std::size_t size) {
  char line[24];
  const int n = std::snprintf(line, sizeof line, "%zx\r\n", size);
  return std::string(line, static_cast<std::size_t>(n));
}

// Frames one piece of a body: an HTTP/1.1 chunk, or the bytes as they are
// for HTTP/1.0. An empty piece is no chunk (that would end the body).
void framePiece(std::string& out, std::string_view piece, bool chunked) {
  if (!chunked) {
    out.append(piece);
    return;
  }
  if (piece.empty()) return;
  out.append(chunkSizeLine(piece.size()));
  out.append(piece);
  out.append("\r\n");
}

// The start of an answer that the handler handed over to be made piece by
// piece: its head, the body the handler wrote (framed) and the rest.
std::expected<Pieces, std::string> startOfPieces(ResponseWriter& w, unsigned version, bool keep_alive) {
  const std::optional<std::uint64_t> length = w.piecesLength();
  Pieces pieces;
  pieces.chunked = !length && version >= 11;
  ResponseWriter head;
  head.headers() = w.sentHeaders();
  head.writeHeader(w.status());
  head.write(w.body());
  // Without a length the end of an HTTP/1.0 answer is the end of its connection.
  auto res = toBeast(head, false, version, keep_alive && (length || version >= 11));
  if (!res) return std::unexpected(res.error());
  if (length) {
    res->content_length(*length);
  } else {
    res->content_length(boost::none);
  }
  if (pieces.chunked) res->chunked(true);
  pieces.keep_alive = res->keep_alive();
  std::ostringstream os;
  os << res->base();
  pieces.first = std::move(os).str();
  framePiece(pieces.first, w.body(), pieces.chunked);
  pieces.first_body = w.body().size();
  pieces.rest = w.takePieces();
  return pieces;
}

}  // namespace vd::http::detail_server
