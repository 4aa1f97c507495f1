// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include "platform/http/websocket.hpp"

#include <memory>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/http/headers.hpp"
#include "platform/http/websocket_beast.hpp"

namespace vd::http {

namespace detail_websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace bws = boost::beast::websocket;

// What an accepted handler leaves behind for the server: it is shared so that the handshake's
// completion can still reach the options and the callback after the handler is gone.
struct PendingUpgrade {
  UpgradeOptions options;
  WebSocketHandler on_open;
};

// Links upgradeWebSocket() to takePendingUpgrade() without an argument between them, which works
// only when both run on the same thread.
thread_local std::shared_ptr<PendingUpgrade> t_pending;

// Whether a comma-separated header list holds the token (letter case ignored).
bool hasToken(const Request& r, std::string_view name, std::string_view token) {
  for (auto value : r.headers().values(name)) {
    std::size_t pos = 0;
    // With "keep-alive, Upgrade" the first item ends at the comma at 10; the search goes on from
    // 11, and " Upgrade" is trimmed and matches "upgrade". A trailing comma leaves `pos` equal to
    // the size, where substr still gives a valid, empty item.
    while (pos <= value.size()) {
      auto comma = value.find(',', pos);
      std::string_view item = value.substr(pos, comma == std::string_view::npos ? value.npos : comma - pos);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (equalFold(item, token)) return true;
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
  }
  return false;
}

// A key is the base64 form of 16 bytes: 22 characters and "==".
bool validKey(std::string_view key) {
  // 16 bytes are 128 bits, which at 6 bits a character take 22 characters; padding makes 24. The
  // size is tested first because substr(22) throws on a shorter key.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (char c : key.substr(0, 22)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

std::string errorText(const beast::error_code& ec) { return ec.message(); }

// Longest handshake header value passed on.
constexpr std::size_t kMaxHandshakeField = 8192;

// Drives one connection over a plain or TLS stream, chosen by `NextLayer`. The public operations
// post their work to the stream's executor instead of touching the state directly, so a caller on
// another thread does not meet a callback halfway. Handlers of reads, writes and callAt timers
// hold a shared pointer to the object; those of pongs and deadlines hold a weak one.
template <class NextLayer>
class BeastWebSocket final : public WebSocket, public std::enable_shared_from_this<BeastWebSocket<NextLayer>> {
 public:
  // The timers take their executor from `ws_`, so `ws_` must stay declared before them.
  explicit BeastWebSocket(NextLayer next)
      : ws_(std::move(next)), read_timer_(ws_.get_executor()), write_timer_(ws_.get_executor()) {}

  bws::stream<NextLayer>& ws() { return ws_; }

  // Needs an object already owned by a shared_ptr, so it cannot move into the constructor. The
  // weak pointer avoids a cycle, as the stream that stores the callback is itself a member. Beast
  // calls it from within a read, so pongs are noticed only while an asyncRead is under way.
  void installControlCallback() {
    std::weak_ptr<BeastWebSocket> weak = this->shared_from_this();
    ws_.control_callback([weak](bws::frame_type kind, beast::string_view) {
      if (kind != bws::frame_type::pong) return;
      if (auto self = weak.lock())
        if (self->on_pong_) self->run(self->on_pong_);
    });
  }

  // Runs a callback of the user; one that throws ends the connection.
  template <class F>
  void run(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      report(std::string("websocket: ") + e.what());
      closeNow();
    } catch (...) {
      report("websocket: unknown exception");
      closeNow();
    }
  }

  void setErrorReport(std::function<void(const std::string&)> on_error) { on_error_ = std::move(on_error); }

  // All reads share `read_buffer_`, and a second read begun before the first ends would clear it
  // under the first.
  void asyncRead(ReadDone done) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), done = std::move(done)]() mutable {
      self->read_buffer_.clear();
      self->ws_.async_read(self->read_buffer_, [self, done = std::move(done)](beast::error_code ec, std::size_t) {
        if (ec) {
          ReadError e = self->readError(ec);
          self->run([&] { done(std::unexpected(std::move(e))); });
          return;
        }
        Message m;
        m.kind = self->ws_.got_text() ? MessageKind::Text : MessageKind::Binary;
        // Copied out before the callback runs, since the callback may start the next read, which
        // uses the same buffer.
        m.data = beast::buffers_to_string(self->read_buffer_.data());
        self->read_buffer_.clear();
        self->run([&] { done(std::move(m)); });
      });
    });
  }

  void asyncWriteText(std::string text, WriteDone done) override {
    // asio::buffer only points at the text, so the completion handler holds a share of the string
    // until the write ends.
    auto data = std::make_shared<std::string>(std::move(text));
    startWrite(std::move(done), [data](BeastWebSocket& s, auto finish) {
      s.ws_.text(true);
      s.ws_.async_write(asio::buffer(*data), [data, finish](beast::error_code ec, std::size_t) mutable { finish(ec); });
    });
  }

  // Completes when the ping is written, not when it is answered; the answer goes to the pong
  // handler.
  void asyncPing(WriteDone done) override {
    startWrite(std::move(done), [](BeastWebSocket& s, auto finish) {
      s.ws_.async_ping({}, [finish](beast::error_code ec) mutable { finish(ec); });
    });
  }

  void asyncWriteClose(WriteDone done) override {
    startWrite(std::move(done), [](BeastWebSocket& s, auto finish) {
      s.ws_.async_close(bws::close_reason(), [finish](beast::error_code ec) mutable { finish(ec); });
    });
  }

  void post(std::function<void()> step) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), step = std::move(step)] { self->run(step); });
  }

  // The waiting handler holds the object, so a pending step keeps the connection object alive
  // until it fires or closeNow() cancels it.
  void callAt(TimePoint at, std::function<void()> step) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), at, step = std::move(step)]() mutable {
      // A timer added after closeNow() would miss its cancelling and hold the object until `at`.
      if (self->closed_) return;
      auto timer = std::make_shared<asio::steady_timer>(self->ws_.get_executor());
      timer->expires_at(at);
      self->timers_.push_back(timer);
      timer->async_wait([self, timer, step = std::move(step)](beast::error_code ec) {
        std::erase(self->timers_, timer);
        // `closed_` is tested as well as `ec`: a timer that expired just before the close can
        // still deliver success afterwards.
        if (ec || self->closed_) return;
        self->run(step);
      });
    });
  }

  void setReadLimit(std::size_t bytes) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), bytes] { self->ws_.read_message_max(bytes); });
  }

  void setReadDeadline(TimePoint at) override { arm(read_timer_, at); }
  void setWriteDeadline(TimePoint at) override { arm(write_timer_, at); }

  void setPongHandler(std::function<void()> on_pong) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), on_pong = std::move(on_pong)]() mutable {
      self->on_pong_ = std::move(on_pong);
    });
  }

  void close() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->closeNow(); });
  }

 private:
  // Turns the failure into the code the user sees. A close frame with code 1000 and reason "bye"
  // gives "websocket: close 1000 bye"; one without a code gives 1005. A connection lost without a
  // close frame gives 1006, unless our own deadline cut it, in which case the code stays 0.
  ReadError readError(const beast::error_code& ec) {
    ReadError e;
    e.message = errorText(ec);
    if (ec == bws::error::closed) {
      e.close_code = static_cast<int>(ws_.reason().code);
      if (e.close_code == 0) e.close_code = 1005;
      e.message = "websocket: close " + std::to_string(e.close_code);
      if (!ws_.reason().reason.empty())
        e.message += " " + std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
    } else if (!timed_out_ && (ec == asio::error::eof || ec == asio::error::connection_reset ||
                               ec == beast::http::error::end_of_stream || ec == asio::ssl::error::stream_truncated)) {
      e.close_code = 1006;
      e.message = "websocket: close 1006 (abnormal closure): unexpected EOF";
    }
    return e;
  }

  // Shared path of text, ping and close writes: `start` begins the operation on the executor and
  // must call the `finish` it is given once, with the result. `finish` holds the object for as
  // long as the write lasts.
  template <class Start>
  void startWrite(WriteDone done, Start start) {
    asio::post(ws_.get_executor(),
               [self = this->shared_from_this(), done = std::move(done), start = std::move(start)]() mutable {
                 start(*self, [self, done = std::move(done)](beast::error_code ec) {
                   // The write deadline guards this write only: an idle connection
                   // waiting for its next message is not ended by it.
                   self->write_timer_.cancel();
                   self->run([&] {
                     if (ec) {
                       done(std::unexpected(errorText(ec)));
                     } else {
                       done({});
                     }
                   });
                 });
               });
  }

  // Setting a new expiry cancels the wait before it, whose handler then gets an error and returns,
  // so only the latest deadline counts. The weak pointer keeps a distant deadline from holding an
  // otherwise finished connection.
  void arm(asio::steady_timer& timer, TimePoint at) {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), &timer, at] {
      timer.expires_at(at);
      timer.async_wait([weak = std::weak_ptr<BeastWebSocket>(self)](beast::error_code ec) {
        if (ec) return;  // re-armed or cancelled
        if (auto s = weak.lock()) {
          // Set before the close, so that the read it fails is not reported as a loss with code
          // 1006.
          s->timed_out_ = true;
          s->closeNow();
        }
      });
    });
  }

  // Swallows what the user's function throws: run() calls this inside its catch blocks, and an
  // exception from here would skip the closeNow() that follows.
  void report(const std::string& text) {
    if (on_error_) {
      try {
        on_error_(text);
      } catch (...) {
      }
    }
  }

  // Closing the socket makes a read or write under way complete with an error, which is how its
  // callback learns of the end. The calls take an error code, so closing twice does not throw.
  // Cancelled timers run their handlers later, not inside this loop, so `timers_` is not changed
  // while it is walked.
  void closeNow() {
    closed_ = true;
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket.close(ec);
    read_timer_.cancel();
    write_timer_.cancel();
    for (auto& t : timers_) t->cancel();
  }

  // Touched on the connection's strand only.
  bws::stream<NextLayer> ws_;
  // Holds the message being read, for one read at a time.
  beast::flat_buffer read_buffer_;
  asio::steady_timer read_timer_;
  asio::steady_timer write_timer_;
  // The callAt timers still waiting, kept so that closeNow() can cancel them.
  std::vector<std::shared_ptr<asio::steady_timer>> timers_;
  std::function<void()> on_pong_;
  // Empty until the handshake succeeds; start() reports earlier failures through the options.
  std::function<void(const std::string&)> on_error_;
  bool timed_out_ = false;
  // Never reset; it keeps callAt steps from running after the close.
  bool closed_ = false;
};

