#pragma once

// A small synchronous HTTP client for tests: one request per connection,
// answers with status, ordered headers and body, a cookie jar that sends
// received cookies back, and a raw mode for requests a normal client would
// not send (odd paths, pipelining, HTTP/1.0).

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 0;
  HeaderList headers;  // in arrival order, repeated names kept
  std::string body;

  // First value of a header ("" when absent); names compare without case.
  std::string header(std::string_view name) const;
  std::vector<std::string> headerValues(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

class HttpClient {
 public:
  // host and port of the server; with tls the certificate is not verified.
  HttpClient(std::string host, std::uint16_t port, bool tls = false);

  HttpResponse get(std::string_view target, const HeaderList& headers = {});
  HttpResponse post(std::string_view target, std::string_view body, const HeaderList& headers = {});
  HttpResponse put(std::string_view target, std::string_view body, const HeaderList& headers = {});
  HttpResponse del(std::string_view target, const HeaderList& headers = {});
  // Any method; the target is sent as given. Cookies of the jar are added and
  // Set-Cookie answers update the jar.
  HttpResponse request(std::string_view method, std::string_view target, std::string_view body = {},
                       const HeaderList& headers = {});

  // Sends "bytes" as they are on a new connection and reads "count" answers
  // (answers to HEAD requests are read without a body when head is set).
  // Reads until the server closes when count is 0.
  std::vector<HttpResponse> raw(std::string_view bytes, std::size_t count = 1, bool head = false);

  // Cookie jar (name -> value); a cookie set with an empty value or a past expiry is removed.
  std::map<std::string, std::string>& cookies() { return cookies_; }
  std::string cookie(const std::string& name) const;

  // Connects from the local address `address` from now on (another loopback
  // address, "127.0.0.2", is another client as the server counts them).
  void bindFrom(std::string address) { source_ = std::move(address); }

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }

 private:
  void absorbCookies(const HttpResponse& r);

  std::string host_;
  std::uint16_t port_;
  bool tls_;
  std::string source_;
  std::map<std::string, std::string> cookies_;
};

// A socket connected to 127.0.0.1:`port` from the loopback address `source`
// (another client address, as the server counts them), or -1.
int connectFrom(const std::string& source, int port);

// Sends `request` from the loopback address `source` and reads the status of
// the answer (0 when none came within `limit`).
int statusFrom(const std::string& source, int port, const std::string& request, std::chrono::seconds limit);

}  // namespace vd::testing
