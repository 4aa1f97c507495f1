#pragma once

// Outgoing HTTP over libcurl.
//
// Every call has a connect limit and an overall limit, and may cap the size
// of the answer body (counted after decompression). TLS certificates are
// always verified, against the system's trusted roots or a given CA file,
// the proxy comes from the usual environment variables (never for loopback
// hosts), and redirects to http/https are followed up to a limit. An
// "Authorization" header is not carried over to another host when a redirect
// leaves the original one. Connections are kept and reused between calls.
// Error texts name the cause only, never the address, port, path or query
// asked for: they may reach users, and a query may hold a key.
//
// A `Client` may be used from several threads at once; `sendAll` runs several
// requests at once from one thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd::httpclient {

namespace detail_client {
struct Transfer;
}

struct Header {
  std::string name;
  std::string value;
};

struct Limits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds total{std::chrono::seconds(60)};
  // The largest answer body taken, counted after decompression; a longer one
  // stops the transfer with a TooLarge error. 0: no limit.
  std::size_t max_body = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Sent with its length when present (also when empty).
  std::optional<std::string> body;
  // Adds "Authorization: Bearer <token>"; an empty token still sends the header.
  std::optional<std::string> bearer_token;
  Limits limits;
  bool follow_redirects = true;
  long max_redirects = 10;
  // A PEM file of trusted certificates used instead of the system's roots
  // (for a private CA); empty means the system's roots.
  std::string ca_file;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in arrival order
  std::string body;
  std::string url;  // the address that gave the final answer

  // The first header of that name (letter case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Error {
  enum class Kind {
    InvalidRequest,  // nothing was sent: bad URL, method or header
    Transport,       // resolve, connect, reset, read failures
    Timeout,         // a time limit passed
    Tls,             // handshake or certificate check failed
    TooManyRedirects,
    TooLarge,  // the answer body passed Limits::max_body
  };
  Kind kind = Kind::Transport;
  // The cause ("Couldn't connect to server", "Timeout was reached", "answer
  // body larger than N bytes"), without the address.
  std::string message;
  // The status of an answer that arrived before a Transport, Timeout or
  // TooLarge failure cut its body short; 0 when no status line was read.
  long status = 0;
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::expected<Response, Error> send(const Request& request);

  // Receives the result of request `index`; returning true ends the whole
  // call, abandoning the requests still running.
  using Receiver = std::function<bool(std::size_t index, std::expected<Response, Error>&& result)>;

  // Sends all requests at once from the calling thread and hands each result
  // to `receive` as soon as it is complete, in the order they complete. Each
  // request keeps its own limits. Returns when every result was received or
  // `receive` asked to stop.
  void sendAll(std::span<const Request> requests, const Receiver& receive);

  // The process-wide client whose connections all callers share.
  static Client& shared();

 private:
  struct Impl;
  std::expected<void, Error> prepare(detail_client::Transfer& t, const Request& request);
  std::expected<Response, Error> finish(detail_client::Transfer& t, int curl_code);
  std::unique_ptr<Impl> impl_;
};

// `Client::shared().send(request)`.
std::expected<Response, Error> Send(const Request& request);

// Called on the calling thread each time a call is about to wait for the
// network (the server that runs the caller gives the thread's place among
// its running handlers away). Set once at start; null: nothing is called.
void setBeforeWaiting(void (*hook)());

}  // namespace vd::httpclient
