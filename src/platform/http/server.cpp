// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include "platform/http/server.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "platform/http/websocket_beast.hpp"

namespace vd::http {

namespace detail_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using BeastResponse = bhttp::response<bhttp::string_body>;

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Closes the connection when it waits for a next request (server shutdown).
  virtual void closeIfIdle() = 0;
};

void logLine(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string endpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// Line breaks inside a header name or value would start a new header line;
// they are sent as blanks.
std::string headerSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Turns what a handler wrote into the message on the wire.
BeastResponse toBeast(ResponseWriter& w, bool head, unsigned version, bool keep_alive) {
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

}  // namespace detail_server

struct Server::Impl {
  // Declared first so that they outlive the sessions destroyed with the I/O context.
  std::mutex mu;
  std::condition_variable cv;
  int in_flight = 0;
  std::unordered_map<detail_server::SessionBase*, std::weak_ptr<detail_server::SessionBase>> sessions;

  Handler handler;
  ServerOptions opt;
  std::atomic<bool> closing{false};

  std::optional<boost::asio::ssl::context> ssl;
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::unique_ptr<boost::asio::thread_pool> workers;

  void requestBegin() {
    std::lock_guard lk(mu);
    ++in_flight;
  }
  void requestDone() {
    {
      std::lock_guard lk(mu);
      --in_flight;
    }
    cv.notify_all();
  }
  void addSession(detail_server::SessionBase* key, std::weak_ptr<detail_server::SessionBase> s) {
    std::lock_guard lk(mu);
    sessions.emplace(key, std::move(s));
  }
  void removeSession(detail_server::SessionBase* key) {
    std::lock_guard lk(mu);
    sessions.erase(key);
  }

  void doAccept();
};

namespace detail_server {

template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Server::Impl& srv, Stream stream, std::string remote)
      : srv_(srv), stream_(std::move(stream)), remote_(std::move(remote)) {}

  ~Session() override {
    finishRequest();
    srv_.removeSession(this);
  }

  void start() {
    srv_.addSession(this, this->shared_from_this());
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      lowest().expires_after(srv_.opt.header_timeout);
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->closeNow();
        self->readHeader();
      });
    } else {
      readHeader();
    }
  }

  void closeIfIdle() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->waiting_header_) self->closeNow();
    });
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void readHeader() {
    if (srv_.closing) return closeNow();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(srv_.opt.header_limit));
    parser_->body_limit(srv_.opt.body_limit);
    waiting_header_ = true;
    lowest().expires_after(first_ ? srv_.opt.header_timeout : srv_.opt.idle_timeout);
    first_ = false;
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    waiting_header_ = false;
    if (ec == bhttp::error::header_limit) return sendError(431, "431 Request Header Fields Too Large");
    // The parser checks a declared Content-Length against the body limit with the headers.
    if (ec == bhttp::error::body_limit) return sendError(413, "413 Request Entity Too Large");
    if (ec) {
      bool quiet = ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
                   ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
                   ec == asio::ssl::error::stream_truncated || buffer_.size() == 0;
      if (quiet) return closeNow();
      return sendError(400, "400 Bad Request");
    }
    counted_ = true;
    srv_.requestBegin();
    auto& req = parser_->get();
    if (auto cl = parser_->content_length(); cl && *cl > srv_.opt.body_limit)
      return sendError(413, "413 Request Entity Too Large");
    auto expect = req[bhttp::field::expect];
    if (!expect.empty()) {
      if (!beast::iequals(expect, "100-continue")) return sendError(417, "417 Expectation Failed");
      if (req.version() >= 11 && !parser_->is_done()) {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        lowest().expires_after(srv_.opt.write_timeout);
        asio::async_write(stream_, asio::buffer(kContinue),
                          [self = this->shared_from_this()](beast::error_code wec, std::size_t) {
                            if (wec) return self->closeNow();
                            self->readBody();
                          });
        return;
      }
    }
    if (parser_->is_done()) return dispatch();
    readBody();
  }

  void readBody() {
    lowest().expires_after(srv_.opt.body_timeout);
    bhttp::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == bhttp::error::body_limit) return self->sendError(413, "413 Request Entity Too Large");
      if (ec) return self->closeNow();
      self->dispatch();
    });
  }

  void dispatch() {
    lowest().expires_never();
    auto msg = parser_->release();
    auto target = msg.target();
    auto made = Request::make(std::string(msg.method_string()), std::string_view(target.data(), target.size()));
    if (!made) return sendError(400, "400 Bad Request");
    Request r = std::move(*made);
    r.setVersion(static_cast<int>(msg.version()));
    r.setRemoteAddr(remote_);
    r.setTls(std::is_same_v<Stream, TlsStream>);
    for (const auto& f : msg) {
      auto n = f.name_string();
      auto v = f.value();
      r.headers().add(std::string_view(n.data(), n.size()), std::string_view(v.data(), v.size()));
    }
    r.body() = std::move(msg.body());
    bool keep_alive = msg.keep_alive();
    unsigned version = msg.version();
    asio::post(*srv_.workers, [self = this->shared_from_this(), r = std::move(r), keep_alive, version]() mutable {
      ResponseWriter w;
      try {
        self->srv_.handler(w, r);
      } catch (const std::exception& e) {
        logLine("http: panic serving " + self->remote_ + ": " + e.what());
        w.reset();
        error(w, "Internal Server Error", 500);
      } catch (...) {
        logLine("http: panic serving " + self->remote_ + ": unknown exception");
        w.reset();
        error(w, "Internal Server Error", 500);
      }
      // A handler that accepted a websocket handshake hands the connection over.
      if (auto upgrade = detail_websocket::takePendingUpgrade(); upgrade && !w.wroteHeader()) {
        asio::post(self->stream_.get_executor(), [self, r = std::move(r), upgrade]() mutable {
          self->finishRequest();
          detail_websocket::startWebSocket(std::move(self->stream_), r, std::move(upgrade));
        });
        return;
      }
      auto res = std::make_shared<BeastResponse>(
          toBeast(w, r.method() == "HEAD", version, keep_alive && !self->srv_.closing));
      asio::post(self->stream_.get_executor(), [self, res] { self->writeResponse(std::move(*res)); });
    });
  }

  void writeResponse(BeastResponse res) {
    res_ = std::move(res);
    lowest().expires_after(srv_.opt.write_timeout);
    bhttp::async_write(stream_, res_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->finishRequest();
      if (ec) return self->closeNow();
      if (!self->res_.keep_alive() || self->srv_.closing) return self->closeGracefully();
      self->readHeader();
    });
  }

  // A short answer without a handler, then the connection closes.
  void sendError(int status, std::string_view text) {
    BeastResponse res;
    res.version(11);
    res.result(static_cast<unsigned>(status));
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.set(bhttp::field::date, httpDate(static_cast<std::int64_t>(std::time(nullptr))));
    res.body() = std::string(text);
    res.prepare_payload();
    res.keep_alive(false);
    writeResponse(std::move(res));
  }

  void finishRequest() {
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
      lowest().close();
    }
  }

  void closeNow() {
    finishRequest();
    lowest().close();
  }

  Server::Impl& srv_;
  Stream stream_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  BeastResponse res_;
  bool first_ = true;
  bool waiting_header_ = false;
  bool counted_ = false;
};

}  // namespace detail_server

