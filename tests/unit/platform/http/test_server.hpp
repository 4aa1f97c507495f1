#pragma once

// A Server on a free loopback port, served on its own thread for one test.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/http/server.hpp"
#include "support/http_client.hpp"

namespace unit_platform_http {

using namespace vd;
using namespace vd::http;

class RunningServer {
 public:
  explicit RunningServer(Handler handler, ServerOptions options = {}, std::optional<TlsFiles> tls = std::nullopt)
      : server_(std::move(handler), options) {
    auto ok = server_.listen("127.0.0.1:0", std::move(tls));
    if (!ok) throw std::runtime_error(ok.error());
    thread_ = std::thread([this] { server_.start(); });
  }
  ~RunningServer() { stop(std::chrono::seconds(5)); }

  std::expected<void, std::string> stop(std::chrono::milliseconds deadline) {
    if (!thread_.joinable()) return {};
    auto result = server_.shutdown(deadline);
    thread_.join();
    return result;
  }

  vd::testing::HttpClient client(bool tls = false) const { return {"127.0.0.1", server_.port(), tls}; }
  Server& server() { return server_; }

 private:
  Server server_;
  std::thread thread_;
};

// A plain blocking socket, for exchanges the test client does not make.
class RawSocket {
 public:
  explicit RawSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) { connectTo(port); }
  // Connected from another loopback address ("127.0.0.2"): another client address.
  RawSocket(std::uint16_t port, const char* from) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw std::runtime_error("bind");
    connectTo(port);
  }
  // A socket made now and connected later (connectTo).
  RawSocket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~RawSocket() { close(); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  void connectTo(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    setTimeout(std::chrono::seconds(10));
  }
  int fd() const { return fd_; }
  void setTimeout(std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>(t.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Reads until "until" appears in what was read (or the peer closes, or the time-out passes).
  std::string readUntil(const std::string& until) {
    std::string got;
    char buf[4096];
    while (got.find(until) == std::string::npos) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether the peer closed the connection (rather than the time-out passing).
  bool closedByPeer() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes with a reset, as a client that goes with unread data does.
  void reset() {
    const linger now{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close();
  }

 private:
  int fd_ = -1;
};

// A fresh folder under the system temp folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vd-http-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& rel, const std::string& content) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace unit_platform_http
