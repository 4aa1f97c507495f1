#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/files.hpp"
#include "platform/http/router.hpp"
#include "test_server.hpp"

namespace unit_platform_http {

using namespace vd;
using namespace vd::http;

namespace {

// Answers with what it saw of the request.
void echo(ResponseWriter& w, Request& r) {
  w.headers().set("Content-Type", "text/plain");
  w.write(r.method() + " " + r.path() + " body=" + r.body() + " remote=" + (r.remoteAddr().empty() ? "no" : "yes") +
          " tls=" + (r.tls() ? "yes" : "no"));
}

TEST(Server, KeepAliveServesPipelinedRequestsOnOneConnection) {
  RunningServer s(echo);
  auto answers = s.client().raw(
      "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "GET /three HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      0);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].body, "GET /one body= remote=yes tls=no");
  EXPECT_EQ(answers[1].body, "POST /two body=abc remote=yes tls=no");
  EXPECT_EQ(answers[2].body, "GET /three body= remote=yes tls=no");
  EXPECT_EQ(answers[2].header("Connection"), "close");
}

TEST(Server, Http10AnswersAndCloses) {
  RunningServer s(echo);
  // Reading until the server closes returns after the one answer.
  auto answers = s.client().raw("GET /old HTTP/1.0\r\n\r\n", 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].body, "GET /old body= remote=yes tls=no");
}

TEST(Server, ExpectContinueAsksForTheBody) {
  RunningServer s(echo);
  RawSocket sock(s.server().port());
  sock.send("POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(sock.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  sock.send("hello");
  std::string answer = sock.readUntil("tls=no");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("POST /up body=hello"), std::string::npos) << answer;
}