void Server::Impl::doAccept() {
  acceptor->async_accept(boost::asio::make_strand(io), [this](boost::beast::error_code ec,
                                                              boost::asio::ip::tcp::socket sock) {
    if (ec) {
      if (closing || ec == boost::asio::error::operation_aborted || !acceptor->is_open()) return;
      doAccept();
      return;
    }
    boost::beast::error_code pec;
    auto ep = sock.remote_endpoint(pec);
    std::string remote = pec ? std::string("unknown") : detail_server::endpointText(ep);
    if (ssl) {
      auto s = std::make_shared<detail_server::Session<detail_server::TlsStream>>(
          *this, detail_server::TlsStream(std::move(sock), *ssl), std::move(remote));
      s->start();
    } else {
      auto s = std::make_shared<detail_server::Session<detail_server::PlainStream>>(
          *this, detail_server::PlainStream(std::move(sock)), std::move(remote));
      s->start();
    }
    doAccept();
  });
}

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  if (options.io_threads == 0) options.io_threads = 1;
  if (options.worker_threads == 0) options.worker_threads = 1;
  impl_->opt = options;
  impl_->workers = std::make_unique<boost::asio::thread_pool>(options.worker_threads);
}

Server::~Server() {
  impl_->closing = true;
  impl_->work.reset();
  impl_->io.stop();
  impl_->workers->join();
}

