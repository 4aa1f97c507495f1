#pragma once

// Internal to platform/http: reading one request (its headers, its limits,
// its body counted under a budget). Included by .cpp files only.

// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include <cstdint>
#include <functional>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/body_budget.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/server.hpp"

namespace vd::http::detail_server {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Reads one request into the parts of a `Request`, with no limit on a header
// value but kMaxHeaderValue and the body budget asked for every chunk.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  std::string method;
  std::string target;
  int version = 11;
  Headers headers;
  std::string body;
  // Asked for every chunk of a chunked body; false refuses the chunk.
  std::function<bool(std::uint64_t)> reserve_chunk;
  bool over_budget = false;

 private:
  void on_request_impl(bhttp::verb, beast::string_view method_text, beast::string_view target_text, int v,
                       beast::error_code&) override {
    method.assign(method_text.data(), method_text.size());
    target.assign(target_text.data(), target_text.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override { ec = bhttp::error::bad_method; }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, beast::error_code& ec) override {
    if (value.size() > kMaxHeaderValue) {
      ec = bhttp::error::header_limit;
      return;
    }
    headers.add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override {}
  // The body grows as it arrives: nothing is set aside for an announced
  // length before its bytes came, and a body's memory never passes its
  // announced length.
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    announced_ = length ? *length : 0;
  }
  std::size_t on_body_impl(beast::string_view data, beast::error_code&) override {
    const std::size_t need = body.size() + data.size();
    if (need > body.capacity())
      body.reserve(std::max<std::uint64_t>(need, std::min<std::uint64_t>(2 * body.capacity(), announced_)));
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t size, beast::string_view, beast::error_code& ec) override {
    if (size > 0 && reserve_chunk && !reserve_chunk(size)) {
      over_budget = true;
      ec = bhttp::error::body_limit;
    }
  }
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view data, beast::error_code&) override {
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  std::uint64_t announced_ = 0;
};

void prepareParser(RequestParser& p, const ServerOptions& opt);

// The answer to a read that failed before the body; 0 closes the connection without one.
int headerFailureStatus(const beast::error_code& ec);

// The answer to a body read that failed; 0 closes the connection without one.
int bodyFailureStatus(const beast::error_code& ec, const RequestParser& p);

// After the headers: builds the request (from the connection `remote`, its
// client address read from a trusted proxy's word when `from_proxy`) and
// sets its body limit. Answers 0 and fills "out", or the status of the refusal.
int admit(RequestParser& p, const ServerOptions& opt, const std::string& remote, bool from_proxy, Request& out);

// Whether the request announced a body: a length above 0, or chunks.
bool announcesBody(const RequestParser& p);

// The check the body of a request that announced one must pass first, if any.
const BodyCheck* bodyCheckOf(const ServerOptions& opt, const Request& r);

// The request's body counts under `hold` from now on: its announced length
// at once, a chunked body chunk by chunk. Answers 0, or 503 when it does not fit.
int holdBody(RequestParser& p, BodyHold& hold);

}  // namespace vd::http::detail_server
