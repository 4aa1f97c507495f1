#pragma once

// Internal to platform/http: the messages the server writes (a handler's
// answer on the wire, the server's own refusals, the frame of an answer sent
// in pieces). Included by .cpp files only.

// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/headers.hpp"
#include "platform/http/response.hpp"

namespace vd::http::detail_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using BeastResponse = bhttp::response<bhttp::string_body>;

// Turns what a handler wrote into the message on the wire; fails on a header
// the message cannot carry.
std::expected<BeastResponse, std::string> toBeast(ResponseWriter& w, bool head, unsigned version, bool keep_alive);

// The plain 500 answer of the barrier.
BeastResponse internalError(unsigned version, bool keep_alive = false);

// A short answer of the server itself ("413 Request Entity Too Large"), after
// which the connection closes.
BeastResponse refusal(int status);

// An answer whose rest is made piece by piece (ResponseWriter::sendInPieces):
// what goes out first (the status line, the headers and the body the handler
// wrote, framed), and what makes the rest.
struct Pieces {
  std::string first;
  std::uint64_t first_body = 0;  // bytes of body `first` carries
  std::unique_ptr<BodyPieces> rest;
  bool chunked = true;
  bool keep_alive = false;
};

// The size line that begins an HTTP/1.1 chunk of `size` bytes.
std::string chunkSizeLine(std::size_t size);

// Frames one piece of a body: an HTTP/1.1 chunk, or the bytes as they are
// for HTTP/1.0. An empty piece is no chunk (that would end the body).
void framePiece(std::string& out, std::string_view piece, bool chunked);

// The start of an answer that the handler handed over to be made piece by
// piece (w.inPieces()): the status line and headers of the whole answer,
// then the body the handler wrote, framed, and the rest. A body of unknown
// length goes as HTTP/1.1 chunks (for HTTP/1.0, to the end of the
// connection); one whose length is known keeps it as Content-Length and goes
// unframed, and the connection may stay open after it. Fails on a header the
// message cannot carry. `keep_alive`: whether the client keeps the connection.
std::expected<Pieces, std::string> startOfPieces(ResponseWriter& w, unsigned version, bool keep_alive);

}  // namespace vd::http::detail_server
