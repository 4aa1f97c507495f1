// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include <sstream>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/address.hpp"
#include "platform/http/answer.hpp"
#include "platform/http/barrier.hpp"
#include "platform/http/body_budget.hpp"
#include "platform/http/request_parser.hpp"
#include "platform/http/server.hpp"

namespace vd::http {

// Runs a string of raw bytes through the steps of a connection without a socket and returns the
// bytes a client would read back. Each round of the loop takes one request: parse the header,
// admit it, check the caller or charge the address for the body, settle "Expect", read the body,
// run the handler. "input" is the shared state: feed() cuts what the parser took off its front, so
// bytes left after one request begin the next. A refusal or an answer without keep-alive ends the
// call with what was gathered so far.
std::string serveBytes(std::string_view input, const Handler& handler, const ServerOptions& opt) {
  namespace d = detail_server;
  constexpr std::string_view kRemote = "192.0.2.1:1";
  namespace bhttp = boost::beast::http;
  // Both budgets are declared outside the loop because each round's "hold" refers to one of them
  // and must end first.
  d::BodyBudget budget(opt.body_budget, opt.body_budget_per_address);
  d::BodyBudget caller_budget(opt.caller_body_budget, opt.body_budget_per_caller, true);
  const bool from_proxy = opt.trusted_proxies.trusts(hostOf(kRemote));
  std::string out;
  auto send = [&out](const d::BeastResponse& res) {
    std::ostringstream os;
    os << res;
    out += os.str();
  };
  // Gives the parser what is left; the end of the input is the client's end
  // of sending, so a parser that cannot go on has a partial message.
  auto feed = [&input](d::RequestParser& p, boost::beast::error_code& ec) {
    if (input.empty()) {
      p.put_eof(ec);
      // A parser that accepts the end without being done would keep the callers' loops turning, so
      // it becomes an error.
      if (!ec && !p.is_done()) ec = bhttp::error::partial_message;
      return;
    }
    std::size_t n = p.put(boost::asio::buffer(input.data(), input.size()), ec);
    input.remove_prefix(n);
    if (ec == bhttp::error::need_more) ec = {};
    // No bytes taken and no error means no progress: a header without its blank line would be
    // offered again forever.
    if (!ec && n == 0) ec = bhttp::error::partial_message;
  };
  while (!input.empty()) {
    d::RequestParser p;
    d::prepareParser(p, opt);
    d::BodyHold hold;
    boost::beast::error_code ec;
    while (!ec && !p.is_header_done()) feed(p, ec);
    if (ec) {
      send(d::refusal(d::headerFailureStatus(ec)));
      return out;
    }
    Request r;
    const BodyCheck* check = nullptr;
    try {
      if (int status = d::admit(p, opt, std::string(kRemote), from_proxy, r); status != 0) {
        send(d::refusal(status));
        return out;
      }
      if (d::announcesBody(p)) check = d::bodyCheckOf(opt, r);
    } catch (...) {
      d::logLine(opt, "http: panic serving " + d::requestLine(p.method, p.target, p.version) + ": " +
                          d::what(std::current_exception()));
      send(d::internalError(11));
      return out;
    }
    // The check runs here, in line; a refusal ends the connection.
    if (check) {
      d::CheckVerdict verdict = d::runCheck(*check, r, opt);
      if (!verdict.key) {
        send(verdict.refusal);
        return out;
      }
      hold.assign(caller_budget, std::move(*verdict.key));
    } else {
      hold.assign(budget, addressShare(r.clientAddr()));
    }
    // Room for the body is claimed before "100 Continue" goes out, so a refused client is not told
    // to send it.
    if (int status = d::holdBody(p, hold); status != 0) {
      send(d::refusal(status));
      return out;
    }
    auto expect = r.header("Expect");
    if (!expect.empty()) {
      if (!equalFold(expect, "100-continue")) {
        send(d::refusal(417));
        return out;
      }
      if (p.version >= 11 && !p.is_done()) out += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    p.eager(true);
    while (!ec && !p.is_done()) feed(p, ec);
    if (ec) {
      // Status 0 means that the failure gets no answer and the output just ends.
      if (int status = d::bodyFailureStatus(ec, p); status != 0) send(d::refusal(status));
      return out;
    }
    r.body() = std::move(p.body);
    bool keep_alive = p.keep_alive();
    d::BeastResponse res = d::respond(handler, opt, r, keep_alive, nullptr);
    send(res);
    // The answer decides, not the request: a response that closes leaves the remaining input
    // unread.
    if (!res.keep_alive()) return out;
  }
  return out;
}

}  // namespace vd::http