// Completes the handshake and hands the open connection over. The accept handler owns `sock`
// meanwhile, so nothing else needs to hold it.
template <class NextLayer>
void start(NextLayer next, const Request& r, std::shared_ptr<PendingUpgrade> up) {
  auto sock = std::make_shared<BeastWebSocket<NextLayer>>(std::move(next));
  sock->installControlCallback();
  auto& ws = sock->ws();
  // The handshake may take 30 seconds; there is no idle limit and there are no automatic pings.
  ws.set_option(bws::stream_base::timeout{std::chrono::seconds(30), bws::stream_base::none(), false});
  // Beast rejects a write buffer of fewer than 8 bytes by throwing.
  ws.write_buffer_bytes(std::max<std::size_t>(up->options.write_buffer_size, 8));
  // Each message goes out as one frame, whatever the buffer size.
  ws.auto_fragment(false);

  // The handshake needs these headers only; a value too long for them is left
  // out, and the handshake then fails as it would without it.
  bhttp::request<bhttp::empty_body> req;
  req.method_string(r.method());
  req.target(r.target().size() <= kMaxHandshakeField ? r.target() : "/");
  req.version(static_cast<unsigned>(r.version()));
  for (const auto& [name, value] : r.headers()) {
    // "Sec-WebSocket-" has 14 characters, so a name must be longer than the bare prefix to match.
    bool needed = equalFold(name, "Host") || equalFold(name, "Connection") || equalFold(name, "Upgrade") ||
                  equalFold(name, "Origin") || (name.size() > 14 && equalFold(name.substr(0, 14), "Sec-WebSocket-"));
    if (needed && value.size() <= kMaxHandshakeField) req.insert(name, value);
  }

  // Held by the completion handler so that the request lives as long as the accept.
  auto shared_req = std::make_shared<bhttp::request<bhttp::empty_body>>(std::move(req));
  ws.async_accept(*shared_req, [sock, up, shared_req](beast::error_code ec) {
    if (ec) {
      if (up->options.on_error) up->options.on_error(errorText(ec));
      sock->close();
      return;
    }
    // After the handshake the connection has no deadlines until the user sets them.
    sock->ws().set_option(bws::stream_base::timeout{bws::stream_base::none(), bws::stream_base::none(), false});
    sock->setErrorReport(up->options.on_error);
    // Once this handler returns, only the user's pointer and operations under way keep the
    // connection. An exception from `on_open` is reported and closes it.
    sock->run([&] { up->on_open(sock); });
  });
}

