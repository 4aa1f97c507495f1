#pragma once

// One HTTP request as handlers see it: method, target split into decoded path
// and query, headers, cookies, the whole body, path variables from the route.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/headers.hpp"

namespace vd::http {

class Request {
 public:
  Request() = default;

  // Builds a request from the method and the request-line target
  // ("/path?query" or an absolute URL). Fails on an invalid percent escape in the path.
  static std::expected<Request, std::string> make(std::string method, std::string_view target);

  const std::string& method() const { return method_; }
  // The target as it came in the request line.
  const std::string& target() const { return target_; }
  // The decoded path ("/api/a b" for "/api/a%20b").
  const std::string& path() const { return path_; }
  // The path as it came, still escaped.
  const std::string& rawPath() const { return raw_path_; }
  // Replaces the path and its escaped form (prefix stripping).
  void setPath(std::string path, std::string raw_path);

  // Query text after "?", without it; "" when absent.
  const std::string& rawQuery() const { return raw_query_; }
  // First value of a query key ("+" and %XX decoded), "" when absent.
  std::string_view query(std::string_view key) const;
  std::vector<std::string_view> queryValues(std::string_view key) const;
  bool hasQuery(std::string_view key) const;

  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  // First value of a header, "" when absent.
  std::string_view header(std::string_view name) const { return headers_.get(name); }
  // Value of the first cookie of that name over all "Cookie" headers.
  std::optional<std::string> cookie(std::string_view name) const;

  std::string& body() { return body_; }
  const std::string& body() const { return body_; }

  // Peer address as "ip:port" ("[::1]:port" for IPv6).
  const std::string& remoteAddr() const { return remote_addr_; }
  void setRemoteAddr(std::string addr) { remote_addr_ = std::move(addr); }
  // The client's address, which every share of a client address counts by:
  // remoteAddr(), or for a request that came through a trusted proxy the
  // address the proxy names (without a port; see TrustedProxies). hostOf and
  // addressShare read either form.
  const std::string& clientAddr() const { return client_addr_.empty() ? remote_addr_ : client_addr_; }
  void setClientAddr(std::string addr) { client_addr_ = std::move(addr); }
  bool tls() const { return tls_; }
  void setTls(bool tls) { tls_ = tls; }
  // 10 for HTTP/1.0, 11 for HTTP/1.1.
  int version() const { return version_; }
  void setVersion(int v) { version_ = v; }
  // Host of the request (Host header, or the host of an absolute target).
  std::string_view host() const;

  // Path variable of the matched route template ("{id}" -> pathValue("id")); "" when absent.
  std::string_view pathValue(std::string_view name) const;
  void setPathValues(std::vector<std::pair<std::string, std::string>> values) { path_values_ = std::move(values); }
  const std::vector<std::pair<std::string, std::string>>& pathValues() const { return path_values_; }

  // State that the layers above keep for this one request (what they have
  // already read about its caller); it ends with the request.
  std::shared_ptr<void>& context() const { return context_; }

 private:
  std::string method_;
  std::string target_;
  std::string path_;
  std::string raw_path_;
  std::string raw_query_;
  std::string target_host_;
  std::vector<std::pair<std::string, std::string>> query_;
  Headers headers_;
  std::string body_;
  std::string remote_addr_;
  std::string client_addr_;
  bool tls_ = false;
  int version_ = 11;
  std::vector<std::pair<std::string, std::string>> path_values_;
  mutable std::shared_ptr<void> context_;
};

// Percent-decoding of a path ("+" stays "+"); nullopt on a bad escape.
std::optional<std::string> unescapePath(std::string_view s);
// Percent-decoding of a query component ("+" is a blank); nullopt on a bad escape.
std::optional<std::string> unescapeQuery(std::string_view s);
// Escapes a path for a URL: everything but unreserved and reserved characters
// other than "?" is written as %XX.
std::string escapePath(std::string_view path);
// Parses "a=1&b=2" pairs in order; pairs that do not decode (or hold ";") are skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view raw);

}  // namespace vd::http
