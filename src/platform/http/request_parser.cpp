// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include "platform/http/request_parser.hpp"

#include <algorithm>
#include <limits>

namespace vd::http::detail_server {

void prepareParser(RequestParser& p, const ServerOptions& opt) {
  // The clamp comes before the narrowing cast, which would otherwise keep the low 32 bits alone
  // and turn a limit of 2^32 + 1 into 1.
  p.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(opt.header_limit, UINT32_MAX)));
  // The route's limit is set once the headers are read; until then no body is read.
  p.body_limit(std::numeric_limits<std::uint64_t>::max());
}

int headerFailureStatus(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit) return 431;
  // Long headers that found no room (Session::roomForLongHeaders).
  if (ec == bhttp::error::buffer_overflow) return 503;
  if (ec == bhttp::error::body_limit) return 413;
  return 400;
}

int bodyFailureStatus(const beast::error_code& ec, const RequestParser& p) {
  // Tested first because on_chunk_header_impl reports a chunk refused by the budget with the same
  // body_limit error; in the other order it would answer 413.
  if (p.over_budget) return 503;
  if (ec == bhttp::error::body_limit) return 413;
  return 0;
}

int admit(RequestParser& p, const ServerOptions& opt, const std::string& remote, bool from_proxy, Request& out) {
  auto made = Request::make(p.method, p.target);
  if (!made) return 400;
  out = std::move(*made);
  out.setVersion(p.version);
  out.headers() = std::move(p.headers);
  out.setRemoteAddr(remote);
  // Reads the headers from `out`, so it has to follow their move out of the parser.
  if (from_proxy) out.setClientAddr(opt.trusted_proxies.clientOf(remote, out.headers()));
  std::size_t limit = opt.body_limit_for ? opt.body_limit_for(out) : 0;
  if (limit == 0) limit = opt.body_limit;
  auto length = p.content_length();
  // A length equal to the limit passes. A chunked body has no length here and is held to the limit
  // by the parser as it is read.
  if (length && *length > limit) return 413;
  p.body_limit(std::uint64_t{limit});
  return 0;
}

bool announcesBody(const RequestParser& p) {
  const auto length = p.content_length();
  return (length && *length > 0) || p.chunked();
}

const BodyCheck* bodyCheckOf(const ServerOptions& opt, const Request& r) {
  return opt.body_check_for ? opt.body_check_for(r) : nullptr;
}

int holdBody(RequestParser& p, BodyHold& hold) {
  auto length = p.content_length();
  if (length && *length > 0 && !hold.take(*length)) return 503;
  // The callback keeps a reference, so `hold` must live for as long as the parser reads chunks.
  p.reserve_chunk = [&hold](std::uint64_t n) { return hold.take(n); };
  return 0;
}

}  // namespace vd::http::detail_server