void startWebSocket(beast::tcp_stream stream, const Request& r, std::shared_ptr<PendingUpgrade> upgrade) {
  // The stream's own timeout must be off, as the websocket layer has its own and a deadline left
  // from the HTTP exchange could end the connection.
  stream.expires_never();
  start(std::move(stream), r, std::move(upgrade));
}

void startWebSocket(beast::ssl_stream<beast::tcp_stream> stream, const Request& r,
                    std::shared_ptr<PendingUpgrade> upgrade) {
  // The timeout belongs to the TCP stream beneath TLS, so it is switched off there.
  beast::get_lowest_layer(stream).expires_never();
  start(std::move(stream), r, std::move(upgrade));
}

// Empties the slot, so that the next handler on this thread does not inherit the upgrade.
std::shared_ptr<PendingUpgrade> takePendingUpgrade() { return std::exchange(t_pending, nullptr); }

}  // namespace detail_websocket

bool sameOrigin(const Request& r) {
  std::string_view origin = r.header("Origin");
  if (!r.headers().has("Origin")) return true;
  auto scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view host = origin.substr(scheme + 3);
  auto end = host.find_first_of("/?#");
  if (end != std::string_view::npos) host = host.substr(0, end);
  if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  return equalFold(host, r.host());
}

std::expected<void, std::string> upgradeWebSocket(ResponseWriter& w, const Request& r, UpgradeOptions options,
                                                  WebSocketHandler on_open) {
  namespace d = detail_websocket;
  // Answers the request and also returns the text, so the calling handler must not write an answer
  // of its own.
  auto refuse = [&](std::string text, int status) -> std::expected<void, std::string> {
    error(w, text, status);
    return std::unexpected(std::move(text));
  };
  const std::string kNotWebsocket = "websocket: the client is not using the websocket protocol: ";
  if (!d::hasToken(r, "Connection", "upgrade"))
    return refuse(kNotWebsocket + "'upgrade' token not found in 'Connection' header", 400);
  if (!d::hasToken(r, "Upgrade", "websocket"))
    return refuse(kNotWebsocket + "'websocket' token not found in 'Upgrade' header", 400);
  if (r.method() != "GET") return refuse(kNotWebsocket + "request method is not GET", 405);
  if (!d::hasToken(r, "Sec-Websocket-Version", "13")) {
    // Set before refuse(), which writes the answer, to tell the client which version is spoken
    // here.
    w.headers().set("Sec-Websocket-Version", "13");
    return refuse("websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header", 400);
  }
  // A check given by the caller replaces the same-origin rule; it does not add to it.
  bool origin_ok = options.check_origin ? options.check_origin(r) : sameOrigin(r);
  if (!origin_ok) return refuse("websocket: request origin not allowed", 403);
  if (!d::validKey(r.header("Sec-Websocket-Key")))
    return refuse(
        "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of 16-byte in "
        "length",
        400);
  auto up = std::make_shared<d::PendingUpgrade>();
  up->options = std::move(options);
  up->on_open = std::move(on_open);
  // Stored only after every check has passed, so a refused request leaves nothing for the server
  // to take.
  d::t_pending = std::move(up);
  return {};
}

}  // namespace vd::http
