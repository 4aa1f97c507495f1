/*
 * Sends HTTP/1.1 requests over plain TCP or TLS and returns the parsed answers. The verb methods
 * all go through request, which writes the request text and passes it to raw; raw opens a new
 * connection for each call and reads the answers from it. Cookies are the state kept between
 * calls: request sends the stored ones and takes in those of the answer, while a direct call of
 * raw does neither. The two functions at the end use bare sockets instead, to reach a loopback
 * port from a chosen source address.
 */
#include <utility>

#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace vd::testing {

namespace detail_http_client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Folds ASCII letters alone, whatever the locale: 'H' (72) plus 32 is 'h' (104).
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Reads answers from any synchronous stream.
template <class Stream>
std::vector<HttpResponse> readAnswers(Stream& stream, std::size_t count, bool head) {
  std::vector<HttpResponse> out;
  // Shared by all rounds of the loop: a read may take in the start of the next answer, which a new
  // buffer would lose.
  beast::flat_buffer buffer;
  // A count of 0 reads on until the connection ends.
  while (count == 0 || out.size() < count) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64u << 20);
    parser.header_limit(1u << 20);
    // An answer to HEAD may state a Content-Length with no body behind it; without skip the parser
    // would wait for those bytes.
    parser.skip(head);
    beast::error_code ec;
    bhttp::read(stream, buffer, parser, ec);
    if (ec) {
      // With count 0, or once one answer is in, a failed read ends the list, so fewer than count
      // answers may come back. A failure before the first of a fixed count throws.
      if (count == 0 || !out.empty()) break;
      throw std::runtime_error("http client read: " + ec.message());
    }
    HttpResponse r;
    auto& msg = parser.get();
    r.status = static_cast<int>(msg.result_int());
    for (const auto& f : msg) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = std::move(msg.body());
    out.push_back(std::move(r));
    if (!msg.keep_alive() && count == 0) break;
  }
  return out;
}

template <class Stream>
std::vector<HttpResponse> exchange(Stream& stream, std::string_view bytes, std::size_t count, bool head) {
  asio::write(stream, asio::buffer(bytes.data(), bytes.size()));
  return readAnswers(stream, count, head);
}

}  // namespace detail_http_client

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (detail_http_client::equalFold(k, name)) return v;
  return {};
}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (detail_http_client::equalFold(k, name)) out.push_back(v);
  return out;
}

bool HttpResponse::hasHeader(std::string_view name) const {
  for (const auto& kv : headers)
    if (detail_http_client::equalFold(kv.first, name)) return true;
  return false;
}

HttpClient::HttpClient(std::string host, std::uint16_t port, bool tls)
    : host_(std::move(host)), port_(port), tls_(tls) {}

HttpResponse HttpClient::get(std::string_view target, const HeaderList& headers) {
  return request("GET", target, {}, headers);
}
HttpResponse HttpClient::post(std::string_view target, std::string_view body, const HeaderList& headers) {
  return request("POST", target, body, headers);
}
HttpResponse HttpClient::put(std::string_view target, std::string_view body, const HeaderList& headers) {
  return request("PUT", target, body, headers);
}
HttpResponse HttpClient::del(std::string_view target, const HeaderList& headers) {
  return request("DELETE", target, {}, headers);
}

HttpResponse HttpClient::request(std::string_view method, std::string_view target, std::string_view body,
                                 const HeaderList& headers) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [k, v] : headers) {
    has_host = has_host || detail_http_client::equalFold(k, "Host");
    text += k + ": " + v + "\r\n";
  }
  // A caller's own Host header, in whatever letter case, replaces this one.
  if (!has_host) text += "Host: " + host_ + ":" + std::to_string(port_) + "\r\n";
  if (!cookies_.empty()) {
    std::string line;
    for (const auto& [k, v] : cookies_) line += (line.empty() ? "" : "; ") + k + "=" + v;
    text += "Cookie: " + line + "\r\n";
  }
  // An empty POST or PUT still states a length of 0, while a GET without a body states none.
  if (!body.empty() || method == "POST" || method == "PUT")
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // The connection serves this one request, so the server is asked to close it.
  text += "Connection: close\r\n\r\n";
  text.append(body);
  // Asked for one answer, raw returns it or throws, so at(0) below has an element.
  auto answers = raw(text, 1, method == "HEAD");
  HttpResponse r = std::move(answers.at(0));
  absorbCookies(r);
  return r;
}

