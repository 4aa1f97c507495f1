#pragma once

// The HTTP/1.1 server (optionally over TLS): a few I/O threads, each complete
// request run on a bounded pool of worker threads, because handlers block on
// databases and outside services; a request that needs no blocking work
// (non_blocking) is answered on the I/O thread that read it. Responses are
// buffered and sent whole, except the long ones whose handler hands their rest
// over (ResponseWriter::sendInPieces): each further piece is made on the pool
// once the connection has sent the one before, so a slow reader holds no thread.
//
// Every way in has a barrier: an exception that escapes parsing, routing, a
// handler or the writing of its answer is logged once with the request line
// and ends that request with 500 "Internal Server Error" when nothing was sent
// yet, or closes that connection when something was; the process and every
// other connection go on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/address.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/machine_limit.hpp"
#include "platform/http/running.hpp"

namespace vd::http {

struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

struct ServerOptions {
  // I/O threads, each with an event loop of its own; connections are spread over them.
  std::size_t io_threads = 2;
  // Handler threads at most; they start as requests need them. Past the
  // first `resting_threads`, a thread without a job for `idle_thread_limit`
  // ends (and the heap memory freed meanwhile goes back to the system).
  std::size_t worker_threads = 64;
  std::size_t resting_threads = 16;
  std::chrono::milliseconds idle_thread_limit{30000};
  // Handlers that run at once at most; further requests wait their turn. A
  // handler stops counting once it calls leaveRunningHandlers() or has run
  // for long_handler. 0: twice the cores, at least 8.
  std::size_t running_handlers = 0;
  std::chrono::milliseconds long_handler{10};
  // Time to receive a request's headers: on a new connection from the moment
  // it was taken (the TLS handshake included), on a kept-alive one from the
  // first byte of the request. Past half of max_connections the time
  // shrinks with the room left, to a second at the limit.
  std::chrono::seconds header_timeout{10};
  // Time a request's body may come with nothing arriving: a sender that
  // sends nothing for body_timeout is answered 408 and the connection
  // closed, its share of the body budget given back at once; however slowly
  // it sends, it is never cut while bytes keep coming (at the connection
  // limit the sender taking the least gives way to a newcomer, see
  // max_connections). A body that no body check admitted (see
  // body_check_for: a caller without an account, whose bodies are small)
  // has no more than a request's headers have, from its headers on:
  // header_timeout, shrinking likewise near max_connections.
  std::chrono::seconds body_timeout{60};
  // Time a kept-alive connection may wait for its next request to begin
  // (shrinking like header_timeout).
  std::chrono::seconds idle_timeout{120};
  // Time an answer's reader may take nothing of what was sent to it: one
  // that takes nothing for write_timeout is cut (its connection reset);
  // however slowly it reads, it is never cut while it takes bytes (at the
  // connection limit the reader taking the least gives way to a newcomer).
  // The time the server takes to make an answer's pieces counts against
  // nobody.
  std::chrono::seconds write_timeout{60};
  // Request header limit; more is answered 431, as is one header value longer than kMaxHeaderValue.
  std::size_t header_limit = 1 << 20;
  // A request's headers take up to kFreeHeader bytes of their own; longer
  // ones take header_limit from this budget until the request ends, and one
  // connection address holds an eighth of it at most (at least one request's).
  // A request whose headers find no room is answered 503, so that many
  // connections' long headers take no more memory than this.
  std::size_t long_header_budget = 64u << 20;
  // Request body limit of a request whose route sets none; more is answered 413.
  std::size_t body_limit = 1 << 20;
  // The body limit of one request, asked once its headers arrived (path and
  // headers are set, the body is not); 0 means body_limit.
  std::function<std::size_t(const Request&)> body_limit_for;
  // Bytes of request bodies that no body check admitted (see body_check_for)
  // held at once over all connections, and of one client address (its
  // clientAddr(), an IPv6 address by its /64; 0: no share of its own). A
  // body is counted from its headers on: its whole announced length, or a
  // chunked body chunk by chunk as the chunks come. A request whose body does
  // not fit any more is answered 503 at once: for an address past its share,
  // that address only. Keep both above the largest body limit of such a
  // request; at max_connections times that limit their connections cannot
  // fill the budget.
  std::size_t body_budget = 128u << 20;
  std::size_t body_budget_per_address = 0;
  // The check a request that announces a body (a length above 0, or chunks)
  // must pass before any byte of the body is read, asked once its headers
  // arrived; nullptr: none, and its body counts as above. The check runs on
  // the handler pool (see BodyCheck); a request it refuses gets its answer
  // and the connection closes. Requests without a body are never checked here.
  std::function<const BodyCheck*(const Request&)> body_check_for;
  // Bytes of the bodies that a body check admitted held at once, over all of
  // them and of one caller (by the key its check named; 0: no share of its
  // own), counted as above: 503 beyond, for a caller past its share that
  // caller only. Bodies without a check never take from these.
  std::size_t caller_body_budget = 128u << 20;
  std::size_t body_budget_per_caller = 0;
  // The proxies whose X-Forwarded-For names a request's client (see
  // Request::clientAddr); the connection limits count the connection's own address.
  TrustedProxies trusted_proxies;
  // Open connections at most (connectionsFor gives what a process can
  // hold). Each counts under its holder: a signed-in caller once a request
  // of that caller was checked on it (callerSignedIn, or a body check's
  // key), else its address. At the limit a newcomer takes the place of a
  // connection in the order written at the top of connection_table.hpp, and
  // of no other; below it no share binds. A signed-in caller's handler
  // never gives way, and at the limit a signed-in caller holding its share
  // (max_connections / 8, at least 8) gives way first: a connection that
  // comes under it makes its own idle connection give way, or its newest
  // request is refused 503. The one that gives way is answered where an
  // answer can still be sent: a request partly received, or a new
  // connection's, is answered 503 "Service Unavailable"; a request in its
  // handler gets its handler's answer (a wait of the handler for a password
  // hash ends; see StopWhenGivenUp), and the connection closes after it; an
  // idle kept-alive connection is closed (a request its client sent on it
  // meanwhile is served first); an answer being sent is cut. A newcomer that
  // may take no place waits (among max_connections / 16, at least 8 and at
  // most 256) for a connection to close, for header_timeout at most, and is
  // then answered 503; one more is answered 503 at once; while some wait, a
  // connection closes after its answer. Refused and given-up connections
  // drain (read and drop for a moment) among as many again; past those a
  // refusal is written at once without reading, and one that gives way
  // closes as soon as it can. Without an account, a request gives way to a
  // newcomer of an address holding two fewer connections without an
  // account, or one fewer while the newcomer's address had been quieter
  // than the request's when it began. An address is quiet since its last
  // activity: a connection taken, held or refused, a request begun, a
  // connection given up; counted in powers of two of a millisecond, an
  // address never seen the quietest. A kept-alive connection's later
  // requests stand as quiet as their address was when each began; its first
  // as its address was when it connected.
  std::size_t max_connections = 1000;
  // Open connections from one connection address (an IPv6 address by its
  // /64) at most (0: no limit); a connection past it is answered 503 at once
  // and closed.
  std::size_t max_connections_per_address = 0;
  // Asked once a request arrived whole: true answers it on the I/O thread,
  // so it must not block; otherwise it runs on the worker pool.
  std::function<bool(const Request&)> non_blocking;
  // Where the barrier reports an exception that ended a request (one line, no
  // line break); empty: standard error with the date and time in front.
  std::function<void(const std::string&)> log;
};

class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address: ":3000" for every interface, or "host:port"
  // ("127.0.0.1:0" picks a free port). With TLS files the server speaks HTTPS.
  std::expected<void, std::string> listen(std::string_view address, std::optional<TlsFiles> tls = std::nullopt);
  // The bound port (after listen).
  std::uint16_t port() const;

  // Serves until shutdown(); returns once the server is shut down.
  void start();

  // Stops accepting, closes idle connections and waits up to "deadline" for the
  // requests in flight. Fails when some are still running at the deadline.
  std::expected<void, std::string> shutdown(std::chrono::milliseconds deadline);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Serves the requests held in "input" as if one client had sent these bytes
// on one connection and then stopped sending: the server's own parser,
// limits, barrier and answers, without a socket or threads. Returns every
// byte the server would write back. For tests and fuzzing of the request path.
std::string serveBytes(std::string_view input, const Handler& handler, const ServerOptions& options = {});

}  // namespace vd::http
