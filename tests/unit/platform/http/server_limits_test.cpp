// The server under hostile input: header and body limits, the body budget
// and each address's share of it, slow senders, the connection cap, running
// out of descriptors, and the barrier around every request.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/router.hpp"
#include "platform/http/running.hpp"
#include "test_server.hpp"

namespace unit_platform_http {

using namespace vd;
using namespace vd::http;

namespace {

// The statuses of the answers in what the server wrote back.
std::vector<int> statuses(std::string_view out) {
  std::vector<int> got;
  for (auto at = out.find("HTTP/1.1 "); at != std::string_view::npos; at = out.find("HTTP/1.1 ", at + 1))
    got.push_back(std::stoi(std::string(out.substr(at + 9, 3))));
  return got;
}

std::string getWithHeaders(std::size_t count, std::size_t value_size) {
  std::string req = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (std::size_t i = 0; i < count; ++i)
    req += "X-H" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
  return req + "\r\n";
}

void ok(ResponseWriter& w, Request& r) { w.write("ok " + std::to_string(r.body().size())); }

// This process out of descriptors: its open-file limit lowered to 256 and
// every descriptor below it taken, until release() or the end of the scope.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
  }
  ~DescriptorsUsedUp() { release(); }
  void release() {
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }

 private:
  rlimit old_{};
  std::vector<int> fillers_;
};

// Whether a GET / on the socket is answered by `ok`.
bool servedOnce(RawSocket& sock) {
  sock.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  return sock.readUntil("ok 0").find("ok 0") != std::string::npos;
}

// The status of the first answer in `answer` (0 when there is none).
int firstStatus(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

// A TLS client over a plain socket to 127.0.0.1, for bytes sent a few at a time.
class TlsSocket {
 public:
  explicit TlsSocket(std::uint16_t port) : ctx_(SSL_CTX_new(TLS_client_method())) {
    sock_.connectTo(port);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, sock_.fd());
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS handshake");
  }
  ~TlsSocket() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  void send(const std::string& s) { ASSERT_EQ(SSL_write(ssl_, s.data(), static_cast<int>(s.size())), int(s.size())); }
  std::string readUntil(const std::string& until) {
    std::string got;
    char buf[4096];
    while (got.find(until) == std::string::npos) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  RawSocket sock_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
};

// A certificate and key for a TLS server, or nothing when openssl is missing.
std::optional<TlsFiles> makeCertificate(const TempDir& dir) {
  TlsFiles files{(dir.path() / "cert.pem").string(), (dir.path() / "key.pem").string()};
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost"
      " -keyout " +
      files.key_file + " -out " + files.cert_file + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return files;
}

TEST(ServerLimits, HeaderValuesAndHeaderBlock) {
  struct Case {
    std::string name;
    std::size_t count, size;
    int status;
  } cases[] = {
      {"one value of 65,535 bytes", 1, 65535, 200},
      {"one value of 65,536 bytes", 1, 65536, 431},
      {"one value of 66,000 bytes", 1, 66000, 431},
      {"16 values of 60,000 bytes (under the 1 MiB block)", 16, 60000, 200},
      {"18 values of 60,000 bytes (over the 1 MiB block)", 18, 60000, 431},
  };
  for (const auto& c : cases) {
    auto out = serveBytes(getWithHeaders(c.count, c.size), ok);
    EXPECT_EQ(statuses(out), std::vector<int>{c.status}) << c.name;
    if (c.status == 431) {
      EXPECT_NE(out.find("Connection: close"), std::string::npos) << c.name;
    }
  }
}

TEST(ServerLimits, AnOversizedHeaderValueLeavesTheServerServing) {
  RunningServer s(ok);
  RawSocket sock(s.server().port());
  sock.send(getWithHeaders(1, 66000));
  auto answer = sock.readUntil("Too Large");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << answer.substr(0, 80);
  EXPECT_TRUE(sock.closedByPeer());
  EXPECT_EQ(s.client().get("/").status, 200);
}

// Routes with their own body limits: /small takes the server's 16 bytes,
// /upload takes 64.
struct LimitedSite {
  Router root;
  ServerOptions options;
  LimitedSite() {
    root.handle("/small", "POST", ok);
    root.handle("/upload", "POST", ok, 64);
    options.body_limit = 16;
    options.body_limit_for = [this](const Request& r) { return root.bodyLimit(r); };
  }
};

TEST(ServerLimits, BodyLimitsByRoute) {
  LimitedSite site;
  auto post = [](std::string_view path, std::size_t size) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) +
           "\r\n\r\n" + std::string(size, 'b');
  };
  auto chunked = [](std::string_view path, std::size_t a, std::size_t b) {
    auto hex = [](std::size_t n) {
      char buf[20];
      std::snprintf(buf, sizeof buf, "%zx", n);
      return std::string(buf);
    };
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(a) +
           "\r\n" + std::string(a, 'c') + "\r\n" + hex(b) + "\r\n" + std::string(b, 'c') + "\r\n0\r\n\r\n";
  };
  struct Case {
    std::string name, request;
    int status;
  } cases[] = {
      {"default route at its limit", post("/small", 16), 200},
      {"default route over it", post("/small", 17), 413},
      {"upload route at its limit", post("/upload", 64), 200},
      {"upload route over it", post("/upload", 65), 413},
      {"chunked, over the default limit", chunked("/small", 10, 7), 413},
      {"chunked upload within its limit", chunked("/upload", 30, 30), 200},
      {"no route: the default limit", post("/nowhere", 17), 413},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statuses(serveBytes(c.request, site.root.handler(), site.options)), std::vector<int>{c.status}) << c.name;
  }

  // A declared length over the limit is answered before any of the body is sent.
  RunningServer s(site.root.handler(), site.options);
  RawSocket sock(s.server().port());
  sock.send("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
  EXPECT_TRUE(sock.readUntil("\r\n").starts_with("HTTP/1.1 413 "));
}

