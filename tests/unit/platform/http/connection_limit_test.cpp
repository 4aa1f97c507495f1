// The server at its connection limit (made small) under floods of
// connections from more addresses than the limit and under callers holding
// connections: signed-in work in progress stays whole, colleagues behind one
// address, a browser and newcomers keep being answered, and every newcomer is
// answered.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <sstream>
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

// Whether the server closed `fd` (or wrote on it unasked).
bool closedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

// A kept-alive connection as a browser keeps one: opened again before a
// request when the server closed it while it was idle, and a request that
// met such a close before any answer came is sent once more on a new
// connection (and counted as lost).
class KeptAlive {
 public:
  KeptAlive(std::string from, std::uint16_t port) : from_(std::move(from)), port_(port) {}
  ~KeptAlive() { close(); }
  KeptAlive(const KeptAlive&) = delete;
  KeptAlive& operator=(const KeptAlive&) = delete;

  // The status of the answer to `request` (0: none came).
  int ask(const std::string& request, std::string* body = nullptr) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool reused = fd_ >= 0 && !closedByServer(fd_);
      if (!reused) {
        close();
        if ((fd_ = connectFrom(from_, port_)) < 0) return 0;
      }
      sendAll(fd_, request);
      if (const int status = readAnswer(fd_, body); status != 0 || !reused) return status;
      ++lost_;
      close();
    }
    return 0;
  }
  // Requests sent on the connection kept alive that the server closed
  // without an answer.
  int lost() const { return lost_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  const std::string from_;
  const std::uint16_t port_;
  int fd_ = -1;
  int lost_ = 0;
};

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

  // Colleagues behind one address, each signed in on a kept-alive connection
  // of its own (opened again, as browsers do, when the server closed it idle).
  Clients colleagues;
  for (int i = 0; i < 4; ++i) {
    colleagues.run([i, port](Clients& c) {
      KeptAlive conn("127.0.0.5", port);
      while (!c.stopping) {
        c.count(conn.ask("GET /hello HTTP/1.1\r\nHost: x\r\nX-User: colleague " + std::to_string(i) + "\r\n\r\n"));
        std::this_thread::sleep_for(20ms);
      }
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

// ---- Every attack against every honest user: the table

// The table's times are a tenth of the real ones: a reader or sender that
// takes nothing for a minute is cut after 6 s, and a phone's stall of 30 s
// lasts 3 s. Paces are ten times the real ones: the readers "just above the
// pace" of a KiB a second read 12.8 KB a second, a phone at 2 KB a second 20.
constexpr auto kMinute = 6s;
constexpr std::size_t kJustAboveThePace = 12'800;

// A long answer made piece by piece as its reader takes it (a photo, a
// document, a long list): 16 MiB in pieces of 64 KiB.
class LongAnswer : public BodyPieces {
 public:
  Step next(std::string& out, std::size_t) override {
    out.append(64 << 10, 'p');
    return ++made_ < 256 ? Step::More : Step::Last;
  }

 private:
  int made_ = 0;
};

// The routes of the table's servers, as the application's callers meet them:
// a request under the caller named by X-User once its handler checked it.
struct Site {
  Router root;
  ServerOptions options;
  const std::string download = std::string(1 << 20, 'd');
  const std::string document = std::string(64 << 10, 'c');

  Site() {
    auto caller = [](const Request& r) { return std::string(r.header("X-User")); };
    root.handle("/hello", "GET", [caller](ResponseWriter& w, Request& r) {
      callerSignedIn(caller(r));
      w.write("hello");
    });
    root.handle("/download", "GET", [this, caller](ResponseWriter& w, Request& r) {
      callerSignedIn(caller(r));
      w.write(download);
    });
    // A page's call of the API, and a document of 64 KB: each handler works
    // for 0.1 s.
    root.handle("/work", "GET", [caller](ResponseWriter& w, Request& r) {
      callerSignedIn(caller(r));
      std::this_thread::sleep_for(100ms);
      w.write("worked");
    });
    root.handle("/document", "GET", [this, caller](ResponseWriter& w, Request& r) {
      callerSignedIn(caller(r));
      std::this_thread::sleep_for(100ms);
      w.write(document);
    });
    // Without X-User: a reader without an account.
    root.handle("/photo", "GET", [caller](ResponseWriter& w, Request& r) {
      callerSignedIn(caller(r));
      w.write("photo");
      w.sendInPieces(std::make_unique<LongAnswer>());
    });
    // A partner's pull: its handler works for 3 s.
    root.handle("/pull", "GET", [](ResponseWriter& w, Request&) {
      callerSignedIn("peer p");
      std::this_thread::sleep_for(3s);
      w.write("pulled");
    });
    root.handle("/ws", "GET", [](ResponseWriter& w, Request& r) {
      callerSignedIn("user w");
      (void)upgradeWebSocket(w, r, {}, [](std::shared_ptr<WebSocket> ws) { echo(ws); });
    });
    // A sign-in: 300 ms of password hashing, which ends unmade (503) when its
    // connection gives way or its client goes away.
    root.handle("/signin", "POST", [](ResponseWriter& w, Request& r) {
      leaveRunningHandlers();
      std::mutex mu;
      std::condition_variable cv;
      bool given_up = false;
      {
        StopWhenGivenUp stop([&] {
          std::lock_guard lk(mu);
          given_up = true;
          cv.notify_all();
        });
        std::unique_lock lk(mu);
        cv.wait_for(lk, 300ms, [&] { return given_up; });
      }
      if (given_up) return error(w, "Service Unavailable", 503);
      if (r.body() != "right") return error(w, "wrong", 401);
      w.write("signed in");
    });
    root.handle("/", "GET", [](ResponseWriter& w, Request&) { w.write("page"); });
    auto& in = root.group("/in");
    in.handle("/upload", "POST", [caller](ResponseWriter& w, Request& r) {
      callerSignedIn(caller(r));
      w.write("got " + std::to_string(r.body().size()));
    });
    in.checkBodies([caller](ResponseWriter&, Request& r) -> std::optional<std::string> { return caller(r); });
    options.max_connections = 128;  // a share of 16
    options.worker_threads = 256;
    options.write_timeout = kMinute;
    options.body_timeout = kMinute;
    options.body_limit = 1 << 20;
    options.body_limit_for = [this](const Request& r) { return root.bodyLimit(r); };
    options.body_check_for = [this](const Request& r) { return root.bodyCheck(r); };
  }
};

std::string get(const std::string& path, const std::string& user) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\nX-User: " + user + "\r\n\r\n";
}
std::string postHead(const std::string& path, const std::string& user, std::size_t length) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nX-User: " + user + "\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}
// An upload of `kb` kilobytes on `fd`, a kilobyte at a time `pause` apart:
// its answer's status, its body in `body`.
int uploadSlowly(int fd, const std::string& user, int kb, std::chrono::milliseconds pause, std::string* body) {
  sendAll(fd, postHead("/in/upload", user, static_cast<std::size_t>(kb) * 1000));
  for (int i = 0; i < kb; ++i) {
    sendAll(fd, std::string(1000, 'u'));
    std::this_thread::sleep_for(pause);
  }
  return readAnswer(fd, body);
}
// A connection from `from` that takes what it is sent through a small receive
// buffer, in segments of a real line's size (loopback's 64 KB segments keep
// a small window shut for seconds after a stall), reading with a time limit
// of 5 s, or -1.
int readerFrom(const std::string& from, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4 << 10, segment = 1400;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  sockaddr_in local{}, server{};
  local.sin_family = server.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  server.sin_port = htons(port);
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
// Reads `per_tenth` bytes each tenth of a second from `fd` for `tenths`
// tenths (or until `stop`): the bytes taken, or -1 when the server closed
// the connection.
long readPaced(int fd, std::size_t per_tenth, int tenths, const std::atomic<bool>* stop = nullptr) {
  long taken = 0;
  char buf[8 << 10];
  for (int t = 0; t < tenths && !(stop && *stop); ++t) {
    for (std::size_t now = 0; now < per_tenth;) {
      const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, per_tenth - now), 0);
      if (n <= 0) return -1;
      now += static_cast<std::size_t>(n);
      taken += n;
    }
    std::this_thread::sleep_for(100ms);
  }
  return taken;
}