TEST(Server, SizeLimits) {
  ServerOptions opt;
  opt.header_limit = 2048;
  opt.body_limit = 16;
  RunningServer s(echo, opt);
  auto client = s.client();

  auto big_header = client.get("/", {{"X-Big", std::string(4096, 'a')}});
  EXPECT_EQ(big_header.status, 431);
  EXPECT_EQ(big_header.body, "431 Request Header Fields Too Large");

  EXPECT_EQ(client.post("/", std::string(16, 'b')).status, 200);
  auto big_body = client.post("/", std::string(17, 'b'));
  EXPECT_EQ(big_body.status, 413);
  auto chunked = client.raw(
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
      "chunked\r\n\r\n10\r\n0123456789abcdef\r\n5\r\nmore!\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.at(0).status, 413);
}

TEST(Server, BadRequestsAreRefused) {
  RunningServer s(echo);
  EXPECT_EQ(s.client().raw("GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n").at(0).status, 400);
  EXPECT_EQ(s.client().raw("NONSENSE\r\n\r\n").at(0).status, 400);
  EXPECT_EQ(s.client().raw("POST / HTTP/1.1\r\nHost: x\r\nExpect: magic\r\nContent-Length: 1\r\n\r\nx").at(0).status,
            417);
}

TEST(Server, ResponseHeadersDateSniffingAndEmptyBodies) {
  Router root;
  root.handle("/json", "GET", [](ResponseWriter& w, Request&) { w.write("{\"a\":\"\\u003c\"}\n"); });
  root.handle("/html", "GET", [](ResponseWriter& w, Request&) { w.write("<html><body>x</body></html>"); });
  root.handle("/empty", "GET", [](ResponseWriter&, Request&) {});
  root.handle("/typed", "GET", [](ResponseWriter& w, Request&) {
    w.headers().set("Content-Type", "application/json");
    w.write("{}");
  });
  root.handle("/cookies", "GET", [](ResponseWriter& w, Request&) {
    w.setCookie({"A", "1", "/"});
    w.setCookie({"B", "2", "/"});
    w.writeHeader(204);
  });
  root.handle("/throws", "GET", [](ResponseWriter& w, Request&) {
    w.write("partial");
    throw std::runtime_error("boom");
  });
  RunningServer s(root.handler());
  auto client = s.client();

  auto json = client.get("/json");
  EXPECT_EQ(json.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(parseHttpDate(json.header("Date")).has_value()) << json.header("Date");
  EXPECT_EQ(client.get("/html").header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(client.get("/typed").header("Content-Type"), "application/json");

  auto empty = client.get("/empty");
  EXPECT_EQ(empty.status, 200);
  EXPECT_FALSE(empty.hasHeader("Content-Type"));
  EXPECT_EQ(empty.header("Content-Length"), "0");

  auto cookies = client.get("/cookies");
  EXPECT_EQ(cookies.status, 204);
  EXPECT_EQ(cookies.headerValues("Set-Cookie"), (std::vector<std::string>{"A=1; Path=/", "B=2; Path=/"}));
  EXPECT_EQ(client.cookie("A"), "1");

  auto failed = client.get("/throws");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Internal Server Error\n");
  EXPECT_EQ(client.get("/json").status, 200);  // the server goes on

  auto not_allowed = client.post("/json", "");
  EXPECT_EQ(not_allowed.status, 405);
  EXPECT_EQ(not_allowed.body, "");
}

TEST(Server, ClientSendsItsCookieJarBack) {
  Router root;
  root.handle("/set", "GET", [](ResponseWriter& w, Request&) { w.setCookie({"VDAUTH", "s1", "/"}); });
  root.handle("/read", "GET", [](ResponseWriter& w, Request& r) { w.write(r.cookie("VDAUTH").value_or("none")); });
  root.handle("/clear", "GET", [](ResponseWriter& w, Request&) { w.setCookie({"VDAUTH", "", "/", "", 0}); });
  RunningServer s(root.handler());
  auto client = s.client();
  EXPECT_EQ(client.get("/read").body, "none");
  client.get("/set");
  EXPECT_EQ(client.get("/read").body, "s1");
  client.get("/clear");
  EXPECT_EQ(client.get("/read").body, "none");
}

// With every worker held by a blocked handler and more blocked requests
// queued behind them, a request that cannot block is still answered: it
// runs on the I/O thread, not behind the queue.
TEST(Server, NonBlockingRequestsPassBlockedHandlers) {
  constexpr int kBlocked = 64;
  constexpr std::size_t kWorkers = 4;
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool released = false;
  Router root;
  root.handle("/block", "GET", [&](ResponseWriter& w, Request&) {
    std::unique_lock lk(mu);
    ++entered;
    cv.notify_all();
    cv.wait(lk, [&] { return released; });
    w.write("unblocked");
  });
  root.handleNonBlocking("/", "GET", [](ResponseWriter& w, Request&) { w.write("index"); });
  ServerOptions opt;
  opt.worker_threads = kWorkers;
  opt.non_blocking = [&root](const Request& r) { return root.nonBlocking(r); };
  RunningServer s(root.handler(), opt);
  std::vector<std::unique_ptr<RawSocket>> blocked;
  for (int i = 0; i < kBlocked; ++i) {
    blocked.push_back(std::make_unique<RawSocket>(s.server().port()));
    blocked.back()->send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return entered == static_cast<int>(kWorkers); });
  }
  auto client = s.client();
  for (int i = 0; i < 3; ++i) {
    auto r = client.get("/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "index");
  }
  EXPECT_EQ(client.get("/nowhere").status, 404);
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(entered, static_cast<int>(kWorkers));
    released = true;
  }
  cv.notify_all();
  for (auto& b : blocked) EXPECT_NE(b->readUntil("unblocked").find("unblocked"), std::string::npos);
}

// At most running_handlers handlers run at once and the others wait their
// turn; a handler gives its place up by calling leaveRunningHandlers() or by
// running for long_handler, and every request is answered in the end.
TEST(Server, HandlersRunAtOnceUpToTheLimit) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds long_handler;
    bool leave;
    int runs_at_once;
  };
  constexpr int kRequests = 6;
  const Case cases[] = {
      {"the limit holds", 60s, false, 2},
      {"a handler that leaves gives its place up", 60s, true, kRequests},
      {"a long handler gives its place up", 20ms, false, kRequests},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::condition_variable cv;
    int entered = 0;
    bool released = false;
    ServerOptions opt;
    opt.running_handlers = 2;
    opt.long_handler = c.long_handler;
    RunningServer s(
        [&](ResponseWriter& w, Request&) {
          if (c.leave) leaveRunningHandlers();
          std::unique_lock lk(mu);
          ++entered;
          cv.notify_all();
          cv.wait(lk, [&] { return released; });
          w.write("done");
        },
        opt);
    std::vector<std::unique_ptr<RawSocket>> clients;
    for (int i = 0; i < kRequests; ++i) {
      clients.push_back(std::make_unique<RawSocket>(s.server().port()));
      clients.back()->send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    {
      std::unique_lock lk(mu);
      EXPECT_TRUE(cv.wait_for(lk, 10s, [&] { return entered == c.runs_at_once; })) << entered << " entered";
    }
    std::this_thread::sleep_for(100ms);
    {
      std::lock_guard lk(mu);
      EXPECT_EQ(entered, c.runs_at_once);
      released = true;
    }
    cv.notify_all();
    for (auto& b : clients) EXPECT_NE(b->readUntil("done").find("done"), std::string::npos);
  }
}

