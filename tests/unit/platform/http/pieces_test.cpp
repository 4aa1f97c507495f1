// Answers whose rest is made piece by piece after the handler returned:
// whole and identical over HTTP/1.1 chunks and HTTP/1.0, or unframed under
// the length the handler promised, cut short when the rest fails or throws,
// made one piece at a time as the reader takes them (whole when the reader
// pauses midway), and a reader that stops reading holds no handler thread
// and is told once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/router.hpp"
#include "test_server.hpp"

namespace unit_platform_http {

namespace {

// 40 pieces of 50,000 bytes, each piece's bytes telling its number.
std::string pieceOf(int i) { return std::string(50'000, static_cast<char>('a' + i % 26)); }
std::string wholeAnswer(int count = 40) {
  std::string all;
  for (int i = 0; i < count; ++i) all += pieceOf(i);
  return all;
}

// The body of a chunked answer read whole, its head left out.
std::string dechunked(const std::string& answer) {
  std::string body;
  std::size_t at = answer.find("\r\n\r\n");
  if (at == std::string::npos) return body;
  for (at += 4;;) {
    const std::size_t eol = answer.find("\r\n", at);
    if (eol == std::string::npos) return body;
    const std::size_t size = std::stoul(answer.substr(at, eol - at), nullptr, 16);
    if (size == 0) return body;
    body.append(answer, eol + 2, size);
    at = eol + 2 + size + 2;
  }
}

// The pieces after the first (which the handler writes), or a failure after `fail_after`.
struct Counted {
  std::atomic<int> made{0};
  std::atomic<int> cuts{0};
  std::atomic<std::uint64_t> cut_at{0};
};
class Rest : public BodyPieces {
 public:
  Rest(int count, int fail_after, bool throws, Counted* counted)
      : count_(count), fail_after_(fail_after), throws_(throws), counted_(counted) {}
  Step next(std::string& out, std::size_t) override {
    if (counted_) ++counted_->made;
    if (next_ == fail_after_) {
      if (throws_) throw std::runtime_error("midway");
      return Step::Failed;
    }
    out = pieceOf(next_++);
    return next_ >= count_ ? Step::Last : Step::More;
  }
  void cut(std::uint64_t sent) override {
    if (!counted_) return;
    ++counted_->cuts;
    counted_->cut_at = sent;
  }

 private:
  int next_ = 1;
  int count_;
  int fail_after_;
  bool throws_;
  Counted* counted_;
};

void addPieceRoutes(Router& root, Counted* counted = nullptr, int count = 40) {
  root.handle("/long", "GET", [=](ResponseWriter& w, Request&) {
    w.headers().set("X-Kind", "long");
    w.write(pieceOf(0));
    w.sendInPieces(std::make_unique<Rest>(count, -1, false, counted));
  });
  root.handle("/failed", "GET", [](ResponseWriter& w, Request&) {
    w.write(pieceOf(0));
    w.sendInPieces(std::make_unique<Rest>(40, 2, false, nullptr));
  });
  root.handle("/throws", "GET", [](ResponseWriter& w, Request&) {
    w.write(pieceOf(0));
    w.sendInPieces(std::make_unique<Rest>(40, 2, true, nullptr));
  });
  root.handle("/short", "GET", [](ResponseWriter& w, Request&) { w.write("short"); });
}

std::size_t processThreads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The threads of the process once their number holds still: threads of
// earlier tests in this process may still be ending.
std::size_t settledThreads() {
  std::size_t last = processThreads();
  for (int still = 0, waited = 0; still < 3 && waited < 50; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t now = processThreads();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

}  // namespace

TEST(Pieces, ArriveWholeInChunksAndTheConnectionGoesOn) {
  Router root;
  addPieceRoutes(root);
  RunningServer s(root.handler());
  auto answers = s.client().raw(
      "GET /long HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /short HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(answers[0].hasHeader("Content-Length"));
  EXPECT_EQ(answers[0].header("X-Kind"), "long");
  EXPECT_EQ(answers[0].header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(answers[0].body == wholeAnswer()) << answers[0].body.size() << " bytes";
  // An answer written whole keeps its length.
  EXPECT_EQ(answers[1].body, "short");
  EXPECT_EQ(answers[1].header("Content-Length"), "5");
}

TEST(Pieces, Http10AnswerEndsWithTheConnection) {
  Router root;
  addPieceRoutes(root);
  RunningServer s(root.handler());
  auto answers = s.client().raw("GET /long HTTP/1.0\r\n\r\n", 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].hasHeader("Transfer-Encoding"));
  EXPECT_FALSE(answers[0].hasHeader("Content-Length"));
  EXPECT_TRUE(answers[0].body == wholeAnswer()) << answers[0].body.size() << " bytes";
}

// A rest of a known length goes unframed under its Content-Length and the
// connection goes on after it (over HTTP/1.0 too, where its client keeps
// it); a rest that makes fewer bytes than it promised is cut short, and one
// that makes more never sends them.
TEST(Pieces, ARestOfAKnownLengthKeepsItAndTheConnection) {
  Router root;
  addPieceRoutes(root);
  root.handle("/sized/{made}", "GET", [](ResponseWriter& w, Request& r) {
    w.write(pieceOf(0));
    w.sendInPieces(std::make_unique<Rest>(std::stoi(std::string(r.pathValue("made"))), -1, false, nullptr),
                   wholeAnswer().size());
  });
  RunningServer s(root.handler());
  const std::string length = std::to_string(wholeAnswer().size());
  for (const char* version : {"HTTP/1.1", "HTTP/1.0"}) {
    auto answers = s.client().raw(std::string("GET /sized/40 ") + version +
                                      "\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"
                                      "GET /short HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                  2);
    ASSERT_EQ(answers.size(), 2u) << version;
    EXPECT_EQ(answers[0].header("Content-Length"), length) << version;
    EXPECT_FALSE(answers[0].hasHeader("Transfer-Encoding")) << version;
    EXPECT_TRUE(answers[0].body == wholeAnswer()) << version << ": " << answers[0].body.size() << " bytes";
    EXPECT_EQ(answers[1].body, "short") << version;
  }
  for (const char* made : {"39", "41"}) {
    RawSocket sock(s.server().port());
    sock.send(std::string("GET /sized/") + made + " HTTP/1.1\r\nHost: x\r\n\r\nGET /short HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string got = sock.readUntil("never in the answer");
    const std::size_t body = got.size() - std::min(got.size(), got.find("\r\n\r\n") + 4);
    EXPECT_NE(got.find("Content-Length: " + length + "\r\n"), std::string::npos) << made;
    // The connection closes before it answers the next request.
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << made;
    if (std::string(made) == "39") {
      EXPECT_LT(body, wholeAnswer().size()) << made;
    } else {
      EXPECT_EQ(body, wholeAnswer().size()) << made;
    }
    EXPECT_TRUE(wholeAnswer().compare(0, body, got, got.size() - body, body) == 0) << made;
  }
  EXPECT_EQ(s.client().get("/short").body, "short");
}

// An answer whose rest cannot be completed closes the connection before its
// last chunk: the client sees it cut short, never as a whole answer.
TEST(Pieces, FailedOrThrowingRestIsCutShort) {
  Router root;
  addPieceRoutes(root);
  RunningServer s(root.handler());
  for (const char* path : {"/failed", "/throws"}) {
    RawSocket sock(s.server().port());
    sock.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string got = sock.readUntil("never in the answer");
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << path;
    EXPECT_NE(got.find(pieceOf(1)), std::string::npos) << path;
    EXPECT_FALSE(got.ends_with("0\r\n\r\n")) << path;
  }
  EXPECT_EQ(s.client().get("/short").body, "short");
}

// With one handler thread, readers that stop reading long answers hold no
// thread: others are served at once; only a few pieces are made ahead of
// what the socket took; each stalled answer is cut once at the write time
// limit, and the connection is closed.
TEST(Pieces, StalledReadersHoldNoThreadAndAreCutOnce) {
  Counted counted;
  Router root;
  addPieceRoutes(root, &counted, 100000);
  ServerOptions opt;
  opt.worker_threads = 1;
  opt.resting_threads = 1;
  opt.write_timeout = std::chrono::seconds(2);
  RunningServer s(root.handler(), opt);
  std::vector<std::unique_ptr<RawSocket>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<RawSocket>(s.server().port()));
    stalled.back()->send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.client().get("/short").body, "short");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Each answer makes a piece only once the one before went out, and no more
  // while a megabyte waits for its reader: far from the 100,000 pieces, and
  // from the few megabytes the connections' buffers would take.
  EXPECT_LT(counted.made.load(), 4 * 40);
  for (int waited = 0; counted.cuts.load() < 4 && waited < 100; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(counted.cuts.load(), 4);
  EXPECT_GT(counted.cut_at.load(), 0u);
  for (auto& sock : stalled) EXPECT_TRUE(sock->closedByPeer());
  EXPECT_EQ(s.client().get("/short").body, "short");
}

// A reader that stops midway and reads on later gets the whole answer: the
// pieces go on once it has taken most of what waited for it.
TEST(Pieces, AReaderThatPausesMidwayGetsTheWholeAnswer) {
  Counted counted;
  Router root;
  addPieceRoutes(root, &counted, 200);
  RunningServer s(root.handler());
  RawSocket sock(s.server().port());
  sock.send("GET /long HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got = sock.readUntil(pieceOf(1));
  // Until the server waits for this reader: no piece made for a while.
  for (int last = -1, waited = 0; waited < 50 && counted.made.load() != last; ++waited) {
    last = counted.made.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LT(counted.made.load(), 199) << "the server waited for the reader before the end";
  got += sock.readUntil("\r\n0\r\n\r\n");
  EXPECT_TRUE(dechunked(got) == wholeAnswer(200)) << got.size() << " bytes";
  EXPECT_EQ(counted.cuts.load(), 0);
}

// A stalled reader that resets its connection gives its answer back at
// once, not at the write time limit: its owner may ask again.
TEST(Pieces, AStalledReaderThatResetsIsCutAtOnce) {
  Counted counted;
  Router root;
  addPieceRoutes(root, &counted, 100000);
  ServerOptions opt;
  opt.write_timeout = std::chrono::seconds(60);
  RunningServer s(root.handler(), opt);
  RawSocket stalled(s.server().port());
  stalled.send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
  // Until the server waits for the reader: no piece made for a while.
  for (int last = -1, waited = 0; waited < 50 && counted.made.load() != last; ++waited) {
    last = counted.made.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(counted.cuts.load(), 0);
  stalled.reset();
  for (int waited = 0; counted.cuts.load() == 0 && waited < 50; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(counted.cuts.load(), 1);
}

// A burst that needs many handler threads: once it is over, the threads
// past the resting ones end.
TEST(Pieces, HandlerThreadsGoBackToTheirRestingNumberAfterABurst) {
  Router root;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  bool go = false;
  // Each handler waits until all twelve run at once.
  root.handle("/slow", "GET", [&](ResponseWriter& w, Request&) {
    std::unique_lock lk(mu);
    ++inside;
    cv.notify_all();
    cv.wait_for(lk, std::chrono::seconds(30), [&] { return go; });
    w.write("done");
  });
  root.handle("/fast", "GET", [](ResponseWriter& w, Request&) { w.write("fast"); });
  ServerOptions opt;
  opt.worker_threads = 16;
  opt.resting_threads = 2;
  opt.running_handlers = 16;
  opt.idle_thread_limit = std::chrono::milliseconds(200);
  RunningServer s(root.handler(), opt);
  EXPECT_EQ(s.client().get("/fast").body, "fast");  // every thread of the server has started
  const std::size_t resting = settledThreads();
  std::vector<std::thread> clients;
  for (int i = 0; i < 12; ++i) clients.emplace_back([&] { EXPECT_EQ(s.client().get("/slow").body, "done"); });
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return inside == 12; }));
  }
  EXPECT_GE(processThreads(), resting + 12 + 10);  // the clients and the handlers
  {
    std::lock_guard lk(mu);
    go = true;
  }
  cv.notify_all();
  for (auto& t : clients) t.join();
  std::size_t now = processThreads();
  for (int waited = 0; now > resting && waited < 400; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = processThreads();
  }
  EXPECT_EQ(now, resting);
}

}  // namespace unit_platform_http