// The attacks, each from more connections than the limit leaves the honest
// users, opened again as soon as the server closes or refuses one (a
// browser's a second later, as its user asks again).
enum class Attack {
  none,
  idle_flood,
  sign_in_flood,
  slow_reads,
  slow_uploads,
  slow_uploads_of_four,
  idle_signed_in,
  readers_without_account,
  readers_of_eight,
  sign_ins_reset
};
const std::map<Attack, std::string> kAttacks = {
    {Attack::none, "no attack, an idle server"},
    {Attack::idle_flood, "idle flood from 96 addresses"},
    {Attack::sign_in_flood, "sign-in flood from 96 addresses"},
    {Attack::slow_reads, "one account's 96 slow reads"},
    {Attack::slow_uploads, "one account's 96 slow uploads"},
    {Attack::slow_uploads_of_four, "four accounts' 96 slow uploads"},
    {Attack::idle_signed_in, "12 users' browsers' 72 idle kept-alive connections"},
    {Attack::readers_without_account, "96 readers without an account just above the pace"},
    {Attack::readers_of_eight, "eight accounts' 128 readers at their shares just above the pace"},
    {Attack::sign_ins_reset, "96 sign-ins reset while they wait"},
};
// Connections of an attack: from more addresses than the limit leaves; a
// browser's six for each of twelve users; eight accounts' shares.
int attackers(Attack a) {
  switch (a) {
    case Attack::none: return 0;
    case Attack::idle_signed_in: return 72;
    case Attack::readers_of_eight: return 128;
    default: return 96;
  }
}

