// The server at its connection limit (made small) under a flood of
// connections from more addresses than the limit: signed-in work in
// progress stays whole, colleagues behind one address keep being answered,
// and every newcomer is answered.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/router.hpp"
#include "platform/http/running.hpp"
#include "platform/http/websocket.hpp"
#include "support/http_client.hpp"
#include "support/ws_client.hpp"
#include "test_server.hpp"

namespace unit_platform_http {

namespace connection_limit_test {

using namespace std::chrono_literals;

// The status of the answer read whole from `fd` (its body in `body`), 0 when
// the connection closed without one.
int readAnswer(int fd, std::string* body = nullptr, std::chrono::milliseconds pause = 0ms) {
  std::string got;
  std::size_t head_end = std::string::npos, length = 0;
  char buf[64 << 10];
  while (head_end == std::string::npos || got.size() < head_end + 4 + length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
      const auto at = got.find("Content-Length: ");
      if (at != std::string::npos && at < head_end) length = std::stoul(got.substr(at + 16));
    }
    if (pause > 0ms) std::this_thread::sleep_for(pause);
  }
  if (got.size() < 12 || !got.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return 0;
  if (body) *body = got.substr(head_end + 4);
  return std::stoi(got.substr(9, 3));
}

// A connection from `from` reading with a time limit of 5 s, or -1.
int connectFrom(const std::string& from, std::uint16_t port) {
  const int fd = vd::testing::connectFrom(from, port);
  const timeval limit{5, 0};
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

void sendAll(int fd, const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// Answers each message on `ws` with itself until the connection ends.
void echo(const std::shared_ptr<WebSocket>& ws) {
  ws->asyncRead([ws](std::expected<WebSocket::Message, WebSocket::ReadError> m) {
    if (!m) return;
    ws->asyncWriteText(m->data, [ws](std::expected<void, std::string> written) {
      if (written) echo(ws);
    });
  });
}

// Statuses counted by threads that run until stopped.
class Clients {
 public:
  ~Clients() { stop(); }
  void run(std::function<void(Clients&)> f) {
    threads_.emplace_back([this, f = std::move(f)] { f(*this); });
  }
  void stop() {
    stopping = true;
    threads_.clear();
  }
  void count(int status) {
    std::lock_guard lk(mu_);
    ++seen_[status];
  }
  std::map<int, int> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  std::atomic<bool> stopping{false};

 private:
  std::mutex mu_;
  std::map<int, int> seen_;
  std::vector<std::jthread> threads_;
};

TEST(ConnectionLimit, AFloodFromMoreAddressesThanTheLimitLeavesSignedInWorkWholeAndAnswersEveryNewcomer) {
  const std::string big(16 << 20, 'd');
  Router root;
  root.handle("/download", "GET", [&big](ResponseWriter& w, Request&) {
    callerSignedIn("user 1");
    w.write(big);
  });
  root.handle("/pull", "GET", [](ResponseWriter& w, Request&) {
    callerSignedIn("peer p");
    std::this_thread::sleep_for(3s);
    w.write("pulled");
  });
  root.handle("/hello", "GET", [](ResponseWriter& w, Request& r) {
    callerSignedIn(std::string(r.header("X-User")));
    w.write("hello");
  });
  root.handle("/ws", "GET", [](ResponseWriter& w, Request& r) {
    callerSignedIn("user 3");
    (void)upgradeWebSocket(w, r, {}, [](std::shared_ptr<WebSocket> ws) { echo(ws); });
  });
  root.handle("/", "GET", [](ResponseWriter& w, Request&) { w.write("page"); });
  auto& in = root.group("/in");
  in.handle("/upload", "POST", [](ResponseWriter& w, Request& r) {
    callerSignedIn("user 2");
    w.write("got " + std::to_string(r.body().size()));
  });
  in.checkBodies([](ResponseWriter&, Request&) -> std::optional<std::string> { return std::string("user 2"); });
  ServerOptions opt;
  opt.max_connections = 16;
  opt.header_timeout = 2s;
  opt.body_limit = 1 << 20;
  opt.body_limit_for = [&root](const Request& r) { return root.bodyLimit(r); };
  opt.body_check_for = [&root](const Request& r) { return root.bodyCheck(r); };
  RunningServer s(root.handler(), opt);
  const std::uint16_t port = s.server().port();

  // Colleagues behind one address, each signed in on a kept-alive connection of its own.
  Clients colleagues;
  for (int i = 0; i < 4; ++i) {
    colleagues.run([i, port](Clients& c) {
      int fd = -1;
      while (!c.stopping) {
        if (fd < 0) fd = connectFrom("127.0.0.5", port);
        sendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\nX-User: colleague " + std::to_string(i) + "\r\n\r\n");
        const int status = readAnswer(fd);
        c.count(status);
        if (status != 200) {
          ::close(fd);
          fd = -1;
        }
        std::this_thread::sleep_for(20ms);
      }
      if (fd >= 0) ::close(fd);
    });
  }
  std::this_thread::sleep_for(300ms);

  // A signed-in websocket, open when the flood comes.
  vd::testing::WsClient ws(port, "/ws");
  ASSERT_EQ(ws.status(), 101);
  ASSERT_TRUE(ws.joined("before"));

  // A signed-in download read slowly, an upload sent slowly and a partner's
  // pull, in progress when the flood comes, each on a connection that asked
  // something a moment before (its address no quieter than a newcomer's).
  std::atomic<int> hellos = 0;
  auto hello = [&hellos](int fd, const std::string& who) {
    sendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\nX-User: " + who + "\r\n\r\n");
    if (readAnswer(fd) == 200) ++hellos;
  };
  std::string downloaded, uploaded, pulled;
  int download_status = 0, upload_status = 0, pull_status = 0;
  std::jthread download([&] {
    // A small receive buffer keeps the answer on its way while it is read.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 32 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in local{}, server{};
    local.sin_family = server.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    server.sin_port = htons(port);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    hello(fd, "user 1");
    sendAll(fd, "GET /download HTTP/1.1\r\nHost: x\r\n\r\n");
    download_status = readAnswer(fd, &downloaded, 5ms);
    ::close(fd);
  });
  std::jthread upload([&] {
    const int fd = connectFrom("127.0.0.3", port);
    hello(fd, "user 2");
    sendAll(fd, "POST /in/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 40000\r\n\r\n");
    for (int i = 0; i < 40; ++i) {
      sendAll(fd, std::string(1000, 'u'));
      std::this_thread::sleep_for(50ms);
    }
    upload_status = readAnswer(fd, &uploaded);
    ::close(fd);
  });
  std::jthread pull([&] {
    const int fd = connectFrom("127.0.0.4", port);
    hello(fd, "peer p");
    sendAll(fd, "GET /pull HTTP/1.1\r\nHost: x\r\n\r\n");
    pull_status = readAnswer(fd, &pulled);
    ::close(fd);
  });
  std::this_thread::sleep_for(300ms);

  // One connection from each of three times as many addresses as the limit:
  // a request, then kept alive idle; opened again and asked again once closed.
  Clients flood;
  for (int i = 1; i <= 48; ++i) {
    flood.run([i, port](Clients& c) {
      while (!c.stopping) {
        const int fd = connectFrom("127.1.0." + std::to_string(i), port);
        if (fd < 0) {
          std::this_thread::sleep_for(50ms);
          continue;
        }
        sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        c.count(readAnswer(fd));
        pollfd p{fd, POLLIN, 0};
        while (!c.stopping && ::poll(&p, 1, 100) == 0) {
        }
        ::close(fd);
      }
    });
  }
  download.join();
  upload.join();
  pull.join();
  const bool ws_answers = ws.joined("after");
  flood.stop();
  colleagues.stop();

  EXPECT_EQ(hellos, 3);
  EXPECT_EQ(download_status, 200);
  EXPECT_EQ(downloaded.size(), big.size()) << "the download was cut";
  EXPECT_EQ(upload_status, 200);
  EXPECT_EQ(uploaded, "got 40000");
  EXPECT_EQ(pull_status, 200);
  EXPECT_EQ(pulled, "pulled");
  EXPECT_TRUE(ws_answers) << "the websocket was cut";
  auto office = colleagues.seen();
  EXPECT_GT(office[200], 40);
  EXPECT_EQ(office.size(), 1u) << "colleagues answered otherwise: " << office[0] << " closed, " << office[503]
                               << " refused";
  auto seen = flood.seen();
  EXPECT_GT(seen[503], 0);
  EXPECT_EQ(seen[0], 0) << "newcomers closed without an answer";
}

}  // namespace connection_limit_test

}  // namespace unit_platform_http