TEST(ServerLimits, BodyBudgetRefusesWhatDoesNotFitAndIsGivenBack) {
  ServerOptions opt;
  opt.body_limit = 100;
  opt.body_budget = 100;
  RunningServer s(ok, opt);
  auto port = s.server().port();

  // The holder takes 80 bytes of the budget; the interim answer says the
  // server has read its head and holds them. (Without waiting for it, a
  // probe on another I/O thread can be read first and the holder refused.)
  RawSocket holder(port);
  holder.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 80\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_TRUE(holder.readUntil("\r\n\r\n").starts_with("HTTP/1.1 100 Continue\r\n"));
  holder.send("0123456789");

  RawSocket refused(port);  // 30 more bytes do not fit
  refused.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 30\r\n\r\n" + std::string(30, 'x'));
  std::string refusal = refused.readUntil("\r\n\r\n");
  EXPECT_TRUE(refusal.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refusal;

  holder.send(std::string(70, 'y'));
  EXPECT_NE(holder.readUntil("ok 80").find("ok 80"), std::string::npos);
  // The holder's bytes are given back once its request is done with, which
  // can be a moment after its answer arrived.
  std::string after;
  for (int i = 0; i < 200 && after != "ok 30"; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = s.client().post("/", std::string(30, 'x')).body;
  }
  EXPECT_EQ(after, "ok 30");

  // Chunks are counted as they come.
  auto chunks = serveBytes(
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3c\r\n" +
          std::string(60, 'a') + "\r\n3c\r\n" + std::string(60, 'a') + "\r\n0\r\n\r\n",
      ok, ServerOptions{.body_limit = 1000, .body_budget = 100});
  EXPECT_EQ(statuses(chunks), std::vector<int>{503});
}

// One address's bodies take only its share of the budget: past it that
// address is refused 503 at once, while other addresses are served from the
// rest; what it held comes back as its requests end.
TEST(ServerLimits, OneAddressTakesOnlyItsShareOfTheBodyBudget) {
  ServerOptions opt;
  opt.body_limit = 100;
  opt.body_budget = 1000;
  opt.body_budget_per_address = 250;
  RunningServer s(ok, opt);
  const auto port = s.server().port();

  // Ten bodies of 100 bytes announced from 127.0.0.2, the whole budget together.
  std::vector<std::unique_ptr<RawSocket>> admitted;
  int refused = 0;
  for (int i = 0; i < 10; ++i) {
    auto sock = std::make_unique<RawSocket>(port, "127.0.0.2");
    sock->send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n");
    const int status = firstStatus(sock->readUntil("\r\n\r\n"));
    if (status == 100) admitted.push_back(std::move(sock));
    else if (status == 503) ++refused;
  }
  EXPECT_EQ(admitted.size(), 2u);
  EXPECT_EQ(refused, 8);

  // Other addresses are served meanwhile.
  RawSocket other(port, "127.0.0.3");
  other.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'));
  EXPECT_NE(other.readUntil("ok 100").find("ok 100"), std::string::npos);
  EXPECT_EQ(s.client().post("/", std::string(100, 'c')).body, "ok 100");

  // The admitted bodies end; the address has its share again.
  for (auto& sock : admitted) {
    sock->send(std::string(100, 'a'));
    EXPECT_NE(sock->readUntil("ok 100").find("ok 100"), std::string::npos);
  }
  RawSocket whole(port, "127.0.0.2");
  whole.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'd'));
  EXPECT_NE(whole.readUntil("ok 100").find("ok 100"), std::string::npos);

  // Chunks count against the address's share as they come.
  auto chunks = serveBytes(
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3c\r\n" +
          std::string(60, 'a') + "\r\n3c\r\n" + std::string(60, 'a') + "\r\n0\r\n\r\n",
      ok, ServerOptions{.body_limit = 1000, .body_budget = 1000, .body_budget_per_address = 100});
  EXPECT_EQ(statuses(chunks), std::vector<int>{503});
}

