/*
 * Listens on a loopback port, parses HTTP/1.1 requests and sends back what a test's function
 * returns. The constructor starts an accept loop that gives each connection a worker thread
 * running serve(). A worker reads a request, records it in the shared list under the mutex, then
 * calls the handler and writes the answer. The loops that wait for input watch one stop flag,
 * which lets the destructor join the threads. Handlers run on worker threads, so one used over
 * several connections may be called concurrently.
 */
#pragma once

// A tiny blocking HTTP/1.1 server on 127.0.0.1 for the client tests: one
// thread per connection, keep-alive, every request recorded, the answer made
// by a test-supplied function.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace unit_platform_httpclient {

using namespace vd;
using namespace vd::testing;

struct SeenRequest {
  std::string method;
  std::string target;
  std::string head;  // the raw request line and header lines
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (exact spelling), or nullptr.
  const std::string* header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return &v;
    return nullptr;
  }
};

// The answer to send; `hang` keeps the connection open without answering.
struct Answer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hang = false;
};

class FakeHttpServer {
 public:
  using Handler = std::function<Answer(const SeenRequest&)>;

  explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the system pick a free port; getsockname below reads back which one.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, in the body: the loop uses mutex_, conns_ and workers_, which are declared
    // after acceptor_ and would not yet exist in the initialiser list.
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~FakeHttpServer() {
    stop_ = true;
    // Once the acceptor has ended, conns_ and workers_ can no longer grow, so the loops below see
    // them whole.
    acceptor_.join();
    {
      // The lock must be released before the joins, since a worker may still need it to record a
      // request.
      std::lock_guard lock(mutex_);
      for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    // Closed only after the joins: a number closed earlier could be reused while a worker still
    // reads from it.
    for (int fd : conns_) ::close(fd);
    ::close(listen_fd_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      conns_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads until `buf` holds `want` bytes; false on close or stop.
  bool readMore(int fd, std::string& buf) {
    // One call appends a single chunk of at most 4096 bytes, so callers loop until they have
    // enough. The 20 ms poll bounds how long a stop goes unnoticed.
    char chunk[4096];
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r == 0) continue;
      if (r < 0) return false;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  void serve(int fd) {
    std::string buf;
    for (;;) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(fd, buf)) return;
      SeenRequest req;
      // The last header keeps its line end, so the header loop finds one for each line. What stays
      // in buf is the body or the next request.
      req.head = buf.substr(0, end + 2);
      buf.erase(0, end + 4);
      std::size_t line_end = req.head.find("\r\n");
      std::string first = req.head.substr(0, line_end);
      // For "GET /status/200 HTTP/1.1" the spaces are at 3 and 15, so the target is the 11
      // characters from 4.
      std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
      req.method = first.substr(0, sp1);
      req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t length = 0;
      for (std::size_t pos = line_end + 2; pos < req.head.size();) {
        std::size_t next = req.head.find("\r\n", pos);
        std::string line = req.head.substr(pos, next - pos);
        pos = next + 2;
        std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "Content-Length") length = std::stoul(value);
        req.headers.emplace_back(name, value);
      }
      while (buf.size() < length)
        if (!readMore(fd, buf)) return;
      req.body = buf.substr(0, length);
      buf.erase(0, length);
      {
        // Recorded before the handler runs, so a request that is left hanging still shows up in
        // requests().
        std::lock_guard lock(mutex_);
        seen_.push_back(req);
      }
      Answer a = handler_(req);
      if (a.hang) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
      }
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\n";
      for (const auto& [n, v] : a.headers) out += n + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
      // MSG_NOSIGNAL turns a client that has gone away into an error here instead of a SIGPIPE
      // that would end the test process.
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
  std::vector<SeenRequest> seen_;
};

}  // namespace unit_platform_httpclient
