// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include "platform/http/session.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <type_traits>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "platform/http/address.hpp"
#include "platform/http/answer.hpp"
#include "platform/http/barrier.hpp"
#include "platform/http/body_budget.hpp"
#include "platform/http/request_parser.hpp"
#include "platform/http/tcp_progress.hpp"
#include "platform/http/websocket_beast.hpp"
#include "platform/http/worker_pool.hpp"

namespace vd::http::detail_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  // `address`: the connection's address as the shares count it.
  Session(Server::Impl& srv, Stream stream, std::string remote, std::string address)
      : srv_(srv),
        stream_(std::move(stream)),
        remote_(std::move(remote)),
        address_(std::move(address)),
        from_proxy_(!srv.opt.trusted_proxies.empty() && srv.opt.trusted_proxies.trusts(hostOf(remote_))) {}

  ~Session() override {
    finishRequest();
    srv_.removeSession(this);
  }

  // The server counted the session already; it starts on its own loop, and
  // the first request's header time runs from then, the TLS handshake included.
  void start() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->guard([&] { self->begin(); }); });
  }

  void refuse() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->guard([&] {
        // Over TLS an answer would take a handshake first.
        if constexpr (std::is_same_v<Stream, TlsStream>) return self->closeNow();
        // What the client sends meanwhile is read and dropped (see linger).
        self->parser_.emplace();
        self->sendRefusal(503);
      });
    });
  }

  void giveWay(bool drain) override {
    if (handed_over_) return;
    stopWait();
    asio::post(stream_.get_executor(),
               [self = this->shared_from_this(), drain] { self->guard([&] { self->onGivenUp(drain); }); });
  }

  void refuseAtOnce() override {
    if constexpr (std::is_same_v<Stream, PlainStream>) answerAtOnce();
    beast::error_code ec;
    lowest().socket().close(ec);
  }

  void closeIfIdle() override {
    if (handed_over_) return;
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->waiting_header_) self->closeNow();
    });
  }

  void watchClient() override {
    if (handed_over_) return;
    asio::post(stream_.get_executor(),
               [self = this->shared_from_this()] { self->guard([&] { self->awaitLeaving(); }); });
  }

 private:
  void begin() {
    waitForHeaders(true);
    lowest().expires_after(srv_.waitLimit(srv_.opt.header_timeout));
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        self->guard([&] {
          if (ec) return self->closeNow();
          self->readHeader();
        });
      });
    } else {
      readHeader();
    }
  }

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  // What an idle connection reads its next request's start into, and keeps.
  static constexpr std::size_t kIdleBuffer = 4096;

  // The connection gave its place up: what it does stops and is answered
  // where it still can be (answerGivenUp), on the completion of the step it
  // is in. A request in its handler is answered when its handler ends, and
  // an answer on its way is cut.
  void onGivenUp(bool drain) {
    gave_way_ = true;
    if (handed_over_) return;
    if (pause_timer_) pause_timer_->cancel();
    if (writing_ || dropping_) return closeNow();
    // A connection that waits for a request (a new one, or an idle kept-alive
    // one) whose client's request has just come, unread (it could not know),
    // serves that request and closes after it. Otherwise an idle one that
    // got nothing closes, as browsers expect; one that sent part of a
    // request, or a new one (its client is about to ask), is answered 503
    // once its read has ended.
    if (const Stage waits = stage.load(); drain && (waits == Stage::idle || waits == Stage::fresh)) {
      if (requestJustCame()) return serveLastRequest();
      if (waits == Stage::idle && !asked()) return closeNow();
    }
    // Past as many draining connections as may be: answered now, if at all,
    // and closed; a handler's answer that comes later is dropped.
    if (!drain) {
      if (std::is_same_v<Stream, PlainStream> && asked()) answerAtOnce();
      return closeNow();
    }
    // The read of headers or body, the TLS handshake or a 100 Continue ends
    // now; a check or a handler on the pool ends in its own time.
    lowest().cancel();
  }

  // Answers a connection that gave its place up before its request's answer
  // began: 503 where a request came in part or whole, or where none came yet
  // on a new connection (its client is about to ask); an idle kept-alive
  // connection, whose client asks again on a new one, and a TLS connection
  // closed. The connection closes after the answer.
  void answerGivenUp() {
    if (std::is_same_v<Stream, TlsStream> || !lowest().socket().is_open() || !asked()) return closeNow();
    if (!parser_) parser_.emplace();
    sendRefusal(503);
  }

  // The connection gave its place up as its client's request came: it reads
  // and serves that request as it would have, and closes after it.
  void serveLastRequest() {
    gave_way_ = false;
    last_request_ = true;
    std::lock_guard lk(wait_mu);
    given_up = false;
  }

  // While the request's handler waits (watchClient): a client that goes away
  // (its connection reset, or ended) gives its place up at once, its wait
  // ends and the connection closes; bytes it sends meanwhile (its next
  // request) end the watch.
  void awaitLeaving() {
    if (client_watched_ || stage.load() != Stage::handler || !lowest().socket().is_open()) return;
    client_watched_ = true;
    const std::uint64_t answers = answers_;
    lowest().socket().async_wait(
        tcp::socket::wait_read, [self = this->shared_from_this(), answers](beast::error_code ec) {
          self->guard([&] {
            self->client_watched_ = false;
            if (ec || self->answers_ != answers || self->stage.load() != Stage::handler) return;
            char next = 0;
            const ssize_t n = ::recv(self->lowest().socket().native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) return;
            self->srv_.clientGone(self.get());
            self->gave_way_ = true;
            self->stopWait();
            self->closeNow();
          });
        });
  }

  // Whether the connection gave its place up, from any thread.
  bool givenUp() {
    std::lock_guard lk(wait_mu);
    return given_up;
  }

  // Whether the connection's client asked for something: a request received
  // in part or whole, or none yet on a new connection (its client is about
  // to ask).
  bool asked() { return requestCame() || !begun_; }

  // Whether bytes of a request came, read or not.
  bool requestCame() { return buffer_.size() > 0 || (parser_ && parser_->got_some()) || requestJustCame(); }

  // Whether bytes of a request came that the connection has not read yet,
  // none before them.
  bool requestJustCame() {
    beast::error_code ec;
    return buffer_.size() == 0 && !(parser_ && parser_->got_some()) && lowest().socket().available(ec) > 0;
  }

  // Answers 503 without waiting (as far as the socket takes it now), drops
  // what came meanwhile so that the close sends no reset, and ends the
  // sending side: a refusal that costs no time on the connection.
  void answerAtOnce() {
    std::ostringstream os;
    os << refusal(503);
    const std::string text = std::move(os).str();
    const int fd = lowest().socket().native_handle();
    if (::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) return;
    ::shutdown(fd, SHUT_WR);
    char dropped[4096];
    while (::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT) > 0) {
    }
  }

  // A request began: its address's activity (but on a connection that
  // counts under a signed-in caller: its caller's), and the request stands
  // as quiet as its address was (the connection's first as its address was
  // when it connected).
  void requestBegun() {
    const std::int64_t now = ticksNow();
    const std::int64_t last = activity ? activity->load(std::memory_order_relaxed) : 0;
    // Noted once a millisecond at most: an address's connections share it.
    if (activity && !under_caller.load() && now - last >= 1'000'000) activity->store(now, std::memory_order_relaxed);
    if (begun_) standing.store(quietness(last, now), std::memory_order_relaxed);
    begun_ = true;
  }

  // The barrier of the I/O side: an exception in a step of this connection
  // answers 500 when nothing of the answer was sent yet, else closes.
  template <class F>
  void guard(F&& step) {
    try {
      step();
    } catch (...) {
      std::string line = request_line_.empty() ? "a request from " + remote_ : request_line_;
      logLine(srv_.opt, "http: panic serving " + line + ": " + what(std::current_exception()));
      try {
        if (!writing_) return writeResponse(internalError(11));
      } catch (...) {
      }
      closeNow();
    }
  }

  // Marks the connection as waiting for a request's headers, or as not.
  void waitForHeaders(bool waiting) {
    waiting_header_ = waiting;
    header_wait_since.store(
        waiting ? std::max<std::int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count()) : 0);
  }

  void readHeader() {
    if (srv_.closing || gave_way_) return closeNow();
    // The first request's wait counts from the connection's start.
    if (!first_) enter(Stage::idle);
    signed_in.store(false, std::memory_order_relaxed);
    past_share.store(false, std::memory_order_relaxed);
    checked_ = false;
    header_held_ = false;
    // The last request's long headers are done with, and so is what the
    // buffer grew to: an idle connection holds little.
    header_hold_.release();
    buffer_.max_size(std::max(kFreeHeader, buffer_.size()));
    if (buffer_.size() == 0 && buffer_.capacity() > kIdleBuffer) buffer_.shrink_to_fit();
    parser_.emplace();
    prepareParser(*parser_, srv_.opt);
    request_line_.clear();
    writing_ = false;
    if (first_) {
      first_ = false;  // its time runs since start()
      return readRestOfHeader();
    }
    waitForHeaders(true);
    if (buffer_.size() > 0) {  // the next request came with the last one
      lowest().expires_after(srv_.waitLimit(srv_.opt.header_timeout));
      return readRestOfHeader();
    }
    // A kept-alive connection: idle_timeout for the request to begin, then
    // header_timeout from its first byte. One that counts under a signed-in
    // caller keeps its whole idle time near the limit (its caller's shares
    // bound it, and it gives way only where no connection without an account
    // could): cut early, a colleague behind a busy address would come back as
    // a newcomer of that address.
    lowest().expires_after(under_caller.load() ? std::chrono::steady_clock::duration(srv_.opt.idle_timeout)
                                               : srv_.waitLimit(srv_.opt.idle_timeout));
    stream_.async_read_some(buffer_.prepare(kIdleBuffer),
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->guard([&] {
                                self->buffer_.commit(n);
                                if (ec || self->gave_way_) return self->onHeader(ec);
                                self->lowest().expires_after(self->srv_.waitLimit(self->srv_.opt.header_timeout));
                                self->readRestOfHeader();
                              });
                            });
  }

  void readRestOfHeader() {
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               self->guard([&] { self->onHeader(ec); });
                             });
  }

  void onHeader(beast::error_code ec) {
    if (ec == bhttp::error::buffer_overflow && !gave_way_ && roomForLongHeaders()) return readRestOfHeader();
    waitForHeaders(false);
    if (gave_way_) return answerGivenUp();
    if (ec) {
      bool quiet = ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
                   ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
                   ec == asio::ssl::error::stream_truncated || buffer_.size() == 0;
      if (quiet && ec != bhttp::error::header_limit) return closeNow();
      return sendRefusal(headerFailureStatus(ec));
    }
    requestBegun();
    counted_ = true;
    srv_.requestBegin();
    request_line_ = requestLine(parser_->method, parser_->target, parser_->version);
    if (int status = admit(*parser_, srv_.opt, remote_, from_proxy_, request_); status != 0) return sendRefusal(status);
    request_.setTls(std::is_same_v<Stream, TlsStream>);
    if (announcesBody(*parser_)) {
      if (const BodyCheck* check = bodyCheckOf(srv_.opt, request_)) return checkCaller(*check);
      // A body without a check counts under the client's address.
      hold_.assign(*srv_.budget, from_proxy_ ? addressShare(request_.clientAddr()) : address_);
    }
    takeBody();
  }

  // Headers longer than a connection's own room take theirs from the
  // budget of long headers, under the connection's address; false when
  // they do not fit (503).
  bool roomForLongHeaders() {
    if (header_held_) return false;
    header_held_ = true;
    header_hold_.assign(*srv_.header_budget, address_);
    if (!header_hold_.take(srv_.opt.header_limit)) return false;
    buffer_.max_size(srv_.opt.header_limit + kFreeHeader);
    return true;
  }

  // The route checks its caller before it takes the body: on the handler
  // pool, as the check may block; the connection reads nothing meanwhile.
  void checkCaller(const BodyCheck& check) {
    enter(Stage::handler);
    srv_.workers->post([self = this->shared_from_this(), &check]() mutable {
      try {
        Serving serving(*self);
        auto verdict = std::make_shared<CheckVerdict>(runCheck(check, self->request_, self->srv_.opt));
        asio::post(self->stream_.get_executor(),
                   [self, verdict] { self->guard([&] { self->onChecked(std::move(*verdict)); }); });
      } catch (...) {
        logLine(self->srv_.opt, "http: cannot hand the check back: " + what(std::current_exception()));
      }
    });
  }

  void onChecked(CheckVerdict verdict) {
    if (srv_.closing) return closeNow();
    if (!verdict.key) return writeResponse(std::move(verdict.refusal));
    if (gave_way_) return answerGivenUp();
    auto joined = srv_.table->signIn(this, *verdict.key);
    if (joined.gives_way) joined.gives_way->giveWay(joined.gives_way_drains);
    // Past its caller's share of the connections: refused before its body.
    if (joined.refused) return sendRefusal(503);
    checked_ = true;
    signed_in.store(true);
    hold_.assign(*srv_.caller_budget, std::move(*verdict.key));
    takeBody();
  }

  // The body counts under its share (503 when it does not fit), then comes.
  void takeBody() {
    enter(Stage::body);
    if (int status = holdBody(*parser_, hold_); status != 0) return sendRefusal(status);
    auto expect = request_.header("Expect");
    if (!expect.empty()) {
      if (!equalFold(expect, "100-continue")) return sendRefusal(417);
      if (parser_->version >= 11 && !parser_->is_done()) {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        lowest().expires_after(srv_.opt.write_timeout);
        asio::async_write(stream_, asio::buffer(kContinue),
                          [self = this->shared_from_this()](beast::error_code wec, std::size_t) {
                            self->guard([&] {
                              if (wec) return self->closeNow();
                              if (self->gave_way_) return self->answerGivenUp();
                              self->readBody();
                            });
                          });
        return;
      }
    }
    if (parser_->is_done()) return dispatch();
    readBody();
  }

  // A body whose sender sends nothing for body_timeout is answered 408.
  // The stream's own time limit would close the connection unanswered, so
  // the body's runs on a timer of its own, which stops the read. What the
  // sender sends is its pace (taking), by which it gives way at the
  // connection limit. Looked at half a second after it begins (its pace is
  // then known), then once a second while the body comes.
  void readBody() {
    body_start_ = body_progress_ = last_body_look_ = std::chrono::steady_clock::now();
    body_looked_ = 0;
    body_pace_ = {};
    taking.store(kUnmeasured, std::memory_order_relaxed);
    // A body without a check (a caller without an account: a small one) has
    // what headers have, all told.
    body_most_ = checked_ ? std::chrono::steady_clock::duration::max() : srv_.waitLimit(srv_.opt.header_timeout);
    reading_body_ = true;
    body_late_ = false;
    lowest().expires_never();
    if (!body_timer_) body_timer_.emplace(stream_.get_executor());
    watchBody(kReaderLook / 2);
    readMoreBody();
  }

  // Until when the body may come: body_timeout after its last bytes, within its whole time.
  std::chrono::steady_clock::time_point bodyDeadline() const {
    return std::min(body_progress_ + std::chrono::steady_clock::duration(srv_.opt.body_timeout),
                    body_start_ + std::min(body_most_, std::chrono::steady_clock::time_point::max() - body_start_));
  }

  // Looks at the body `after` from now (or at its deadline, if sooner); a
  // body still read at its deadline is late, and its read is stopped.
  void watchBody(std::chrono::milliseconds after = kReaderLook) {
    body_timer_->expires_at(std::min(bodyDeadline(), std::chrono::steady_clock::now() + after));
    body_timer_->async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->guard([&] {
        if (!self->reading_body_) return;
        const auto now = std::chrono::steady_clock::now();
        const std::size_t got = self->parser_->body.size();
        self->body_pace_.add(got - self->body_looked_, now - self->last_body_look_, now);
        self->body_looked_ = got;
        self->last_body_look_ = now;
        self->taking.store(self->body_pace_.rate(), std::memory_order_relaxed);
        if (now < self->bodyDeadline()) return self->watchBody();
        self->body_late_ = true;
        self->lowest().cancel();
      });
    });
  }

  void readMoreBody() {
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->guard([&] { self->onBody(ec); });
                           });
  }

  void onBody(beast::error_code ec) {
    if (!ec) body_progress_ = std::chrono::steady_clock::now();
    if (gave_way_) {
      endBody();
      return answerGivenUp();
    }
    if (!ec && parser_->is_done()) {
      endBody();
      return dispatch();
    }
    if (body_late_ && (!ec || ec == asio::error::operation_aborted)) {
      // Bytes that came just as the time ran out give it more.
      if (ec || std::chrono::steady_clock::now() >= bodyDeadline()) {
        endBody();
        return sendRefusal(408);
      }
      body_late_ = false;
      watchBody();
    }
    if (ec) {
      endBody();
      if (int status = bodyFailureStatus(ec, *parser_); status != 0) return sendRefusal(status);
      return closeNow();
    }
    readMoreBody();
  }

  void endBody() {
    reading_body_ = false;
    taking.store(kUnmeasured, std::memory_order_relaxed);
    if (body_timer_) body_timer_->cancel();
  }

  void dispatch() {
    enter(Stage::handler);
    lowest().expires_never();
    request_.body() = std::move(parser_->body);
    bool keep_alive = parser_->keep_alive();
    // What cannot block is answered here, without a trip through the worker pool.
    if (srv_.opt.non_blocking && srv_.opt.non_blocking(request_)) {
      // A handler may change the path on its way (a prefix taken off); a
      // request moved to a handler thread starts again with the path it came with.
      std::string path = request_.path(), raw_path = request_.rawPath();
      std::shared_ptr<detail_websocket::PendingUpgrade> upgrade;
      bool moved = false;
      Pieces pieces;
      auto res = respond(srv_.handler, srv_.opt, request_, keep_alive && !srv_.closing, &upgrade, &moved, &pieces);
      if (upgrade) return handOver(request_, std::move(upgrade));
      // A file kept in memory goes from there, made on this thread.
      if (pieces.rest) {
        enter(Stage::answer);
        return startPieces(std::move(pieces));
      }
      if (!moved) return writeResponse(std::move(res));
      request_.setPath(std::move(path), std::move(raw_path));
      request_.setPathValues({});
    }
    auto job = [self = this->shared_from_this(), r = std::move(request_), keep_alive]() mutable {
      try {
        std::shared_ptr<detail_websocket::PendingUpgrade> upgrade;
        Pieces pieces;
        std::shared_ptr<BeastResponse> res;
        {
          Serving serving(*self);
          res = std::make_shared<BeastResponse>(respond(self->srv_.handler, self->srv_.opt, r,
                                                        keep_alive && !self->srv_.closing, &upgrade, nullptr, &pieces));
        }
        // Its caller held its share of the connections: whatever the handler
        // made, the answer is 503.
        if (self->past_share.load()) {
          pieces.rest.reset();
          upgrade.reset();
          res = std::make_shared<BeastResponse>(refusal(503));
        }
        if (pieces.rest) {
          asio::post(self->stream_.get_executor(), [self, pieces = std::move(pieces)]() mutable {
            self->guard([&] {
              // Given up before its first piece went: an answer that was only read is not sent.
              if (self->gave_way_) {
                pieces.rest.reset();
                return self->answerGivenUp();
              }
              self->enter(Stage::answer);
              self->startPieces(std::move(pieces));
            });
          });
          return;
        }
        if (upgrade) {
          asio::post(self->stream_.get_executor(), [self, r = std::move(r), upgrade]() mutable {
            self->guard([&] { self->handOver(r, std::move(upgrade)); });
          });
          return;
        }
        asio::post(self->stream_.get_executor(),
                   [self, res] { self->guard([&] { self->writeResponse(std::move(*res)); }); });
      } catch (...) {
        logLine(self->srv_.opt, "http: cannot hand the answer back: " + what(std::current_exception()));
      }
    };
    srv_.workers->post(std::move(job));
  }

  // The handler asked for a websocket: the connection leaves the HTTP server.
  void handOver(const Request& r, std::shared_ptr<detail_websocket::PendingUpgrade> upgrade) {
    finishRequest();
    writing_ = true;
    handed_over_ = true;
    detail_websocket::startWebSocket(std::move(stream_), r, std::move(upgrade));
  }

  void writeResponse(BeastResponse res) {
    dropBody();
    enter(Stage::answer);
    writing_ = true;
    res_ = std::move(res);
    // A connection that gave its place up closes after this answer (its
    // handler may end before the news of it reaches the loop).
    if (gave_way_ || last_request_ || givenUp()) res_.keep_alive(false);
    // Its reader's pace bounds its time (watchReader).
    lowest().expires_never();
    watchReader();
    bhttp::async_write(stream_, res_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->guard([&] {
        self->finishRequest();
        const bool keep_alive = self->res_.keep_alive();
        // An idle connection keeps no answer (a string moved onto keeps its room).
        std::string().swap(self->res_.body());
        if (ec) return self->closeNow();
        if (!keep_alive || self->srv_.closing) return self->closeGracefully();
        self->readHeader();
      });
    });
  }

  void sendRefusal(int status) { writeResponse(refusal(status)); }

  // The request's body is done with (answered, or refused): its memory and
  // its share of the budget go.
  void dropBody() {
    if (parser_) std::string().swap(parser_->body);
    std::string().swap(request_.body());
    hold_.release();
  }

  // ---- answers made piece by piece (on the connection's loop, but for the
  // making of each piece, which runs on the handler pool)

  // The bytes of a piece as they go out: its frame around its body, or
  // around views of the bytes its rest keeps in memory.
  struct PieceBytes {
    std::string head;
    std::string body;
    std::vector<std::string_view> views;
    std::string tail;
  };

  // Sends the answer's start, then each further piece once the one before
  // was written; no thread waits for the reader meanwhile.
  void startPieces(Pieces pieces) {
    dropBody();
    writing_ = true;
    rest_ = std::move(pieces.rest);
    rest_chunked_ = pieces.chunked;
    rest_keep_alive_ = pieces.keep_alive;
    rest_sent_ = 0;
    piece_size_ = BodyPieces::kSmallest;
    watchReader();
    const std::uint64_t first_body = pieces.first_body;
    // A rest kept in memory sends its first piece with the start, a large one.
    if (rest_->inMemory()) {
      piece_size_ = BodyPieces::kLargest;
      return makePiece(std::move(pieces.first), first_body);
    }
    writePiece(PieceBytes{std::move(pieces.first), {}, {}, {}}, [self = this->shared_from_this(), first_body](bool ok) {
      self->guard([&] { self->pieceWritten(ok, first_body); });
    });
  }

  // A piece was written (ok) or the client stopped taking the answer.
  void pieceWritten(bool ok, std::uint64_t body_bytes) {
    if (!ok) {
      if (rest_) rest_->cut(rest_sent_);
      rest_.reset();
      return closeNow();
    }
    rest_sent_ += body_bytes;
    // While the client takes what was sent (of what went before this piece,
    // less than a small piece still waits in the connection's send queue)
    // the pieces grow; once it falls behind, they are small again, so that
    // an answer whose reader stalls holds little.
    const std::size_t queued = queuedBytes();
    const bool keeps_up = queued < body_bytes + BodyPieces::kSmallest;
    piece_size_ = keeps_up ? std::min(piece_size_ * 4, BodyPieces::kLargest) : BodyPieces::kSmallest;
    // A piece of bytes kept in memory holds none of its own: it stays large.
    if (rest_->inMemory()) piece_size_ = BodyPieces::kLargest;
    // A reader far behind gets no further piece until it has taken most of
    // what waits for it: an answer is not made ahead into the connection's
    // buffers, which would take every reader that stops a few megabytes.
    if (queued >= BodyPieces::kLargest) return waitForReader();
    makePiece();
  }

  // Bytes sent on the connection that its client has not taken yet (all of
  // them when that cannot be told).
  std::size_t queuedBytes() {
    int queued = 0;
    if (::ioctl(lowest().socket().native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) return SIZE_MAX;
    return static_cast<std::size_t>(queued);
  }

  // Whether the connection failed or was reset: what it had queued stays
  // counted, but no client will take it. (A client that only closed its own
  // side may still read.)
  bool readerGone() {
    pollfd p{lowest().socket().native_handle(), POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }

  // Looks again until the client has taken most of what waits for it; one
  // whose connection fails meanwhile is cut, and so is one too slow for its
  // pace (watchReader). A reader a moment behind (one that reads as fast as
  // the pieces are written, a megabyte at a time) is looked at every
  // millisecond for the first few, one that stalls a little later each time.
  void waitForReader(int looks = 0, std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
    if (!pause_timer_) pause_timer_.emplace(stream_.get_executor());
    pause_timer_->expires_after(pause);
    pause_timer_->async_wait([self = this->shared_from_this(), looks, pause](beast::error_code ec) {
      self->guard([&] {
        if (ec || self->srv_.closing) {
          self->rest_.reset();
          return self->closeNow();
        }
        if (self->readerGone() || self->reader_cut_) return self->pieceWritten(false, 0);
        if (self->queuedBytes() < BodyPieces::kLargest / 2) return self->makePiece();
        constexpr int kQuickLooks = 16;
        self->waitForReader(looks + 1,
                            looks < kQuickLooks ? pause : std::min(pause * 2, std::chrono::milliseconds(200)));
      });
    });
  }

  // ---- an answer's reader (on the connection's loop)

  // A reader that takes nothing of what was sent to it for write_timeout is
  // cut; the time the server takes to make a piece counts against nobody.
  // What it takes while bytes wait for it is its pace (taking), by which it
  // gives way at the connection limit. Looked at a quarter of a second into
  // an answer, half a second later (its pace is then known), then once a
  // second while the answer goes out.
  static constexpr std::chrono::milliseconds kReaderLook{1000};
  void watchReader() {
    ++answers_;
    reader_cut_ = false;
    taking.store(kUnmeasured, std::memory_order_relaxed);
    if (reader_watched_) return;
    reader_watched_ = true;
    if (!reader_timer_) reader_timer_.emplace(stream_.get_executor());
    // The first look soon (an answer that ends before it costs no look):
    // what the reader takes is known half a second after it, so that at the
    // connection limit newcomers wait little for readers to be weighed.
    lookAtReaderLater(kReaderLook / 4);
  }

  void lookAtReaderLater(std::chrono::steady_clock::duration after = kReaderLook) {
    reader_timer_->expires_after(after);
    reader_timer_->async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->guard([&] { self->lookAtReader(); });
    });
  }

  void lookAtReader() {
    // No answer on its way: the next one watches again.
    if (stage.load() != Stage::answer || handed_over_ || !lowest().socket().is_open()) {
      reader_watched_ = false;
      taking.store(kUnmeasured, std::memory_order_relaxed);
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    // What the reader took (where the system tells: else its pace is not
    // known, and a reader that takes nothing is seen by what waits for it
    // not shrinking).
    const std::optional<std::uint64_t> taken = bytesAcked(lowest().socket().native_handle());
    const std::size_t queued = queuedBytes();
    const bool behind = queued > 0;
    if (looked_answer_ != answers_) {  // an answer begun since the last look: counted from here
      looked_answer_ = answers_;
      last_taken_ = taken.value_or(0);
      last_queued_ = queued;
      reader_pace_ = {};
      last_look_ = last_progress_ = now;
      return lookAtReaderLater(kReaderLook / 2);
    }
    // Only while bytes wait for the reader: a reader that keeps up with the
    // pieces as they are made has no pace to be weighed by.
    reader_pace_.add(taken.value_or(last_taken_) - last_taken_,
                     behind ? now - last_look_ : std::chrono::steady_clock::duration{}, now);
    last_look_ = now;
    taking.store(taken ? reader_pace_.rate() : kUnmeasured, std::memory_order_relaxed);
    if (taken.value_or(0) != last_taken_ || queued != last_queued_ || !behind) {
      last_taken_ = taken.value_or(0);
      last_queued_ = queued;
      last_progress_ = now;
    }
    if (now - last_progress_ >= srv_.opt.write_timeout) return cutAnswer();
    lookAtReaderLater();
  }

  // The answer's reader is too slow: the answer stops and the connection closes.
  void cutAnswer() {
    reader_watched_ = false;
    reader_cut_ = true;
    // What is on its way fails, and an answer in pieces is cut where it
    // stands (pieceWritten). The connection is reset: what the socket still
    // holds for the reader goes with it, not on at the reader's pace.
    beast::error_code ec;
    lowest().socket().set_option(asio::socket_base::linger(true, 0), ec);
    lowest().close();
  }

  // Makes the next piece on the handler pool (framed there), then sends it
  // from the loop; a piece of bytes kept in memory is made here, views of
  // them, after `lead` (the answer's start, `lead_body` bytes of its body).
  void makePiece(std::string lead = {}, std::uint64_t lead_body = 0) {
    if (srv_.closing) {
      rest_.reset();
      return closeNow();
    }
    if (rest_->inMemory()) {
      std::vector<std::string_view> views;
      BodyPieces::Step step = BodyPieces::Step::Failed;
      try {
        step = rest_->nextViews(views, piece_size_);
      } catch (...) {
        logLine(srv_.opt, "http: panic serving " + request_line_ + ": " + what(std::current_exception()));
      }
      std::uint64_t body_bytes = 0;
      for (const std::string_view view : views) body_bytes += view.size();
      PieceBytes bytes;
      if (step != BodyPieces::Step::Failed) {
        bytes = framed({}, rest_chunked_, step == BodyPieces::Step::Last, body_bytes);
        bytes.head.insert(0, lead);
        bytes.views = std::move(views);
      }
      return sendPiece(step, lead_body + body_bytes, std::move(bytes));
    }
    srv_.workers->post([self = this->shared_from_this()]() mutable {
      std::string piece;
      // A server shutting down makes no more pieces: what they read may be going away.
      const BodyPieces::Step step =
          self->srv_.closing ? BodyPieces::Step::Failed
                             : nextPiece(*self->rest_, piece, self->piece_size_, self->srv_.opt, self->request_line_);
      const std::uint64_t body_bytes = piece.size();
      PieceBytes bytes;
      if (step != BodyPieces::Step::Failed)
        bytes = framed(std::move(piece), self->rest_chunked_, step == BodyPieces::Step::Last);
      asio::post(self->stream_.get_executor(), [self, step, body_bytes, bytes = std::move(bytes)]() mutable {
        self->guard([&] { self->sendPiece(step, body_bytes, std::move(bytes)); });
      });
    });
  }

  void sendPiece(BodyPieces::Step step, std::uint64_t body_bytes, PieceBytes bytes) {
    if (step == BodyPieces::Step::Failed) {
      // The client sees the answer cut short rather than complete.
      logLine(srv_.opt, "http: answer cut short: " + request_line_);
      rest_.reset();
      return closeNow();
    }
    if (step == BodyPieces::Step::More) {
      if (body_bytes == 0 && bytes.head.empty()) return makePiece();
      return writePiece(std::move(bytes), [self = this->shared_from_this(), body_bytes](bool ok) {
        self->guard([&] { self->pieceWritten(ok, body_bytes); });
      });
    }
    // The last piece: the answer is whole once it is written.
    writePiece(std::move(bytes), [self = this->shared_from_this()](bool ok) {
      self->guard([&] {
        if (!ok) return self->pieceWritten(false, 0);
        self->rest_.reset();
        self->finishRequest();
        if (!self->rest_keep_alive_ || self->last_request_ || self->srv_.closing) return self->closeGracefully();
        self->readHeader();
      });
    });
  }

  // A piece's body framed as it goes out: an HTTP/1.1 chunk's size line and
  // end (and the end of the answer after its last piece) around the body,
  // which is not copied; for HTTP/1.0 the body alone. `size`: the body's
  // bytes, where they go as views.
  static PieceBytes framed(std::string body, bool chunked, bool last, std::size_t size = 0) {
    PieceBytes out;
    size += body.size();
    if (chunked && size > 0) {
      out.head = chunkSizeLine(size);
      out.tail = "\r\n";
    }
    if (chunked && last) out.tail += "0\r\n\r\n";
    out.body = std::move(body);
    return out;
  }

  // On the loop: bytes of an answer sent in pieces; `done` gets whether
  // they went out within the write time limit. The bytes go to the socket
  // as far as it takes them at each try, not 64 KB at a time.
  void writePiece(PieceBytes bytes, std::function<void(bool)> done) {
    writing_ = true;
    auto held = std::make_shared<PieceBytes>(std::move(bytes));
    std::vector<asio::const_buffer> parts{asio::buffer(held->head), asio::buffer(held->body)};
    for (const std::string_view view : held->views) parts.push_back(asio::buffer(view.data(), view.size()));
    parts.push_back(asio::buffer(held->tail));
    const std::size_t size = asio::buffer_size(parts);
    if (size == 0) return done(true);
    // Its reader's pace bounds its time (watchReader).
    lowest().expires_never();
    auto written = [self = this->shared_from_this(), held, done = std::move(done)](beast::error_code ec, std::size_t) {
      if (ec) {
        // The client is gone or too slow: the rest is dropped.
        self->lowest().close();
      }
      done(!ec);
    };
    auto whole = [size](const beast::error_code& ec, std::size_t sent) -> std::size_t { return ec ? 0 : size - sent; };
    asio::async_write(stream_, std::move(parts), whole, std::move(written));
  }

  void finishRequest() {
    hold_.release();
    if (counted_) {
      counted_ = false;
      srv_.requestDone();
    }
  }

  void closeGracefully() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      lowest().expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->closeNow(); });
    } else {
      beast::error_code ec;
      lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
      if (parser_ && !parser_->is_done() && !srv_.closing) return linger();
      lowest().close();
    }
  }

  // After an answer to a request that was not read whole (a refusal before
  // or during its body): what the client still sends is read and dropped for
  // a moment, kLinger at most, before the connection closes. A client that
  // sends its body without waiting for an answer so reads the refusal,
  // rather than a reset that would lose it. Nothing of it is kept.
  static constexpr std::chrono::seconds kLinger{2};
  void linger() {
    dropping_ = true;
    enter(Stage::closing);
    lowest().expires_after(kLinger);
    dropIncoming();
  }
  void dropIncoming() {
    buffer_.consume(buffer_.size());
    lowest().async_read_some(buffer_.prepare(16 << 10),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               self->guard([&] {
                                 if (ec || self->srv_.closing) return self->closeNow();
                                 self->dropIncoming();
                               });
                             });
  }

  void closeNow() {
    enter(Stage::closing);
    if (body_timer_) body_timer_->cancel();
    if (reader_timer_) reader_timer_->cancel();
    finishRequest();
    if (!handed_over_) lowest().close();
  }

  Server::Impl& srv_;
  Stream stream_;
  std::string remote_;
  const std::string address_;  // the connection's address as the shares count it
  const bool from_proxy_;      // the connection comes from a trusted proxy
  BodyHold hold_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Request request_;
  std::string request_line_;
  std::chrono::steady_clock::time_point body_start_, body_progress_, last_body_look_;
  std::size_t body_looked_ = 0;  // the body's bytes at the last look
  RecentPace body_pace_;
  std::optional<asio::steady_timer> body_timer_;
  bool reading_body_ = false;
  bool body_late_ = false;  // the body's time ran out while it was read
  BeastResponse res_;
  bool first_ = true;
  bool begun_ = false;         // a request began on the connection
  bool gave_way_ = false;      // the connection gave its place up
  bool last_request_ = false;  // it gave its place up as this request came: it closes after it
  bool checked_ = false;       // a body check admitted the request's caller
  bool dropping_ = false;      // the connection reads and drops what comes before it closes
  bool header_held_ = false;
  BodyHold header_hold_;                             // the room of the request's long headers
  std::chrono::steady_clock::duration body_most_{};  // the most time the request's body has
  bool waiting_header_ = false;
  bool counted_ = false;
  bool writing_ = false;  // something of the current answer may be on the wire
  // The rest of an answer made piece by piece: touched on the loop, and by
  // the making of a piece while no write is on its way.
  std::unique_ptr<BodyPieces> rest_;
  bool rest_chunked_ = true;
  bool rest_keep_alive_ = false;
  std::uint64_t rest_sent_ = 0;                     // body bytes the client took
  std::size_t piece_size_ = BodyPieces::kSmallest;  // what the next piece aims at
  std::optional<asio::steady_timer> pause_timer_;   // while a reader far behind catches up
  // The answer's reader (watchReader).
  std::optional<asio::steady_timer> reader_timer_;
  bool reader_watched_ = false;  // a look at the reader is due
  bool reader_cut_ = false;      // the reader took nothing for too long
  std::uint64_t answers_ = 0, looked_answer_ = 0;
  std::chrono::steady_clock::time_point last_look_, last_progress_;
  std::uint64_t last_taken_ = 0;  // bytes the client acknowledged
  std::size_t last_queued_ = 0;   // bytes waiting for it at the last look
  RecentPace reader_pace_;
  bool client_watched_ = false;           // a handler waits, and its client is watched
  std::atomic<bool> handed_over_{false};  // the stream went to the websocket layer
};

std::shared_ptr<SessionBase> makeSession(Server::Impl& srv, tcp::socket sock, std::string remote, std::string address) {
  if (srv.ssl)
    return std::make_shared<Session<TlsStream>>(srv, TlsStream(std::move(sock), *srv.ssl), std::move(remote),
                                                std::move(address));
  return std::make_shared<Session<PlainStream>>(srv, PlainStream(std::move(sock)), std::move(remote),
                                                std::move(address));
}

}  // namespace vd::http::detail_server
