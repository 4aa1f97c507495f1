// Answers sent as they are written: whole and identical over HTTP/1.1
// chunks and HTTP/1.0, cut short when the handler aborts or fails midway,
// a client that stops reading frees the handler, and its handler's thread
// is free once the handler is done.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "platform/http/router.hpp"
#include "test_server.hpp"

namespace unit_platform_http {

namespace {

// 40 pieces of 50,000 bytes, each piece's bytes telling its number.
std::string pieceOf(int i) { return std::string(50'000, static_cast<char>('a' + i % 26)); }
std::string wholeAnswer() {
  std::string all;
  for (int i = 0; i < 40; ++i) all += pieceOf(i);
  return all;
}

void addStreamingRoutes(Router& root) {
  root.handle("/long", "GET", [](ResponseWriter& w, Request&) {
    w.headers().set("X-Kind", "long");
    w.sendAsWritten();
    for (int i = 0; i < 40; ++i) w.write(pieceOf(i));
  });
  root.handle("/aborted", "GET", [](ResponseWriter& w, Request&) {
    w.sendAsWritten();
    w.write(pieceOf(0));
    w.abort();
  });
  root.handle("/throws", "GET", [](ResponseWriter& w, Request&) {
    w.sendAsWritten();
    w.write(pieceOf(0));
    throw std::runtime_error("midway");
  });
  root.handle("/short", "GET", [](ResponseWriter& w, Request&) { w.write("short"); });
}

}  // namespace

TEST(StreamedAnswer, ArrivesWholeInChunksAndTheConnectionGoesOn) {
  Router root;
  addStreamingRoutes(root);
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

TEST(StreamedAnswer, Http10AnswerEndsWithTheConnection) {
  Router root;
  addStreamingRoutes(root);
  RunningServer s(root.handler());
  auto answers = s.client().raw("GET /long HTTP/1.0\r\n\r\n", 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].hasHeader("Transfer-Encoding"));
  EXPECT_FALSE(answers[0].hasHeader("Content-Length"));
  EXPECT_TRUE(answers[0].body == wholeAnswer()) << answers[0].body.size() << " bytes";
}

// An answer that cannot be completed closes the connection before its last
// chunk: the client sees it cut short, never as a whole answer.
TEST(StreamedAnswer, AbortedOrFailedAnswerIsCutShort) {
  Router root;
  addStreamingRoutes(root);
  RunningServer s(root.handler());
  for (const char* path : {"/aborted", "/throws"}) {
    RawSocket sock(s.server().port());
    sock.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string got = sock.readUntil("never in the answer");
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << path;
    EXPECT_NE(got.find(pieceOf(0)), std::string::npos) << path;
    EXPECT_FALSE(got.ends_with("0\r\n\r\n")) << path;
  }
  EXPECT_EQ(s.client().get("/short").body, "short");
}

// A client that asks for a long answer and never reads it: the write fails
// at the write time limit, the handler learns that the client is gone and
// ends, and the server serves others meanwhile and after.
TEST(StreamedAnswer, ClientThatStopsReadingFreesTheHandler) {
  std::promise<std::size_t> written;
  Router root;
  root.handle("/endless", "GET", [&](ResponseWriter& w, Request&) {
    w.sendAsWritten();
    std::size_t bytes = 0;
    const std::string piece(1 << 20, 'x');
    while (!w.clientGone()) {
      w.write(piece);
      bytes += piece.size();
    }
    written.set_value(bytes);
  });
  root.handle("/short", "GET", [](ResponseWriter& w, Request&) { w.write("short"); });
  ServerOptions opt;
  opt.write_timeout = std::chrono::seconds(1);
  RunningServer s(root.handler(), opt);
  RawSocket stalled(s.server().port());
  stalled.send("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n");
  auto ended = written.get_future();
  EXPECT_EQ(s.client().get("/short").body, "short");
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // What went out is what the socket buffers took, far below what an
  // endless answer would have held.
  EXPECT_LT(ended.get(), std::size_t{512} << 20);
  EXPECT_EQ(s.client().get("/short").body, "short");
}

// With one handler thread: once the handler is done, another client is
// served while the answer's last pieces still wait for a reader that does
// not read, and that reader then gets the answer whole.
TEST(StreamedAnswer, ReaderThatDoesNotReadHoldsNoThreadOnceTheHandlerIsDone) {
  const std::string big(16 << 20, 'y');
  std::promise<void> returned;
  Router root;
  root.handle("/big", "GET", [&](ResponseWriter& w, Request&) {
    w.sendAsWritten();
    w.write(big);
    returned.set_value();
  });
  root.handle("/short", "GET", [](ResponseWriter& w, Request&) { w.write("short"); });
  ServerOptions opt;
  opt.worker_threads = 1;
  opt.write_timeout = std::chrono::seconds(60);
  RunningServer s(root.handler(), opt);
  RawSocket stalled(s.server().port());
  stalled.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(returned.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  RawSocket other(s.server().port());
  other.send("GET /short HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string answer = other.readUntil("\r\n\r\nshort");
  EXPECT_TRUE(answer.ends_with("\r\n\r\nshort")) << answer;

  const std::string got = stalled.readUntil("\r\n0\r\n\r\n");
  EXPECT_TRUE(got.ends_with("\r\n0\r\n\r\n")) << got.size() << " bytes";
  EXPECT_NE(got.find(big), std::string::npos);
}

}  // namespace unit_platform_http