// A file too large for the cache is not read on an I/O thread: its request
// is run again on a handler thread, from the path it came with; a small file
// is answered where it was read, and so is a longer one once it is kept.
TEST(Server, LargeStaticFileMovesToAHandlerThread) {
  TempDir dir;
  std::string big(9u << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  dir.write("big.bin", big);
  dir.write("kept.bin", big.substr(0, 5u << 20));
  dir.write("small.txt", "small");
  std::mutex mu;
  std::vector<std::thread::id> runs;
  Handler files = stripPrefix("/static", fileServer(dir.path().string()));
  Router root;
  root.handlePrefixNonBlocking("/static/", [&](ResponseWriter& w, Request& r) {
    {
      std::lock_guard lk(mu);
      runs.push_back(std::this_thread::get_id());
    }
    files(w, r);
  });
  ServerOptions opt;
  opt.non_blocking = [&root](const Request& r) { return root.nonBlocking(r); };
  RunningServer s(root.handler(), opt);
  auto client = s.client();

  auto small = client.get("/static/small.txt");
  EXPECT_EQ(small.body, "small");
  EXPECT_EQ(runs.size(), 1u);
  for (int i = 0; i < 2; ++i) {
    runs.clear();
    auto r = client.get("/static/big.bin");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == big) << "a body of " << r.body.size() << " bytes";
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0], runs[1]);
  }
  runs.clear();
  auto part = client.get("/static/big.bin", {{"Range", "bytes=4096-4100"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, big.substr(4096, 5));
  for (const std::size_t hops : {2u, 1u}) {
    runs.clear();
    auto r = client.get("/static/kept.bin");
    EXPECT_TRUE(r.body == big.substr(0, 5u << 20)) << "a body of " << r.body.size() << " bytes";
    EXPECT_EQ(runs.size(), hops);
  }
  EXPECT_FALSE(moveToWorker());  // not on an I/O thread
}

TEST(Server, ShutdownWaitsForRequestsInFlight) {
  std::promise<void> entered;
  std::promise<void> release;
  auto release_future = release.get_future().share();
  std::atomic<bool> first{true};
  RunningServer s([&](ResponseWriter& w, Request&) {
    if (first.exchange(false)) entered.set_value();
    release_future.wait();
    w.write("done");
  });
  auto client = s.client();
  auto answer = std::async(std::launch::async, [&] { return client.get("/slow"); });
  entered.get_future().wait();
  auto releaser = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  EXPECT_TRUE(s.stop(std::chrono::seconds(10)).has_value());
  auto r = answer.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "done");
  releaser.get();
}

TEST(Server, ShutdownReportsRequestsLeftAtTheDeadline) {
  std::promise<void> entered;
  std::promise<void> release;
  auto release_future = release.get_future().share();
  std::optional<RunningServer> s;
  s.emplace([&](ResponseWriter& w, Request&) {
    entered.set_value();
    release_future.wait();
    w.write("late");
  });
  auto client = s->client();
  auto answer = std::async(std::launch::async, [&] {
    try {
      return client.get("/stuck").status;
    } catch (const std::exception&) {
      return 0;
    }
  });
  entered.get_future().wait();
  auto result = s->stop(std::chrono::milliseconds(50));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("1 request"), std::string::npos) << result.error();
  release.set_value();
  s.reset();  // waits for the handler, then drops its connection
  EXPECT_EQ(answer.get(), 0);
}

TEST(Server, ListenRefusesABusyPortAndReadsAddressForms) {
  Server a([](ResponseWriter&, Request&) {});
  ASSERT_TRUE(a.listen("127.0.0.1:0").has_value());
  Server b([](ResponseWriter&, Request&) {});
  auto busy = b.listen("127.0.0.1:" + std::to_string(a.port()));
  ASSERT_FALSE(busy.has_value());
  EXPECT_NE(busy.error().find("address already in use"), std::string::npos) << busy.error();
  Server c([](ResponseWriter&, Request&) {});
  EXPECT_TRUE(c.listen(":0").has_value());
  EXPECT_NE(c.port(), 0);
  Server d([](ResponseWriter&, Request&) {});
  EXPECT_FALSE(d.listen("no-port").has_value());
}

TEST(Server, ServesOverTls) {
  TempDir dir;
  std::string cert = (dir.path() / "cert.pem").string();
  std::string key = (dir.path() / "key.pem").string();
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost"
      " -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl is not available";
  Server bad([](ResponseWriter&, Request&) {});
  EXPECT_FALSE(bad.listen("127.0.0.1:0", TlsFiles{cert, (dir.path() / "missing.pem").string()}).has_value());

  RunningServer s(echo, {}, TlsFiles{cert, key});
  auto r = s.client(true).post("/secure", "x");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST /secure body=x remote=yes tls=yes");
}

}  // namespace

}  // namespace unit_platform_http