namespace detail_server {

// System error texts as lower-case phrases ("address already in use").
std::string errorText(const boost::system::error_code& ec) {
  std::string m = ec.message();
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && (m.size() < 2 || !(m[1] >= 'A' && m[1] <= 'Z')))
    m[0] = static_cast<char>(m[0] + 32);
  return m;
}

}  // namespace detail_server

std::expected<void, std::string> Server::listen(std::string_view address, std::optional<TlsFiles> tls) {
  namespace asio = boost::asio;
  using detail_server::errorText;
  using tcp = asio::ip::tcp;
  std::string fail_prefix = "listen tcp " + std::string(address) + ": ";
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(fail_prefix + "missing port in address");
  std::string host(address.substr(0, colon));
  std::string port_text(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port_text.empty()) port_text = "0";

  boost::system::error_code ec;
  std::vector<tcp::endpoint> candidates;
  if (host.empty()) {
    unsigned long port = 0;
    try {
      port = std::stoul(port_text);
    } catch (const std::exception&) {
      return std::unexpected(fail_prefix + "invalid port");
    }
    if (port > 65535) return std::unexpected(fail_prefix + "invalid port");
    candidates.emplace_back(tcp::v6(), static_cast<unsigned short>(port));
    candidates.emplace_back(tcp::v4(), static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(impl_->io);
    auto results = resolver.resolve(host, port_text, tcp::resolver::passive, ec);
    if (ec) return std::unexpected(fail_prefix + errorText(ec));
    for (const auto& e : results) candidates.push_back(e.endpoint());
  }

  if (tls) {
    impl_->ssl.emplace(asio::ssl::context::tls_server);
    impl_->ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                                asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                                asio::ssl::context::no_tlsv1_1,
                            ec);
    impl_->ssl->use_certificate_chain_file(tls->cert_file, ec);
    if (ec) return std::unexpected("open " + tls->cert_file + ": " + errorText(ec));
    impl_->ssl->use_private_key_file(tls->key_file, asio::ssl::context::pem, ec);
    if (ec) return std::unexpected("open " + tls->key_file + ": " + errorText(ec));
  }

  std::string last_error = "no address";
  for (const auto& ep : candidates) {
    tcp::acceptor acc(impl_->io);
    acc.open(ep.protocol(), ec);
    if (ec) {
      last_error = errorText(ec);
      continue;
    }
    if (ep.address().is_v6() && ep.address().is_unspecified()) acc.set_option(asio::ip::v6_only(false), ec);
    acc.set_option(asio::socket_base::reuse_address(true), ec);
    acc.bind(ep, ec);
    if (ec) {
      last_error = "bind: " + errorText(ec);
      continue;
    }
    acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last_error = errorText(ec);
      continue;
    }
    impl_->acceptor.emplace(std::move(acc));
    // Keeps the I/O threads running until shutdown, even with no work queued.
    impl_->work.emplace(impl_->io.get_executor());
    return {};
  }
  impl_->ssl.reset();
  return std::unexpected(fail_prefix + last_error);
}

std::uint16_t Server::port() const {
  if (!impl_->acceptor) return 0;
  boost::system::error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::start() {
  if (!impl_->acceptor || impl_->closing) return;
  boost::asio::post(impl_->io, [impl = impl_.get()] { impl->doAccept(); });
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < impl_->opt.io_threads; ++i) threads.emplace_back([impl = impl_.get()] { impl->io.run(); });
  impl_->io.run();
  for (auto& t : threads) t.join();
}

std::expected<void, std::string> Server::shutdown(std::chrono::milliseconds deadline) {
  impl_->closing = true;
  boost::asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
  });
  std::vector<std::shared_ptr<detail_server::SessionBase>> live;
  {
    std::lock_guard lk(impl_->mu);
    for (auto& [key, weak] : impl_->sessions)
      if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->closeIfIdle();
  live.clear();
  int remaining = 0;
  {
    std::unique_lock lk(impl_->mu);
    impl_->cv.wait_for(lk, deadline, [&] { return impl_->in_flight == 0; });
    remaining = impl_->in_flight;
  }
  impl_->work.reset();
  impl_->io.stop();
  if (remaining > 0)
    return std::unexpected("shutdown deadline exceeded with " + std::to_string(remaining) +
                           (remaining == 1 ? " request" : " requests") + " still in flight");
  return {};
}

}  // namespace vd::http
