// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include "support/ws_client.hpp"

#include <optional>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace vd::testing {

namespace detail_ws_client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bws = boost::beast::websocket;

// Quiet means that the deadline passed, Ended that the connection failed, was closed or can no
// longer be read.
enum class Read { Message, Quiet, Ended };

}  // namespace detail_ws_client

// io must stay declared before ws, which is built on it and has to be destroyed first.
struct WsClient::Impl {
  detail_ws_client::asio::io_context io;
  detail_ws_client::bws::stream<detail_ws_client::asio::ip::tcp::socket> ws{io};
  int status = 0;
  bool usable = false;

  // The next frame before `deadline`. A read that runs out of time is
  // abandoned by closing the socket (a blocking read would not give up).
  detail_ws_client::Read next(std::chrono::steady_clock::time_point deadline, std::string& out) {
    namespace d = detail_ws_client;
    if (!usable) return d::Read::Ended;
    const auto wait = deadline - std::chrono::steady_clock::now();
    // With the deadline already past no read is started, so the client stays usable.
    if (wait <= wait.zero()) return d::Read::Quiet;
    d::beast::flat_buffer buf;
    std::optional<d::beast::error_code> result;
    ws.async_read(buf, [&](d::beast::error_code ec, std::size_t) { result = ec; });
    // A context that ran out of work stays stopped, and without the restart run_for would return
    // at once.
    io.restart();
    io.run_for(wait);
    if (!result) {
      usable = false;
      d::beast::error_code ignored;
      ws.next_layer().close(ignored);
      io.restart();
      io.run();  // lets the abandoned read finish before its buffer goes
      return d::Read::Quiet;
    }
    if (*result) {
      usable = false;
      return d::Read::Ended;
    }
    out = d::beast::buffers_to_string(buf.data());
    return d::Read::Message;
  }
};

// Does not throw on a refused connection: status stays 0 and the client unusable. If the server
// answers the handshake with 401, say, status is 401 and the client is unusable too.
WsClient::WsClient(std::uint16_t port, const std::string& target, const HeaderList& headers)
    : impl_(std::make_unique<Impl>()) {
  namespace d = detail_ws_client;
  d::beast::error_code ec;
  impl_->ws.next_layer().connect({d::asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return;
  impl_->ws.set_option(d::bws::stream_base::decorator([headers](d::bws::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  d::bws::response_type res;
  impl_->ws.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
  impl_->status = static_cast<int>(res.result_int());
  impl_->usable = !ec;
}

// Defined here because unique_ptr can destroy Impl only where the type is complete.
WsClient::~WsClient() = default;
WsClient::WsClient(WsClient&&) noexcept = default;

int WsClient::status() const { return impl_->status; }

bool WsClient::send(const std::string& text) {
  if (!impl_->usable) return false;
  detail_ws_client::beast::error_code ec;
  impl_->ws.write(detail_ws_client::asio::buffer(text), ec);
  return !ec;
}

// One deadline covers all frames, so unrelated messages do not extend the wait. Lines after the
// match in the same frame are dropped and a later call will not see them.
bool WsClient::waitFor(const std::string& wanted, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string frame;
  while (impl_->next(deadline, frame) == detail_ws_client::Read::Message) {
    std::size_t pos = 0;
    for (;;) {
      auto nl = frame.find('\n', pos);
      // Compares whole lines: "a\nb" gives "a" from position 0, then "b" from position 2, where no
      // newline is left and the next frame is read.
      if (frame.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos) == wanted) return true;
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  return false;
}

// Call this before any read has timed out, since an unusable client reports Ended at once. A
// connection still open at the deadline gives Quiet and so false.
bool WsClient::endsWithin(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string frame;
  detail_ws_client::Read read;
  while ((read = impl_->next(deadline, frame)) == detail_ws_client::Read::Message) {
  }
  return read == detail_ws_client::Read::Ended;
}

}  // namespace vd::testing