std::vector<HttpResponse> HttpClient::raw(std::string_view bytes, std::size_t count, bool head) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  using tcp = asio::ip::tcp;
  asio::io_context io;
  tcp::resolver resolver(io);
  auto endpoints = resolver.resolve(host_, std::to_string(port_));
  if (!tls_) {
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(30));
    if (source_.empty()) {
      stream.connect(endpoints);
    } else {
      // One endpoint: a connect that tries several opens a socket for each, unbound.
      const tcp::endpoint to = *endpoints.begin();
      // The socket must be open before it can be bound, and bound before it connects; port 0
      // leaves the source port to the system.
      stream.socket().open(to.protocol());
      stream.socket().bind(tcp::endpoint(asio::ip::make_address(source_), 0));
      stream.connect(to);
    }
    return detail_http_client::exchange(stream, bytes, count, head);
  }
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  // Certificates are not checked, so a self-signed one is accepted too.
  ctx.set_verify_mode(asio::ssl::verify_none);
  beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
  beast::get_lowest_layer(stream).connect(endpoints);
  // Set before the handshake, because the host name travels in its first message.
  SSL_set_tlsext_host_name(stream.native_handle(), host_.c_str());
  stream.handshake(asio::ssl::stream_base::client);
  return detail_http_client::exchange(stream, bytes, count, head);
}

std::string HttpClient::cookie(const std::string& name) const {
  auto it = cookies_.find(name);
  return it == cookies_.end() ? std::string() : it->second;
}

void HttpClient::absorbCookies(const HttpResponse& r) {
  for (const std::string& line : r.headerValues("Set-Cookie")) {
    auto semi = line.find(';');
    // Without attributes semi is npos, and substr takes the whole line.
    std::string pair = line.substr(0, semi);
    auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    std::string name = pair.substr(0, eq);
    std::string value = pair.substr(eq + 1);
    // A value sent in quotes is stored without them: "abc" in quotes becomes the three letters.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    bool expired = false;
    auto pos = line.find("; Expires=");
    if (pos != std::string::npos) {
      // Skips the 10 characters of "; Expires=" and takes the 29 of a date such as "Thu, 01 Jan
      // 1970 00:00:00 GMT".
      std::string date = line.substr(pos + 10, 29);
      std::tm tm{};
      // timegm reads the fields as UTC, so the machine's time zone does not shift the expiry. A
      // date that does not parse leaves the cookie alive.
      if (strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm)) expired = timegm(&tm) <= std::time(nullptr);
    }
    if (line.find("; Max-Age=0") != std::string::npos) expired = true;
    // Servers delete a cookie by sending it empty or already expired, so it is dropped here and
    // not sent again.
    if (value.empty() || expired) {
      cookies_.erase(name);
    } else {
      cookies_[name] = value;
    }
  }
}

// Returns a connected socket that the caller must close, or -1 after closing it here. The source
// port stays zero, so the system picks one.
int connectFrom(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
    return fd;
  ::close(fd);
  return -1;
}

// Returns 0 when connecting or sending fails, or when no HTTP/1.1 status line arrives. The limit
// bounds each recv, not the whole exchange.
int statusFrom(const std::string& source, int port, const std::string& request, std::chrono::seconds limit) {
  const int fd = connectFrom(source, port);
  if (fd < 0) return 0;
  timeval tv{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string line;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    // Reads byte by byte up to the line end, at most 64 characters; the rest of the answer is left
    // unread.
    char c = 0;
    while (line.size() < 64 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
  }
  ::close(fd);
  // The prefix is 9 characters long, so "HTTP/1.1 429 X" is read from "429" and gives 429.
  return line.starts_with("HTTP/1.1 ") ? std::atoi(line.c_str() + 9) : 0;
}

}  // namespace vd::testing