// A route whose callers are checked takes a body only once the check, made
// from the headers, admitted its caller. A refused request is answered at
// once, before any byte of its body (a client waiting for "100 Continue"
// gets the refusal instead), and its connection closes; a request without a
// body is not checked there. An admitted body counts under its caller's
// share, apart from the bodies of the routes without a check.
TEST(ServerLimits, ABodyComesOnlyAfterItsCallerIsChecked) {
  Router root;
  std::atomic<int> checks{0};
  auto& checked = root.group("/in");
  checked.handle("/w", "POST", ok);
  checked.checkBodies([&checks](ResponseWriter& w, Request& r) -> std::optional<std::string> {
    ++checks;
    if (!r.body().empty()) ADD_FAILURE() << "the check saw a body";
    if (r.header("X-Caller").empty()) {
      w.headers().set("Set-Cookie", "gone=; Max-Age=0");
      error(w, "Not authorized", 401);
      return std::nullopt;
    }
    return std::string(r.header("X-Caller"));
  });
  root.handle("/open", "POST", ok);
  ServerOptions opt;
  opt.body_limit = 100;
  opt.body_limit_for = [&root](const Request& r) { return root.bodyLimit(r); };
  opt.body_check_for = [&root](const Request& r) { return root.bodyCheck(r); };
  opt.body_budget = 100;
  opt.caller_body_budget = 1000;
  opt.body_budget_per_caller = 200;
  RunningServer s(root.handler(), opt);
  const auto port = s.server().port();
  auto announce = [port](const std::string& path, const std::string& caller) {
    auto sock = std::make_unique<RawSocket>(port);
    sock->send("POST " + path + " HTTP/1.1\r\nHost: x\r\n" + (caller.empty() ? "" : "X-Caller: " + caller + "\r\n") +
               "Content-Length: 100\r\nExpect: 100-continue\r\n\r\n");
    return sock;
  };

  auto refused = announce("/in/w", "");
  const std::string refusal = refused->readUntil("Not authorized\n");
  EXPECT_TRUE(refusal.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << refusal;
  EXPECT_NE(refusal.find("Set-Cookie: gone=; Max-Age=0\r\n"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("Connection: close\r\n"), std::string::npos) << refusal;
  EXPECT_TRUE(refused->closedByPeer());
  // The same refusal reaches a client that sends its body without waiting.
  RawSocket eager(port);
  eager.send("POST /in/w HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'e'));
  EXPECT_EQ(firstStatus(eager.readUntil("\r\n")), 401);
  EXPECT_EQ(s.client().post("/in/w", "").body, "ok 0") << "a request without a body is not checked here";
  EXPECT_EQ(checks, 2);

  // The bodies of the route without a check fill their own budget...
  auto open = announce("/open", "");
  ASSERT_EQ(firstStatus(open->readUntil("\r\n\r\n")), 100);
  EXPECT_EQ(firstStatus(announce("/open", "")->readUntil("\r\n\r\n")), 503);
  // ...and leave the callers theirs: caller a holds its share, and only a is refused past it.
  std::vector<std::unique_ptr<RawSocket>> held;
  for (const char* caller : {"a", "a", "b"}) {
    held.push_back(announce("/in/w", caller));
    EXPECT_EQ(firstStatus(held.back()->readUntil("\r\n\r\n")), 100) << caller;
  }
  EXPECT_EQ(firstStatus(announce("/in/w", "a")->readUntil("\r\n\r\n")), 503);
  for (auto& sock : held) {
    sock->send(std::string(100, 'x'));
    EXPECT_NE(sock->readUntil("ok 100").find("ok 100"), std::string::npos);
  }
  open->send(std::string(100, 'o'));
  EXPECT_NE(open->readUntil("ok 100").find("ok 100"), std::string::npos);
}

// A body is given memory as its bytes arrive, never for the length it
// announced before those bytes came.
TEST(ServerLimits, NoMemoryIsSetAsideForAnAnnouncedLength) {
  ServerOptions opt;
  opt.body_limit = 64u << 20;
  opt.body_budget = 512u << 20;
  RunningServer s(ok, opt);
  auto in_use = [] {
    const auto m = mallinfo2();
    return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
  };
  const std::int64_t before = in_use();
  std::vector<std::unique_ptr<RawSocket>> senders;
  for (int i = 0; i < 4; ++i) {
    senders.push_back(std::make_unique<RawSocket>(s.server().port()));
    senders.back()->send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\nExpect: 100-continue\r\n\r\n");
    ASSERT_EQ(firstStatus(senders.back()->readUntil("\r\n\r\n")), 100);
    senders.back()->send("x");
  }
  // The server reads each first byte a moment later.
  std::int64_t most = 0;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    most = std::max(most, in_use() - before);
  }
  EXPECT_LT(most, std::int64_t{16} << 20) << "4 bodies of 64 MiB announced, 1 byte each sent";
}

// A body whose sender sends nothing for the body's time is answered 408, and
// its share of the budget is free again by the time that answer comes: with
// and without a length, plain and over TLS.
TEST(ServerLimits, ASlowBodyIsAnswered408AndGivesItsShareBack) {
  ServerOptions opt;
  opt.body_timeout = std::chrono::seconds(1);
  opt.body_limit = 100;
  opt.body_budget = 100;
  TempDir dir;
  const auto cert = makeCertificate(dir);
  RunningServer plain(ok, opt);
  std::optional<RunningServer> secure;
  if (cert) secure.emplace(ok, opt, cert);

  const std::string announced = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nx";
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n64\r\nx";
  struct Case {
    std::string name, request;
    bool tls;
  } cases[] = {
      {"announced length", announced, false},
      {"chunked", chunked, false},
      {"announced length over TLS", announced, true},
      {"chunked over TLS", chunked, true},
  };
  for (const Case& c : cases) {
    if (c.tls && !secure) continue;  // openssl is not available
    std::string answer;
    if (c.tls) {
      TlsSocket sock(secure->server().port());
      sock.send(c.request);
      answer = sock.readUntil("\r\n\r\n");
    } else {
      RawSocket sock(plain.server().port());
      sock.send(c.request);
      answer = sock.readUntil("\r\n\r\n");
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << c.name << ": " << answer;
    auto next = (c.tls ? secure->client(true) : plain.client()).post("/", std::string(100, 'n'));
    EXPECT_EQ(next.body, "ok 100") << c.name;
  }
}

// An answer made piece by piece: `count` pieces of `size` bytes, each after
// `pause` (the time the server takes to make it).
class PacedPieces : public BodyPieces {
 public:
  PacedPieces(int count, std::size_t size, std::chrono::milliseconds pause)
      : count_(count), size_(size), pause_(pause) {}
  Step next(std::string& out, std::size_t) override {
    std::this_thread::sleep_for(pause_);
    out.append(size_, 'p');
    return ++made_ < count_ ? Step::More : Step::Last;
  }

 private:
  const int count_;
  const std::size_t size_;
  const std::chrono::milliseconds pause_;
  int made_ = 0;
};

// What a reader taking about 4 MB a second through a small receive buffer,
// but for a stall of `stall` once it has `stall_at` bytes, gets of `path`:
// every byte until the server closed the connection or the answer was whole
// (it ends with `end`).
std::string readWithStall(std::uint16_t port, const std::string& path, std::size_t stall_at,
                          std::chrono::milliseconds stall, const std::string& end) {
  constexpr std::size_t kTwentieth = (4 << 20) / 20;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 8 << 10;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return "";
  const std::string ask = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[64 << 10];
  bool stalled = false;
  for (bool open = true; open && !got.ends_with(end);) {
    // A twentieth of the pace, then a twentieth of a second's rest.
    for (std::size_t taken = 0; taken < kTwentieth && !got.ends_with(end);) {
      const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, kTwentieth - taken), 0);
      if (n <= 0) {
        open = false;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!stalled && got.size() >= stall_at) {
      stalled = true;
      std::this_thread::sleep_for(stall);
    }
  }
  ::close(fd);
  return got;
}

// An answer's reader that takes nothing of what was sent to it for the write
// time is cut; one that stalls for less gets the whole answer, buffered or in
// pieces (each larger than what the sockets' buffers take); the time the
// server takes to make the pieces counts against nobody.
TEST(ServerLimits, AnAnswersReaderThatTakesNothingForTheWriteTimeIsCutAndOneStallingLessGetsItWhole) {
  using namespace std::chrono_literals;
  const std::string whole = std::string(8 << 20, 'w') + "end";
  Router root;
  root.handle("/whole", "GET", [&whole](ResponseWriter& w, Request&) { w.write(whole); });
  root.handle("/pieces", "GET", [](ResponseWriter& w, Request&) {
    w.write("p");
    w.sendInPieces(std::make_unique<PacedPieces>(128, 64 << 10, 0ms));
  });
  root.handle("/made-slowly", "GET", [](ResponseWriter& w, Request&) {
    w.write("p");
    w.sendInPieces(std::make_unique<PacedPieces>(3, 4 << 10, 1500ms));
  });
  ServerOptions opt;
  opt.write_timeout = 1s;
  RunningServer s(root.handler(), opt);
  const std::string last_chunk = "\r\n0\r\n\r\n";
  struct Case {
    std::string name, path;
    std::chrono::milliseconds stall;
    bool whole;
    std::string end;
  } cases[] = {
      {"a buffered answer whose reader stalls for 2.5 s", "/whole", 2500ms, false, "end"},
      {"a buffered answer whose reader stalls for 0.4 s", "/whole", 400ms, true, "end"},
      {"an answer in pieces whose reader stalls for 2.5 s", "/pieces", 2500ms, false, last_chunk},
      {"an answer in pieces whose reader stalls for 0.4 s", "/pieces", 400ms, true, last_chunk},
      {"pieces the server makes slower than the write time, taken at once", "/made-slowly", 0ms, true, last_chunk},
  };
  std::map<std::string, std::string> got;
  std::mutex mu;
  {
    std::vector<std::jthread> readers;
    for (const Case& c : cases)
      readers.emplace_back([&, c] {
        std::string answer = readWithStall(s.server().port(), c.path, 1 << 20, c.stall, c.end);
        std::lock_guard lk(mu);
        got[c.name] = std::move(answer);
      });
  }
  for (const Case& c : cases) {
    EXPECT_TRUE(got[c.name].starts_with("HTTP/1.1 200 OK\r\n")) << c.name;
    EXPECT_EQ(got[c.name].ends_with(c.end), c.whole) << c.name << ": " << got[c.name].size() << " bytes";
  }
}

TEST(ServerLimits, SlowSenderIsCutOff) {
  ServerOptions opt;
  opt.body_timeout = std::chrono::seconds(1);
  RunningServer s(ok, opt);
  RawSocket sock(s.server().port());
  auto start = std::chrono::steady_clock::now();
  sock.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nx");
  EXPECT_TRUE(sock.closedByPeer());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ServerLimits, ConnectionsOverTheCapWaitForOneToClose) {
  // Both connections are in their handlers, not waiting for a request.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding{0};
  Router root;
  root.handle("/hold", "GET", [&](ResponseWriter& w, Request&) {
    ++holding;
    released.wait();
    w.write("held");
  });
  root.handle("/", "GET", ok);
  ServerOptions opt;
  opt.max_connections = 2;
  RunningServer s(root.handler(), opt);
  auto port = s.server().port();
  auto first = std::make_unique<RawSocket>(port);
  RawSocket second(port);
  first->send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  second.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  for (int i = 0; i < 200 && holding < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(holding, 2);
  RawSocket third(port);
  third.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  third.setTimeout(std::chrono::milliseconds(300));
  EXPECT_EQ(third.readUntil("ok"), "");
  release.set_value();
  EXPECT_NE(first->readUntil("held").find("held"), std::string::npos);
  first.reset();
  third.setTimeout(std::chrono::seconds(10));
  EXPECT_NE(third.readUntil("ok 0").find("ok 0"), std::string::npos);
}

// At the cap, a new connection takes the place of the one that has waited
// longest for a request's headers, whether it sent none or only some.
TEST(ServerLimits, AtTheCapTheLongestUnfinishedHeaderMakesRoom) {
  ServerOptions opt;
  opt.max_connections = 2;
  RunningServer s(ok, opt);
  auto port = s.server().port();
  RawSocket oldest(port);
  oldest.send("GET / HTTP/1.1\r\nHost: x\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawSocket idle(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawSocket newcomer(port);
  EXPECT_TRUE(servedOnce(newcomer));
  EXPECT_TRUE(oldest.closedByPeer());
  EXPECT_TRUE(servedOnce(idle)) << "the younger waiting connection is still served";
}

// Handlers that wait until released, or until the connection of their
// request gives its place up (a sign-in waiting for its password's hash):
// "/wait?as=user" waits as a signed-in caller. Each answers how its wait ended.
class Waiters {
 public:
  void serve(ResponseWriter& w, Request& r) {
    if (r.path() != "/wait") return ok(w, r);
    if (r.query("as") == "user") callerSignedIn();
    bool stopped = false;
    {
      StopWhenGivenUp watch([&] {
        std::lock_guard lk(mu_);
        stopped = true;
        cv_.notify_all();
      });
      std::unique_lock lk(mu_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lk, [&] { return stopped || released_; });
      --waiting_;
      cv_.notify_all();
    }
    w.write(stopped ? "stopped" : "released");
  }
  // Waits until `n` handlers wait.
  bool waiting(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return waiting_ == n; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
};

// A server of Waiters holding `max_connections`, released before it stops.
struct WaitingServer {
  explicit WaitingServer(std::size_t max_connections, ServerOptions opt = {})
      : server([this](ResponseWriter& w, Request& r) { waiters.serve(w, r); }, limited(max_connections, opt)) {}
  static ServerOptions limited(std::size_t max_connections, ServerOptions opt) {
    opt.max_connections = max_connections;
    return opt;
  }
  ~WaitingServer() { waiters.release(); }
  std::uint16_t port() { return server.server().port(); }

  Waiters waiters;
  RunningServer server;
};

// A connection from `from` that has sent `request`.
std::unique_ptr<RawSocket> sent(std::uint16_t port, const char* from, const std::string& request) {
  auto sock = std::make_unique<RawSocket>(port, from);
  sock->send(request);
  return sock;
}

const std::string kWait = "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kWaitAsUser = "GET /wait?as=user HTTP/1.1\r\nHost: x\r\n\r\n";

// At the limit a newcomer takes the place of a connection of the address
// holding the most, whatever it is doing (here: sending a body), and that one
// is answered 503; the other address's requests in their handlers go on.
TEST(ServerLimits, AtTheLimitANewcomerTakesThePlaceOfTheAddressHoldingTheMost) {
  ServerOptions opt;
  opt.header_timeout = std::chrono::seconds(60);
  WaitingServer s(5, opt);
  Waiters& waiters = s.waiters;
  const auto port = s.port();
  std::vector<std::unique_ptr<RawSocket>> bodies;
  for (int i = 0; i < 3; ++i) {
    bodies.push_back(
        sent(port, "127.0.0.2", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n"));
    ASSERT_EQ(firstStatus(bodies.back()->readUntil("\r\n\r\n")), 100);
    bodies.back()->send("x");
  }
  auto user = sent(port, "127.0.0.3", kWaitAsUser);
  auto anonymous = sent(port, "127.0.0.3", kWait);
  ASSERT_TRUE(waiters.waiting(2));

  RawSocket newcomer(port, "127.0.0.4");
  newcomer.setTimeout(std::chrono::seconds(3));
  EXPECT_TRUE(servedOnce(newcomer));
  std::map<int, int> bodies_seen;
  for (auto& body : bodies) {
    body->setTimeout(std::chrono::milliseconds(300));
    ++bodies_seen[firstStatus(body->readUntil("\r\n"))];
  }
  EXPECT_EQ(bodies_seen, (std::map<int, int>{{0, 2}, {503, 1}}));
  waiters.release();
  EXPECT_NE(user->readUntil("released").find("released"), std::string::npos);
  EXPECT_NE(anonymous->readUntil("released").find("released"), std::string::npos);
}

// A request in its handler whose connection gives its place up: its wait
// ends, its handler's answer comes and the connection closes. A signed-in
// caller's request in progress gives way after every other.
TEST(ServerLimits, AGivenUpHandlersWaitEndsAndASignedInCallerGivesWayLast) {
  WaitingServer s(2);
  Waiters& waiters = s.waiters;
  const auto port = s.port();
  auto user = sent(port, "127.0.0.2", kWaitAsUser);
  ASSERT_TRUE(waiters.waiting(1));
  auto anonymous = sent(port, "127.0.0.2", kWait);
  ASSERT_TRUE(waiters.waiting(2));

  RawSocket newcomer(port, "127.0.0.3");
  newcomer.setTimeout(std::chrono::seconds(3));
  EXPECT_TRUE(servedOnce(newcomer));
  const std::string stopped = anonymous->readUntil("stopped");
  EXPECT_TRUE(stopped.starts_with("HTTP/1.1 200 OK\r\n")) << stopped;
  EXPECT_NE(stopped.find("Connection: close\r\n"), std::string::npos) << stopped;
  EXPECT_TRUE(anonymous->closedByPeer());
  waiters.release();
  EXPECT_NE(user->readUntil("released").find("released"), std::string::npos);
}

// A handler that waits (a sign-in waiting for its password's hash) whose
// client goes away, its connection reset or closed, a signed-in caller's
// too: its wait ends, and its place is free at once for a newcomer.
TEST(ServerLimits, AWaitingHandlerWhoseClientWentAwayGivesItsPlaceUpAtOnce) {
  WaitingServer s(2);
  const auto port = s.port();
  auto reset = sent(port, "127.0.0.2", kWaitAsUser);
  auto closed = sent(port, "127.0.0.3", kWaitAsUser);
  ASSERT_TRUE(s.waiters.waiting(2));
  const linger at_once{1, 0};
  ::setsockopt(reset->fd(), SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  const auto gone = std::chrono::steady_clock::now();
  reset.reset();
  closed.reset();
  RawSocket newcomer(port, "127.0.0.4");
  newcomer.setTimeout(std::chrono::seconds(2));
  EXPECT_TRUE(servedOnce(newcomer));
  EXPECT_TRUE(s.waiters.waiting(0));
  EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(2));
}

// A newcomer that may take no place (its own address holds the connections,
// busy) waits, for the header time at most, and is then answered 503; past
// the few that may wait, one of them is answered 503 at once (one more, or the
// newest waiting, in whose place one more as quiet waits).
TEST(ServerLimits, NewcomersThatMayTakeNoPlaceWaitAmongAFewThenAreAnswered503) {
  ServerOptions opt;
  opt.header_timeout = std::chrono::seconds(2);
  WaitingServer s(2, opt);
  const auto port = s.port();
  auto first = sent(port, "127.0.0.2", kWait);
  auto second = sent(port, "127.0.0.2", kWait);
  ASSERT_TRUE(s.waiters.waiting(2));
  std::vector<std::unique_ptr<RawSocket>> waiting;
  for (int i = 0; i < 9; ++i) waiting.push_back(sent(port, "127.0.0.2", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<int> at_once;
  for (auto& sock : waiting) {
    sock->setTimeout(std::chrono::milliseconds(10));
    at_once.push_back(firstStatus(sock->readUntil("\r\n")));
  }
  EXPECT_EQ(std::count(at_once.begin(), at_once.end(), 503), 1);
  EXPECT_EQ(std::count(at_once.begin(), at_once.end(), 0), 8);
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (at_once[i] != 0) continue;
    waiting[i]->setTimeout(std::chrono::seconds(3));
    EXPECT_EQ(firstStatus(waiting[i]->readUntil("\r\n")), 503);
  }
}

// An address whose connection gave its place up to a quieter newcomer takes
// no place back at once: its new connection waits, while the address that
// had been as busy but not given up keeps its own.
TEST(ServerLimits, AnAddressThatGaveWayTakesNoPlaceBackAtOnce) {
  WaitingServer s(2);
  Waiters& waiters = s.waiters;
  const auto port = s.port();
  // Two addresses, each asking again on its kept-alive connection a while later.
  std::vector<std::unique_ptr<RawSocket>> busy;
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    busy.push_back(std::make_unique<RawSocket>(port, from));
    ASSERT_TRUE(servedOnce(*busy.back()));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& sock : busy) sock->send(kWait);
  ASSERT_TRUE(waiters.waiting(2));

  RawSocket newcomer(port, "127.0.0.4");
  newcomer.setTimeout(std::chrono::seconds(3));
  EXPECT_TRUE(servedOnce(newcomer));
  RawSocket* given_up = nullptr;
  for (auto& sock : busy) {
    sock->setTimeout(std::chrono::milliseconds(300));
    if (sock->readUntil("stopped").find("stopped") != std::string::npos) given_up = sock.get();
  }
  ASSERT_NE(given_up, nullptr);
  const char* again_from = given_up == busy[0].get() ? "127.0.0.2" : "127.0.0.3";
  RawSocket again(port, again_from);
  again.setTimeout(std::chrono::milliseconds(500));
  EXPECT_FALSE(servedOnce(again)) << "served at once after giving its place up";
  waiters.release();
}

// A server closed while a connection waits for room ends that connection
// with the loop its socket belongs to (it does not outlive it in the table).
TEST(ServerLimits, AServerClosedWhileAConnectionWaitsForRoomEndsIt) {
  ServerOptions opt;
  opt.header_timeout = std::chrono::seconds(30);
  std::unique_ptr<RawSocket> busy, waiting;
  {
    WaitingServer s(1, opt);
    busy = sent(s.port(), "127.0.0.2", kWait);
    ASSERT_TRUE(s.waiters.waiting(1));
    waiting = sent(s.port(), "127.0.0.2", "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // Its own address holds the one place: it waits, unanswered.
    waiting->setTimeout(std::chrono::milliseconds(300));
    ASSERT_EQ(waiting->readUntil("\r\n"), "");
  }
  waiting->setTimeout(std::chrono::seconds(2));
  const std::string got = waiting->readUntil("\r\n\r\n");
  EXPECT_TRUE(got.empty() || firstStatus(got) == 503) << got;
  EXPECT_TRUE(waiting->closedByPeer());
}

// The resident memory of this process, in KiB, once the heap handed back
// what it holds free.
long residentKib() {
  ::malloc_trim(0);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// An idle connection keeps neither its last answer nor the buffer its long
// headers grew: 64 connections that each took a 1 MiB answer hold little.
TEST(ServerLimits, AnIdleConnectionKeepsNeitherItsAnswerNorItsLongHeaders) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer keeps freed memory a while: the resident memory tells nothing here";
#endif
  const std::string answer = std::string(1 << 20, 'a') + "end";
  RunningServer s([&answer](ResponseWriter& w, Request&) { w.write(answer); });
  const long before = residentKib();
  std::vector<std::unique_ptr<RawSocket>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<RawSocket>(s.server().port()));
    idle.back()->send(getWithHeaders(1, 60000));
    ASSERT_NE(idle.back()->readUntil("end").find("end"), std::string::npos);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(residentKib() - before, 16 << 10) << "KiB more for 64 idle connections";
}

// Headers longer than a connection's own room take theirs from the budget
// of long headers, one address an eighth of it (here one request's): past
// its share an address's next is 503, past the budget any address's; a
// request that ends gives its room back.
TEST(ServerLimits, LongHeadersTakeTheirRoomFromABudgetOfTheirOwn) {
  ServerOptions opt;
  opt.header_limit = 64 << 10;
  opt.long_header_budget = 128 << 10;
  RunningServer s(ok, opt);
  const auto port = s.server().port();
  const std::string long_start = "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'v');
  auto started = [&](const char* from) {
    auto sock = sent(port, from, long_start);
    sock->setTimeout(std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // read up to the end sent
    return sock;
  };
  auto first = started("127.0.0.2");
  auto same_address = started("127.0.0.2");
  auto other = started("127.0.0.3");
  auto past_budget = started("127.0.0.4");
  EXPECT_EQ(firstStatus(same_address->readUntil("\r\n")), 503);
  EXPECT_EQ(firstStatus(past_budget->readUntil("\r\n")), 503);
  for (auto* sock : {first.get(), other.get()}) {
    sock->send("\r\n\r\n");
    EXPECT_NE(sock->readUntil("ok 0").find("ok 0"), std::string::npos);
  }
  auto again = sent(port, "127.0.0.4", long_start + "\r\n\r\n");
  EXPECT_NE(again->readUntil("ok 0").find("ok 0"), std::string::npos);
}

// A body that no check admitted (a caller without an account sends a small
// one) has the time headers have; a checked caller's has the body's time.
TEST(ServerLimits, ABodyWithoutACheckHasTheTimeOfHeaders) {
  Router root;
  auto& checked = root.group("/in");
  checked.handle("/w", "POST", ok);
  checked.checkBodies([](ResponseWriter&, Request&) -> std::optional<std::string> { return "a"; });
  root.handle("/open", "POST", ok);
  ServerOptions opt;
  opt.header_timeout = std::chrono::seconds(1);
  opt.body_check_for = [&root](const Request& r) { return root.bodyCheck(r); };
  RunningServer s(root.handler(), opt);
  struct Case {
    std::string path;
    int status;  // 0: still reading after 3 s
  } cases[] = {{"/open", 408}, {"/in/w", 0}};
  for (const Case& c : cases) {
    auto sock =
        sent(s.server().port(), "127.0.0.2", "POST " + c.path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nx");
    sock->setTimeout(std::chrono::seconds(3));
    EXPECT_EQ(firstStatus(sock->readUntil("\r\n")), c.status) << c.path;
  }
}

// The connection limit drawn from the descriptors and the memory a process has.
TEST(ServerLimits, TheConnectionLimitFollowsDescriptorsAndMemory) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  struct Case {
    std::size_t open_files, kept;
    std::uint64_t memory;
    std::size_t limit;
  } cases[] = {
      {1 << 20, 3024, 2 * kGiB, 4096},          // a quarter of the memory at 128 KiB each
      {20000, 3024, 24 * kGiB, 14854},          // the descriptors left, less an eighth
      {1024, 3024, 8 * kGiB, 448},              // kept more than half of them: half
      {100, 3024, std::uint64_t{1} << 20, 64},  // at least 64
  };
  for (const Case& c : cases)
    EXPECT_EQ(connectionsFor(c.open_files, c.kept, c.memory), c.limit) << c.open_files << " " << c.memory;

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(raiseOpenFileLimit(), old.rlim_max);
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, old.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_GT(processMemory(), std::uint64_t{64} << 20);
}

// The memory bound read from a control group: v2's memory.max, v1's
// memory.limit_in_bytes in the memory controller's hierarchy (found through
// the mounts, a container's mount showing its own group as the top), the
// lowest of the group and those above it, never above the machine's.
TEST(ServerLimits, TheMemoryBoundOfAControlGroupV1OrV2) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20, kMachine = 24576 * kMiB;
  const std::string kV1Mounts =
      "25 1 0:22 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
      "31 25 0:26 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
      "33 25 0:28 /box /sys/fs/cgroup/memory rw,nosuid shared:11 - cgroup cgroup rw,memory\n";
  struct Case {
    std::string name, groups, mounts;
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t bytes;
    MemoryBound::From from;
  } cases[] = {
      {"no group", "", "", {}, kMachine, MemoryBound::From::machine},
      {"v2, bounded above the process's group",
       "0::/a/b\n",
       "",
       {{"sys/fs/cgroup/a/b/memory.max", "max\n"}, {"sys/fs/cgroup/a/memory.max", "134217728\n"}},
       128 * kMiB,
       MemoryBound::From::group_v2},
      {"v1 inside a container",
       "5:cpu,cpuacct:/box/app\n4:memory:/box/app\n",
       kV1Mounts,
       {{"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "67108864\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       64 * kMiB,
       MemoryBound::From::group_v1},
      {"v1 unbounded",
       "4:memory:/box\n",
       kV1Mounts,
       {{"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       kMachine,
       MemoryBound::From::machine},
  };
  for (const Case& c : cases) {
    TempDir root;
    root.write("proc/self/cgroup", c.groups);
    root.write("proc/self/mountinfo", c.mounts);
    for (const auto& [file, text] : c.files) root.write(file, text);
    const MemoryBound got = memoryBound(kMachine, root.path().string());
    EXPECT_EQ(got.bytes, c.bytes) << c.name;
    EXPECT_EQ(got.from, c.from) << c.name;
  }
  EXPECT_NE(connectionLimitReason(1 << 20, 3024, {std::uint64_t{2} << 30, MemoryBound::From::group_v1})
                .find("control group's (v1)"),
            std::string::npos);
  // The descriptors kept are those the limit was drawn with: all that were
  // asked for, or half where that left fewer for connections.
  EXPECT_NE(connectionLimitReason(20000, 3024, {std::uint64_t{24} << 30, MemoryBound::From::machine})
                .find("from the descriptors: 20000 open files, 3024 kept for the rest of the process"),
            std::string::npos);
  EXPECT_NE(connectionLimitReason(1024, 3024, {std::uint64_t{8} << 30, MemoryBound::From::machine})
                .find("from the descriptors: 1024 open files, 512 kept for the rest of the process"),
            std::string::npos);
}

// One client address holds only so many connections; another is served.
TEST(ServerLimits, ConnectionsPerAddress) {
  ServerOptions opt;
  opt.max_connections_per_address = 2;
  RunningServer s(ok, opt);
  auto port = s.server().port();
  RawSocket first(port), second(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawSocket third(port);
  EXPECT_TRUE(third.closedByPeer()) << "a third connection from the same address";
  RawSocket other(port, "127.0.0.2");
  EXPECT_TRUE(servedOnce(other));
  first.close();
  bool again = false;
  for (int i = 0; i < 100 && !again; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RawSocket next(port);
    again = servedOnce(next);
  }
  EXPECT_TRUE(again) << "a closed connection gives its place back";
}

// Headers have header_timeout from the connection, and on a kept-alive
// connection from the request's first byte, however long it may stay idle.
TEST(ServerLimits, UnfinishedHeadersAreCutOff) {
  ServerOptions opt;
  opt.header_timeout = std::chrono::seconds(1);
  opt.idle_timeout = std::chrono::seconds(60);
  RunningServer s(ok, opt);
  struct Case {
    std::string name, before, unfinished;
  } cases[] = {
      {"first request", "", "GET / HTTP/1.1\r\nHost: x\r\n"},
      {"kept-alive request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "GET / HT"},
  };
  for (const Case& c : cases) {
    RawSocket sock(s.server().port());
    if (!c.before.empty()) {
      sock.send(c.before);
      ASSERT_NE(sock.readUntil("ok 0").find("ok 0"), std::string::npos) << c.name;
    }
    sock.send(c.unfinished);
    EXPECT_TRUE(sock.closedByPeer()) << c.name;
  }
}

// Out of descriptors, the accept loop pauses instead of spinning, and takes
// the waiting connections once descriptors are free again.
TEST(ServerLimits, AcceptBacksOffWhenOutOfDescriptors) {
  RunningServer s(ok);
  auto port = s.server().port();
  std::vector<std::unique_ptr<RawSocket>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<RawSocket>());

  DescriptorsUsedUp used_up;
  for (auto& c : clients) c->connectTo(port);
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::getrusage(RUSAGE_SELF, &after);
  auto cpu = [](const rusage& u) {
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  EXPECT_LT(cpu(after) - cpu(before), std::chrono::milliseconds(200));

  used_up.release();
  for (auto& c : clients) EXPECT_TRUE(servedOnce(*c));
}

// Out of descriptors, the connection that has waited longest for a
// request's headers gives its descriptor to a new one.
TEST(ServerLimits, OutOfDescriptorsTheLongestWaitingConnectionMakesRoom) {
  ServerOptions opt;
  opt.header_timeout = std::chrono::seconds(60);
  RunningServer s(ok, opt);
  auto port = s.server().port();
  RawSocket idle(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawSocket newcomer;
  DescriptorsUsedUp used_up;
  newcomer.connectTo(port);
  EXPECT_TRUE(servedOnce(newcomer));
  EXPECT_TRUE(idle.closedByPeer());
}

TEST(ServerBarrier, AFailedRequestIsAnswered500AndLoggedOnce) {
  std::mutex mu;
  std::vector<std::string> log;
  Router root;
  root.handle("/throws", "GET", [](ResponseWriter& w, Request&) {
    w.write("partial");
    throw std::runtime_error("boom");
  });
  root.handle("/unsendable", "GET", [](ResponseWriter& w, Request&) {
    w.headers().set("X-Copied", std::string(70000, 'h'));
    w.write("never sent");
  });
  root.handle("/ok", "GET", ok);
  ServerOptions opt;
  opt.log = [&](const std::string& line) {
    std::lock_guard lk(mu);
    log.push_back(line);
  };
  std::atomic<bool> fail_routing{false};
  opt.body_limit_for = [&](const Request&) -> std::size_t {
    if (fail_routing) throw std::runtime_error("routing failed");
    return 0;
  };
  RunningServer s(root.handler(), opt);
  auto c = s.client();

  struct Case {
    std::string target, log;
  } cases[] = {
      {"/throws?token=secret", "http: panic serving GET /throws HTTP/1.1: boom"},
      {"/unsendable", "http: cannot send the answer to GET /unsendable HTTP/1.1: header X-Copied of 70000 bytes"},
  };
  for (const auto& k : cases) {
    {
      std::lock_guard lk(mu);
      log.clear();
    }
    auto r = c.get(k.target, {{"X-Secret", "s3cret"}});
    EXPECT_EQ(r.status, 500) << k.target;
    EXPECT_EQ(r.body, "Internal Server Error\n") << k.target;
    std::lock_guard lk(mu);
    EXPECT_EQ(log, std::vector<std::string>{k.log});
  }

  fail_routing = true;
  auto failed = c.get("/ok");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Internal Server Error\n");
  fail_routing = false;
  EXPECT_EQ(c.get("/ok").body, "ok 0");
}

}  // namespace

}  // namespace unit_platform_http
