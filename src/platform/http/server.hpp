#pragma once

// The HTTP/1.1 server (optionally over TLS): a few I/O threads, each complete
// request run on a bounded pool of worker threads, because handlers block on
// databases and outside services. Responses are buffered and sent whole.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/handler.hpp"

namespace vd::http {

struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

struct ServerOptions {
  std::size_t io_threads = 2;
  std::size_t worker_threads = 64;
  // Time to receive a request's headers (and the TLS handshake).
  std::chrono::seconds header_timeout{30};
  // Time to receive a request's body once its headers arrived.
  std::chrono::seconds body_timeout{120};
  // Time a kept-alive connection may wait for its next request.
  std::chrono::seconds idle_timeout{120};
  // Time to send an answer.
  std::chrono::seconds write_timeout{120};
  // Request header limit; more is answered 431.
  std::size_t header_limit = 1 << 20;
  // Request body limit; more is answered 413. Room for 10 MiB uploads with their form framing.
  std::size_t body_limit = 11 << 20;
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

}  // namespace vd::http