// One attacker's connection from `from`, for as long as the attack lasts.
void attack(Attack a, const std::string& from, const std::string& user, std::uint16_t port, Clients& c) {
  switch (a) {
    case Attack::none: return;
    case Attack::idle_flood:        // connects and sends nothing, again as soon as it is closed
    case Attack::idle_signed_in: {  // a browser's: asks once, then holds it idle; opened again a second later
      while (!c.stopping) {
        const int fd = connectFrom(from, port);
        if (fd < 0) {
          std::this_thread::sleep_for(20ms);
          continue;
        }
        if (a == Attack::idle_signed_in) {
          sendAll(fd, get("/hello", user));
          readAnswer(fd);
        }
        pollfd p{fd, POLLIN, 0};
        while (!c.stopping && ::poll(&p, 1, 50) == 0) {
        }
        ::close(fd);
        if (a == Attack::idle_signed_in) std::this_thread::sleep_for(1s);
      }
      return;
    }
    case Attack::sign_in_flood: {
      KeptAlive conn(from, port);
      while (!c.stopping) {
        const std::string wrong = "wrong";
        if (conn.ask(postHead("/signin", "", wrong.size()) + wrong) != 401) conn.close();
      }
      return;
    }
    case Attack::sign_ins_reset: {  // a sign-in, and the connection reset while it waits for its hash
      while (!c.stopping) {
        const int fd = connectFrom(from, port);
        if (fd < 0) {
          std::this_thread::sleep_for(20ms);
          continue;
        }
        sendAll(fd, postHead("/signin", "", 5) + "wrong");
        std::this_thread::sleep_for(100ms);
        const linger at_once{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
        ::close(fd);
      }
      return;
    }
    case Attack::slow_reads:               // about 10 KB a second
    case Attack::readers_without_account:  // just above the pace
    case Attack::readers_of_eight: {
      const std::size_t per_tenth = a == Attack::slow_reads ? 1024 : kJustAboveThePace / 10;
      while (!c.stopping) {
        const int fd = readerFrom(from, port);
        if (fd < 0) {
          std::this_thread::sleep_for(20ms);
          continue;
        }
        sendAll(fd,
                a == Attack::readers_without_account ? "GET /photo HTTP/1.1\r\nHost: x\r\n\r\n" : get("/photo", user));
        while (readPaced(fd, per_tenth, 1, &c.stopping) > 0) {
        }
        ::close(fd);
      }
      return;
    }
    case Attack::slow_uploads:
    case Attack::slow_uploads_of_four: {  // about 2.5 KB a second
      while (!c.stopping) {
        const int fd = connectFrom(from, port);
        if (fd < 0) {
          std::this_thread::sleep_for(20ms);
          continue;
        }
        sendAll(fd, postHead("/in/upload", user, 1 << 20));
        while (!c.stopping && !closedByServer(fd)) {
          sendAll(fd, std::string(256, 'u'));
          std::this_thread::sleep_for(100ms);
        }
        ::close(fd);
      }
      return;
    }
  }
}

// The honest users: what each one saw ("" when served in full).
enum class Honest {
  download,
  upload,
  pull,
  websocket,
  upload_during,
  sign_in,
  colleague_new,
  colleagues,
  office,
  browser,
  office_login,
  integration,
  phone,
  slow_start
};
const std::map<Honest, std::string> kHonest = {
    {Honest::download, "download begun before"},
    {Honest::upload, "upload begun before"},
    {Honest::pull, "partner's pull begun before"},
    {Honest::websocket, "websocket begun before"},
    {Honest::upload_during, "upload begun during"},
    {Honest::sign_in, "newcomer's sign-in"},
    {Honest::colleague_new, "colleague's new connection"},
    {Honest::colleagues, "4 colleagues behind one address"},
    {Honest::office, "8 more colleagues there asking about once a second"},
    {Honest::browser, "a browser's 6 kept-alive connections"},
    {Honest::office_login, "an office's 4 browsers of 6 kept-alive connections on one login"},
    {Honest::integration, "an integration's 20 workers downloading on one token"},
    {Honest::phone, "a phone reading at 2 KB/s that stalls for 30 s after 12 s"},
    {Honest::slow_start, "a reader that takes nothing for its first 15 s"},
};

// The statuses seen, as "200: 5, 503: 1".
std::string seenText(const std::map<int, int>& seen) {
  std::string out;
  for (const auto& [status, n] : seen)
    out += (out.empty() ? "" : ", ") + std::to_string(status) + ": " + std::to_string(n);
  return out;
}

// One attack on a server of its own (its addresses under 127.<lane>.): what
// each honest user saw.
std::map<Honest, std::string> underAttack(Attack a, int lane) {
  Site site;
  RunningServer s(site.root.handler(), site.options);
  const std::uint16_t port = s.server().port();
  const std::string net = "127." + std::to_string(lane) + ".";
  std::map<Honest, std::string> failed;
  std::mutex mu;
  auto fail = [&](Honest h, const std::string& what) {
    std::lock_guard lk(mu);
    if (failed[h].empty()) failed[h] = what;
  };

  // At work throughout: colleagues behind one address, each on a kept-alive
  // connection of their own, and a browser's six kept-alive connections.
  Clients steady;
  for (int i = 0; i < 4; ++i) {
    steady.run([&, i](Clients& c) {
      KeptAlive conn(net + "0.5", port);
      std::map<int, int> seen;
      while (!c.stopping) {
        ++seen[conn.ask(get("/hello", "colleague " + std::to_string(i)))];
        std::this_thread::sleep_for(50ms);
      }
      if (seen.size() != 1 || !seen.contains(200)) fail(Honest::colleagues, seenText(seen));
    });
  }
  // Their office's other colleagues ask about once a second (a little over
  // it, so that their connections are idle for longer than one in use).
  for (int i = 0; i < 8; ++i) {
    steady.run([&, i](Clients& c) {
      KeptAlive conn(net + "0.5", port);
      std::map<int, int> seen;
      for (bool first = true; !c.stopping; first = false) {
        ++seen[conn.ask(get("/hello", "office " + std::to_string(i)))];
        // Each at a moment of its own.
        const int tenths = first ? 11 + i : 11;
        for (int tenth = 0; tenth < tenths && !c.stopping; ++tenth) std::this_thread::sleep_for(100ms);
      }
      if (seen.size() != 1 || !seen.contains(200)) fail(Honest::office, seenText(seen));
    });
  }
  for (int i = 0; i < 6; ++i) {
    steady.run([&](Clients& c) {
      KeptAlive conn(net + "0.6", port);
      std::map<int, int> seen;
      while (!c.stopping) {
        ++seen[conn.ask(get("/hello", "user b"))];
        std::this_thread::sleep_for(100ms);
      }
      if (seen.size() != 1 || !seen.contains(200)) fail(Honest::browser, seenText(seen));
    });
  }
  // An office whose colleagues share one login, each browser with six
  // kept-alive connections calling the API, more than a share of them; and
  // an integration's twenty workers downloading on one token. Neither loses
  // a request: the server closes none of their connections.
  auto kept = [&](Honest h, const std::string& from, const std::string& path, const std::string& user,
                  std::size_t length) {
    steady.run([&, h, from, path, user, length](Clients& c) {
      KeptAlive conn(from, port);
      std::map<int, int> seen;
      while (!c.stopping) {
        std::string body;
        const int status = conn.ask(get(path, user), &body);
        ++seen[status == 200 && body.size() != length ? -1 : status];
        if (h == Honest::office_login) std::this_thread::sleep_for(100ms);
      }
      if (seen.size() != 1 || !seen.contains(200) || conn.lost() > 0)
        fail(h, seenText(seen) + ", " + std::to_string(conn.lost()) + " lost");
    });
  };
  for (int i = 0; i < 24; ++i) kept(Honest::office_login, net + "0.8", "/work", "office login", 6);
  for (int i = 0; i < 20; ++i) kept(Honest::integration, net + "0.9", "/document", "integration", site.document.size());
  std::this_thread::sleep_for(200ms);

  // Begun before the attack, each on a connection that asked something first:
  // a download read at about 320 KB a second, an upload sent over 3 s, a
  // partner's pull of 3 s, a websocket.
  vd::testing::WsClient ws(port, "/ws");
  if (ws.status() != 101 || !ws.joined("before")) fail(Honest::websocket, "not opened");
  std::vector<std::jthread> before;
  before.emplace_back([&] {
    const int fd = connectFrom(net + "0.2", port);
    const int small = 16 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sendAll(fd, get("/hello", "user d"));
    readAnswer(fd);
    std::string body;
    sendAll(fd, get("/download", "user d"));
    const int status = readAnswer(fd, &body, 50ms);
    if (status != 200 || body.size() != site.download.size())
      fail(Honest::download, std::to_string(status) + ", " + std::to_string(body.size()) + " bytes");
    ::close(fd);
  });
  before.emplace_back([&] {
    const int fd = connectFrom(net + "0.3", port);
    sendAll(fd, get("/hello", "user u"));
    readAnswer(fd);
    std::string body;
    const int status = uploadSlowly(fd, "user u", 30, 100ms, &body);
    if (body != "got 30000") fail(Honest::upload, std::to_string(status) + " " + body);
    ::close(fd);
  });
  before.emplace_back([&] {
    const int fd = connectFrom(net + "0.4", port);
    sendAll(fd, get("/hello", "peer p"));
    readAnswer(fd);
    std::string body;
    sendAll(fd, get("/pull", "peer p"));
    const int status = readAnswer(fd, &body);
    if (body != "pulled") fail(Honest::pull, std::to_string(status) + " " + body);
    ::close(fd);
  });
  // Signed-in readers of a long answer on slow lines: a phone at 2 KB/s that
  // stalls for 30 s after 12 s, and one that takes nothing for its first
  // 15 s, then 4 KB/s. Each reads on for a while (the answer is longer) and
  // is never cut.
  auto slowLine = [&](Honest h, const std::string& from, const std::string& user, int tenths_before,
                      std::size_t per_tenth_before, int stall_tenths, std::size_t per_tenth_after) {
    before.emplace_back([&, h, from, user, tenths_before, per_tenth_before, stall_tenths, per_tenth_after] {
      const int fd = readerFrom(from, port);
      sendAll(fd, get("/hello", user));
      readAnswer(fd);
      sendAll(fd, get("/photo", user));
      const long first = readPaced(fd, per_tenth_before, tenths_before);
      std::this_thread::sleep_for(stall_tenths * 100ms);
      const long then = first < 0 ? -1 : readPaced(fd, per_tenth_after, 15);
      if (then < 0) fail(h, "cut");
      ::close(fd);
    });
  };
  slowLine(Honest::phone, net + "0.11", "driver", 12, 2'000, 30, 2'000);
  slowLine(Honest::slow_start, net + "0.12", "user s", 0, 0, 15, 4'000);
  std::this_thread::sleep_for(300ms);

  // The attack: a connection from each of its addresses, or the accounts'
  // from 4 addresses (eight accounts' from eight).
  Clients attacking;
  for (int i = 0; i < attackers(a); ++i) {
    std::string user = a == Attack::slow_uploads_of_four ? "evil " + std::to_string(i % 4)
                       : a == Attack::idle_signed_in     ? "idle " + std::to_string(i % 12)
                       : a == Attack::readers_of_eight   ? "reader " + std::to_string(i % 8)
                                                         : "user evil";
    const bool accounts = a == Attack::slow_reads || a == Attack::slow_uploads || a == Attack::slow_uploads_of_four;
    const std::string from = net + (accounts                        ? "2." + std::to_string(1 + i % 4)
                                    : a == Attack::readers_of_eight ? "2." + std::to_string(1 + i % 8)
                                                                    : "1." + std::to_string(1 + i));
    attacking.run([a, from, user, port](Clients& c) { attack(a, from, user, port, c); });
  }
  // The newcomers come in the flood's first second; the browsers' idle
  // connections have gone idle (for longer than a connection in use) first,
  // and the readers have read for longer than that (what they take is
  // measured).
  const bool held_a_while =
      a == Attack::idle_signed_in || a == Attack::readers_without_account || a == Attack::readers_of_eight;
  std::this_thread::sleep_for(held_a_while ? 1300ms : 300ms);

  // Newcomers during the attack, three times a second apart: a sign-in from
  // an address not seen before, and while it hashes a signed-in upload on a
  // new connection and a colleague's new connection from the colleagues'
  // address.
  std::vector<std::jthread> during;
  for (int t = 0; t < 3; ++t) {
    during.emplace_back([&, t] {
      std::this_thread::sleep_for(t * 1s + 100ms);
      const int fd = connectFrom(net + "0.7", port);
      std::string body;
      const int status = uploadSlowly(fd, "user u2", 20, 25ms, &body);
      if (body != "got 20000") fail(Honest::upload_during, std::to_string(status) + " " + body);
      ::close(fd);
    });
    during.emplace_back([&, t] {
      std::this_thread::sleep_for(t * 1s);
      const int fd = connectFrom(net + "0." + std::to_string(100 + t), port);
      sendAll(fd, postHead("/signin", "", 5) + "right");
      if (const int status = readAnswer(fd); status != 200) fail(Honest::sign_in, std::to_string(status));
      ::close(fd);
    });
    during.emplace_back([&, t] {
      std::this_thread::sleep_for(t * 1s + 200ms);
      const int fd = connectFrom(net + "0.5", port);
      sendAll(fd, get("/hello", "colleague new"));
      if (const int status = readAnswer(fd); status != 200) fail(Honest::colleague_new, std::to_string(status));
      ::close(fd);
    });
  }
  during.clear();
  before.clear();
  if (!ws.joined("after")) fail(Honest::websocket, "cut");
  attacking.stop();
  steady.stop();
  return failed;
}

// How many attacks run at once: two, on a machine of any size. Each one's
// server and clients keep more than a processor busy; more at once starve
// the servers and measure that instead of their rules. For that reason too
// the test runs while no other test does (tests/CMakeLists.txt).
constexpr std::ptrdiff_t kAttacksAtOnce = 2;

// Every attack against every honest user, at a limit of 128 connections:
// each honest user is served in full. The attacks run side by side, each on
// a server of its own. An attack whose row failed runs once more on a new
// server, and its second row counts: on busy processors an attack whose
// connections are cut at the limit and come back at once can at times keep
// one request of a colleague out, where a rule broken for good fails at
// every run. The first row's failures are printed.
TEST(ConnectionLimit, EveryHonestUserIsServedUnderEveryAttack) {
  std::map<Attack, std::map<Honest, std::string>> table;
  std::ostringstream first_runs;
  {
    std::mutex mu;
    std::counting_semaphore<kAttacksAtOnce> slots(kAttacksAtOnce);
    std::vector<std::jthread> runs;
    int lane = 20;
    for (const auto& [a, name] : kAttacks) {
      runs.emplace_back([&, a = a, name = name, lane] {
        slots.acquire();
        auto row = underAttack(a, lane);
        if (std::ranges::any_of(row, [](const auto& cell) { return !cell.second.empty(); })) {
          {
            std::lock_guard lk(mu);
            for (const auto& [h, failure] : row)
              if (!failure.empty()) first_runs << name << " against the " << kHonest.at(h) << ": " << failure << "\n";
          }
          row = underAttack(a, lane);
        }
        slots.release();
        std::lock_guard lk(mu);
        table[a] = std::move(row);
      });
      ++lane;
    }
  }
  if (!first_runs.str().empty()) std::cout << "failed at the first run, run again:\n" << first_runs.str();
  std::ostringstream grid;
  for (const auto& [a, attack_name] : kAttacks) {
    grid << attack_name << ":";
    for (const auto& [h, honest_name] : kHonest) {
      const std::string& failure = table[a][h];
      grid << (failure.empty() ? " ok" : " FAIL") << (h == kHonest.rbegin()->first ? "\n" : "");
      EXPECT_EQ(failure, "") << attack_name << " against the " << honest_name;
    }
  }
  std::cout << grid.str();
}

}  // namespace connection_limit_test

}  // namespace unit_platform_http
