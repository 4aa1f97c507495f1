/*
 * Serves HTTP/1.1 on a loopback port: one thread accepts connections and hands each to a thread of
 * its own, which reads requests, records them and sends the scripted answers. The rules, the
 * record and the lists of connections and threads are shared under one mutex. Waits for input are
 * cut into short slices, so the destructor's stop flag is noticed soon.
 */
#include "support/fake_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/mysql/pool.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"

namespace vd::testing {

// The new row is looked up by address() as well, so the stored text must equal what the command
// was given, trailing slash included.
std::string FakePeer::registerWith(const std::string& home, const std::string& token) const {
  auto added = runVerdane(home, {"federation", "add", "--server", address(), "--token", token});
  if (added.exit_status != 0) return "";
  auto db = mysql::Pool::open(dataSource());
  if (!db) return "";
  // The newest live row of this address: the one just added.
  auto id = (*db)->single<std::string>(
      "SELECT id FROM federation_servers WHERE server_address = ? AND deleted_at = 0 ORDER BY created_at DESC LIMIT 1",
      address());
  return id ? *id : "";
}

std::string PeerRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return "";
}

FakePeer::FakePeer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one.
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakePeer::~FakePeer() {
  stop_ = true;
  // After this join no connection or worker is added, so both lists can be walked below.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Wakes workers waiting on a socket. The descriptors are closed after the joins, so no number
    // is reused while a worker still holds it.
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
  for (int fd : conns_) ::close(fd);
  ::close(listen_fd_);
}

void FakePeer::on(const std::string& method, const std::string& path, PeerAnswer answer) {
  std::lock_guard lock(mutex_);
  rules_[method + " " + path] = std::move(answer);
}

void FakePeer::onPrefix(const std::string& method, const std::string& prefix, Responder answer) {
  std::lock_guard lock(mutex_);
  prefix_rules_.emplace_back(method + " " + prefix, std::move(answer));
}

std::string FakePeer::address(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<PeerRequest> FakePeer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void FakePeer::acceptLoop() {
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

// Appends one chunk of up to 4096 bytes. False means that the connection ended or failed or that
// the peer is stopping; the caller then gives up the connection.
bool FakePeer::readMore(int fd, std::string& buf) {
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

void FakePeer::serve(int fd) {
  // Outlives a single request: bytes read past the end of one begin the next on the same
  // connection.
  std::string buf;
  for (;;) {
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!readMore(fd, buf)) return;
    // Keeps the last header's own line break, so that each header line ends in one. For "GET /
    // HTTP/1.1" with the header "A: b", end is 20, head takes 22 bytes and buf loses 24.
    const std::string head = buf.substr(0, end + 2);
    buf.erase(0, end + 4);
    PeerRequest req;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t length = 0;
    for (std::size_t pos = line_end + 2; pos < head.size();) {
      std::size_t next = head.find("\r\n", pos);
      std::string line = head.substr(pos, next - pos);
      pos = next + 2;
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon), value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (strcasecmp(name.c_str(), "Content-Length") == 0) length = std::stoul(value);
      req.headers.emplace_back(name, value);
    }
    while (buf.size() < length)
      if (!readMore(fd, buf)) return;
    req.body = buf.substr(0, length);
    buf.erase(0, length);

    PeerAnswer answer{404, "404 page not found\n", false};
    Responder responder;
    {
      std::lock_guard lock(mutex_);
      // Recorded before answering, so a client that has its answer finds the request in
      // requests().
      seen_.push_back(req);
      // "/v8/routes?x=1" is looked up as "/v8/routes"; without a query, find gives npos and the
      // whole target stays.
      const std::string key = req.method + " " + req.target.substr(0, req.target.find('?'));
      if (auto it = rules_.find(key); it != rules_.end()) {
        answer = it->second;
      } else {
        // Tried in the order they were added; the first match wins.
        for (const auto& [prefix, respond] : prefix_rules_) {
          if (key.starts_with(prefix)) {
            responder = respond;
            break;
          }
        }
      }
    }
    // The responder was copied out under the lock and runs after its release, so it may call the
    // peer's own methods without deadlock.
    if (responder) answer = responder(req);
    if (answer.hang) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    for (auto until = std::chrono::steady_clock::now() + answer.delay; std::chrono::steady_clock::now() < until;) {
      if (stop_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) +
                      " X\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "\r\n" + answer.body;
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) return;
    if (answer.close) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace vd::testing
