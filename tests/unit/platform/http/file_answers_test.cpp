// File answers longer than a piece, over the server: the same status,
// headers and bytes as a whole answer for full, ranged, HEAD and conditional
// requests, on an I/O thread's route and a handler thread's; the connection
// goes on after them; a file changed under its answer cuts it short; and
// slow readers of a large file hold about a piece each, not the file.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/files.hpp"
#include "platform/http/router.hpp"
#include "support/numbered_bytes.hpp"
#include "test_server.hpp"

namespace unit_platform_http {

namespace {

constexpr std::size_t kFileSize = 4u << 20;
constexpr std::int64_t kFileTime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

using vd::testing::numberedBytes;

// A large file served three ways: as a static file on the I/O threads (the
// front end), by a handler thread (as pictures and signatures are), and as
// a stored document (sendFile); its bytes relayed from memory through a
// spool folder (sendSpooled); and a small file.
class FileAnswers : public ::testing::Test {
 protected:
  FileAnswers() : content(numberedBytes(kFileSize)) {
    dir.write("root/big.bin", content);
    dir.write("root/small.txt", "small");
    big = (dir.path() / "root/big.bin").string();
    struct timeval tv[2] = {{kFileTime, 0}, {kFileTime, 0}};
    ::utimes(big.c_str(), tv);
    root.handlePrefixNonBlocking("/static", stripPrefix("/static", fileServer((dir.path() / "root").string())));
    root.handle("/photo", "GET", [this](ResponseWriter& w, Request& r) { serveFile(w, r, big); });
    root.handle("/stored", "GET", [this](ResponseWriter& w, Request& r) {
      w.headers().set("Content-Type", "application/octet-stream");
      if (!sendFile(w, r, big)) notFound(w);
    });
    root.handle("/relayed", "GET", [this](ResponseWriter& w, Request& r) {
      w.headers().set("Content-Type", "application/octet-stream");
      sendSpooled(w, r, content, {(dir.path() / "spool").string(), 1u << 30, "caller"});
    });
    // The large file relayed for a caller, spooled answers holding 10 MiB of disk at most.
    root.handle("/relayed-for/{caller}", "GET", [this](ResponseWriter& w, Request& r) {
      sendSpooled(w, r, content, {(dir.path() / "spool").string(), 10u << 20, std::string(r.pathValue("caller"))});
    });
    // Any file of the root, each of those ways.
    root.handle("/photo/{name}", "GET",
                [this](ResponseWriter& w, Request& r) { serveFile(w, r, inRoot(r.pathValue("name"))); });
    root.handle("/stored/{name}", "GET", [this](ResponseWriter& w, Request& r) {
      w.headers().set("Content-Type", "application/octet-stream");
      if (!sendFile(w, r, inRoot(r.pathValue("name")))) notFound(w);
    });
    root.handle("/relayed/{name}", "GET", [this](ResponseWriter& w, Request& r) {
      w.headers().set("Content-Type", "application/octet-stream");
      std::ifstream in(inRoot(r.pathValue("name")), std::ios::binary);
      sendSpooled(w, r, std::string(std::istreambuf_iterator<char>(in), {}),
                  {(dir.path() / "spool").string(), 1u << 30, "caller"});
    });
    std::filesystem::create_directories(dir.path() / "spool");
    ServerOptions opt;
    opt.non_blocking = [this](const Request& r) { return root.nonBlocking(r); };
    opt.write_timeout = std::chrono::seconds(60);
    server.emplace(root.handler(), opt);
  }

  vd::testing::HttpResponse get(const std::string& target, const vd::testing::HeaderList& headers = {}) {
    return server->client().get(target, headers);
  }

  std::string inRoot(std::string_view name) const { return (dir.path() / "root" / name).string(); }

  // A client that asked for `target` and read the head of its answer, then
  // nothing more; with a small receive buffer (bytes, 0: the system's) the
  // server's pieces wait for it soon.
  std::unique_ptr<RawSocket> stalledReader(const std::string& target, int receive_buffer) {
    auto sock = std::make_unique<RawSocket>();
    if (receive_buffer > 0) ::setsockopt(sock->fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sock->connectTo(server->server().port());
    sock->send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    head = sock->readUntil("\r\n\r\n");
    return sock;
  }

  TempDir dir;
  std::string content;
  std::string big;
  std::string head;
  Router root;
  std::optional<RunningServer> server;
};

TEST_F(FileAnswers, LargeFilesKeepTheirLengthRangesAndConditions) {
  const std::string whole_range = "bytes 0-" + std::to_string(kFileSize - 1) + "/" + std::to_string(kFileSize);
  struct Case {
    std::string name;
    vd::testing::HeaderList headers;
    int status;
    std::string content_range;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"whole", {}, 200, "", content},
      {"a range over many pieces",
       {{"Range", "bytes=100-3000000"}},
       206,
       "bytes 100-3000000/" + std::to_string(kFileSize),
       content.substr(100, 2999901)},
      {"the last 70,000 bytes",
       {{"Range", "bytes=-70000"}},
       206,
       "bytes " + std::to_string(kFileSize - 70000) + "-" + std::to_string(kFileSize - 1) + "/" +
           std::to_string(kFileSize),
       content.substr(kFileSize - 70000)},
      {"a range within the first piece",
       {{"Range", "bytes=10-19"}},
       206,
       "bytes 10-19/" + std::to_string(kFileSize),
       content.substr(10, 10)},
      {"the whole file as a range", {{"Range", "bytes=0-"}}, 206, whole_range, content},
      {"If-Range of another time",
       {{"Range", "bytes=0-9"}, {"If-Range", "Mon, 13 Nov 2023 00:00:00 GMT"}},
       200,
       "",
       content},
      {"If-Modified-Since its time", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 304, "", ""},
      {"If-Modified-Since before", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200, "", content},
  };
  for (const std::string target : {"/static/big.bin", "/photo"}) {
    for (const Case& c : cases) {
      const auto r = get(target, c.headers);
      const std::string what = target + ", " + c.name;
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.header("Content-Range"), c.content_range) << what;
      EXPECT_FALSE(r.hasHeader("Transfer-Encoding")) << what;
      EXPECT_TRUE(r.body == c.body) << what << ": " << r.body.size() << " bytes";
      if (c.status == 304) continue;
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size())) << what;
      EXPECT_EQ(r.header("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT") << what;
      EXPECT_EQ(r.header("Accept-Ranges"), "bytes") << what;
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << what;
    }
    // Several ranges, the first and last within a piece and one across pieces.
    const auto r = get(target, {{"Range", "bytes=0-99,65000-200000,4000000-"}});
    EXPECT_EQ(r.status, 206) << target;
    const std::string type = r.header("Content-Type");
    ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
    const std::string boundary = type.substr(type.find('=') + 1);
    std::string want;
    for (auto [start, end] : {std::pair<std::size_t, std::size_t>{0, 99}, {65000, 200000}, {4000000, kFileSize - 1}}) {
      want += (want.empty() ? "--" : "\r\n--") + boundary + "\r\nContent-Range: bytes " + std::to_string(start) + "-" +
              std::to_string(end) + "/" + std::to_string(kFileSize) +
              "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + content.substr(start, end - start + 1);
    }
    want += "\r\n--" + boundary + "--\r\n";
    EXPECT_TRUE(r.body == want) << target << ": " << r.body.size() << " bytes of " << want.size();
    EXPECT_EQ(r.header("Content-Length"), std::to_string(want.size())) << target;
  }
  const auto head = server->client().request("HEAD", "/static/big.bin");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(kFileSize));
  EXPECT_EQ(head.body, "");
  for (const std::string target : {"/stored", "/relayed"}) {
    const auto r = get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(kFileSize)) << target;
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream") << target;
    EXPECT_FALSE(r.hasHeader("Accept-Ranges")) << target;
    EXPECT_TRUE(r.body == content) << target << ": " << r.body.size() << " bytes";
  }
  // The spooled bytes leave no file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "spool"));
}

// The byte ranges of every file answer: a static file kept in memory or read
// from disk piece by piece and a file a handler serves, each small and long.
// Overlapping and adjacent ranges are merged (the parts go in the order
// asked); past 100 ranges, or where the ranges ask for more bytes than the
// file holds, the whole file comes once (200); a range of an empty file or a
// suffix of no bytes cannot be satisfied (416); an empty file comes as an
// empty 200. A stored document and bytes relayed through the spool folder
// take no ranges: they come whole, an empty one as an empty 200.
TEST_F(FileAnswers, RangesAreMergedBoundedAndEmptyFilesAnswered) {
  const std::string page = content.substr(0, 5000);
  dir.write("root/page.bin", page);
  dir.write("root/empty.bin", "");
  using Parts = std::vector<std::pair<std::size_t, std::size_t>>;  // first and last byte of each part
  // "0-0,2-2,4-4,...": `count` ranges of one byte, none adjacent.
  const auto single_bytes = [](int count) {
    std::string out = "bytes=";
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
    return out;
  };
  Parts hundred;
  for (std::size_t i = 0; i < 100; ++i) hundred.emplace_back(2 * i, 2 * i);
  std::string many_last_bytes = "bytes=-1";
  for (int i = 0; i < 5000; ++i) many_last_bytes += ",-1";
  struct Case {
    std::string name;
    std::string file;
    std::string range;  // "": none
    int status;
    Parts parts;  // of a 206 answer
  };
  const std::vector<Case> cases = {
      {"overlapping", "page.bin", "bytes=0-99,50-149", 206, {{0, 149}}},
      {"adjacent", "page.bin", "bytes=0-99,100-199", 206, {{0, 199}}},
      {"one suffix many times", "page.bin", "bytes=-1,-1,-1,-1", 206, {{4999, 4999}}},
      {"merged out of order", "page.bin", "bytes=3000-3099,10-19,0-14", 206, {{3000, 3099}, {0, 19}}},
      {"apart", "page.bin", "bytes=0-9,20-29", 206, {{0, 9}, {20, 29}}},
      {"100 ranges", "page.bin", single_bytes(100), 206, hundred},
      {"101 ranges", "page.bin", single_bytes(101), 200, {}},
      {"5001 ranges of the last byte", "page.bin", many_last_bytes, 200, {}},
      {"more bytes than the file", "page.bin", "bytes=0-,0-", 200, {}},
      {"a suffix of no bytes", "page.bin", "bytes=-0", 416, {}},
      {"long, across pieces", "big.bin", "bytes=100-2000000,1000000-3000000,3000001-3000009", 206, {{100, 3000009}}},
      {"long, apart", "big.bin", "bytes=4000000-,0-0", 206, {{4000000, kFileSize - 1}, {0, 0}}},
      {"long, more bytes than the file", "big.bin", "bytes=0-,-1", 200, {}},
      {"empty, a range", "empty.bin", "bytes=0-5", 416, {}},
      {"empty, a suffix", "empty.bin", "bytes=-5", 416, {}},
      {"empty, no range", "empty.bin", "", 200, {}},
  };
  for (const std::string way : {"/static/", "/photo/", "/stored/", "/relayed/"}) {
    for (const Case& c : cases) {
      const std::string what = way + c.file + ", " + c.name;
      const std::string& bytes = c.file == "big.bin" ? content : c.file == "page.bin" ? page : std::string();
      vd::testing::HeaderList headers;
      if (!c.range.empty()) headers.push_back({"Range", c.range});
      const auto r = get(way + c.file, headers);
      std::string want = bytes;
      if (way == "/stored/" || way == "/relayed/") {
        ASSERT_EQ(r.status, 200) << what;
        EXPECT_FALSE(r.hasHeader("Content-Range")) << what;
        EXPECT_FALSE(r.hasHeader("Accept-Ranges")) << what;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(want.size())) << what;
        EXPECT_TRUE(r.body == want) << what << ": " << r.body.size() << " bytes of " << want.size();
        continue;
      }
      ASSERT_EQ(r.status, c.status) << what;
      if (c.status == 416) {
        EXPECT_EQ(r.header("Content-Range"), "bytes */" + std::to_string(bytes.size())) << what;
        continue;
      }
      const std::string type = r.header("Content-Type");
      if (c.parts.size() == 1) {
        const auto [first, last] = c.parts[0];
        want = bytes.substr(first, last - first + 1);
        EXPECT_EQ(r.header("Content-Range"),
                  "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(bytes.size()))
            << what;
      } else if (c.parts.size() > 1) {
        ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << what << ": " << type;
        const std::string boundary = type.substr(type.find('=') + 1);
        const std::string part_type = "text/plain; charset=utf-8";
        want.clear();
        for (const auto& [first, last] : c.parts) {
          want += (want.empty() ? "--" : "\r\n--") + boundary + "\r\nContent-Range: bytes " + std::to_string(first) +
                  "-" + std::to_string(last) + "/" + std::to_string(bytes.size()) + "\r\nContent-Type: " + part_type +
                  "\r\n\r\n" + bytes.substr(first, last - first + 1);
        }
        want += "\r\n--" + boundary + "--\r\n";
      } else {
        EXPECT_FALSE(r.hasHeader("Content-Range")) << what;
      }
      EXPECT_EQ(r.header("Content-Length"), std::to_string(want.size())) << what;
      EXPECT_TRUE(r.body == want) << what << ": " << r.body.size() << " bytes of " << want.size();
    }
  }
}

// After a file answer sent in pieces the connection reads the next request,
// over HTTP/1.1 and over HTTP/1.0 when the client keeps it.
TEST_F(FileAnswers, TheConnectionGoesOnAfterALargeFile) {
  auto answers = server->client().raw(
      "GET /static/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /photo HTTP/1.1\r\nHost: x\r\nRange: bytes=5-3999999\r\n\r\n"
      "GET /stored HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /relayed HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /static/small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      5);
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_TRUE(answers[0].body == content);
  EXPECT_TRUE(answers[1].body == content.substr(5, 3999995));
  EXPECT_TRUE(answers[2].body == content);
  EXPECT_TRUE(answers[3].body == content);
  EXPECT_EQ(answers[4].body, "small");

  auto http10 = server->client().raw(
      "GET /photo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
      "GET /static/small.txt HTTP/1.0\r\n\r\n",
      2);
  ASSERT_EQ(http10.size(), 2u);
  EXPECT_EQ(http10[0].header("Content-Length"), std::to_string(kFileSize));
  EXPECT_TRUE(http10[0].body == content);
  EXPECT_EQ(http10[1].body, "small");
}

// A file shortened, removed or written while its answer is on its way: an
// answer read from the file stops short of its length and the connection
// closes, one of the file kept in memory (a static file) goes whole as the
// file was when it began; what came is the file as it was, never a part of
// the new one.
TEST_F(FileAnswers, AFileChangedUnderItsAnswerNeverJoinsTwoVersions) {
  struct Change {
    std::string name;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"shortened", [&] { std::filesystem::resize_file(big, kFileSize / 2); }},
      {"removed", [&] { std::filesystem::remove(big); }},
      {"written anew", [&] { dir.write("root/big.bin", std::string(kFileSize, 'x')); }},
  };
  for (const std::string target : {"/static/big.bin", "/photo", "/stored"}) {
    const bool kept = target == "/static/big.bin";
    for (const Change& change : changes) {
      const std::string what = target + ", " + change.name;
      dir.write("root/big.bin", content);
      auto sock = stalledReader(target, 32 << 10);
      ASSERT_NE(head.find("Content-Length: " + std::to_string(kFileSize)), std::string::npos) << what << ": " << head;
      std::string body = head.substr(head.find("\r\n\r\n") + 4);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      change.apply();
      if (kept) {
        char buf[64 << 10];
        for (ssize_t n = 1; n > 0 && body.size() < kFileSize;) {
          n = ::recv(sock->fd(), buf, sizeof buf, 0);
          if (n > 0) body.append(buf, static_cast<std::size_t>(n));
        }
      } else {
        body += sock->readUntil("never in the answer");
      }
      EXPECT_TRUE(content.compare(0, body.size(), body) == 0) << what;
      if (kept) {
        EXPECT_EQ(body.size(), kFileSize) << what;
      } else {
        EXPECT_LT(body.size(), kFileSize) << what;
        EXPECT_TRUE(sock->closedByPeer()) << what;
      }
    }
  }
  EXPECT_EQ(get("/static/small.txt").body, "small");
}

// Spooled answers hold their room on disk until they end: a caller holding
// one holds no more than an eighth of the room, and no caller passes the
// whole; refused 503, and served again once a reader is gone.
TEST_F(FileAnswers, SpooledAnswersHoldTheirRoomOnDiskUntilTheyEnd) {
  auto first = stalledReader("/relayed-for/a", 32 << 10);
  ASSERT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_EQ(get("/relayed-for/a").status, 503);  // past its share
  auto second = stalledReader("/relayed-for/b", 32 << 10);
  ASSERT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  const auto refused = get("/relayed-for/c");  // past the whole room
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "Server busy\n");
  first->reset();
  int status = 0;
  for (int tries = 0; tries < 50 && status != 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto r = get("/relayed-for/c");
    status = r.status;
    if (status == 200) {
      EXPECT_TRUE(r.body == content);
    }
  }
  EXPECT_EQ(status, 200);
}

// The bytes the process's heap holds in use; 0 when the allocator keeps
// no such figures (a sanitizer's).
std::size_t heapInUse() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The heap once it holds still: the server has made what it will for its
// readers.
std::size_t settledHeap() {
  std::size_t last = heapInUse();
  for (int still = 0, looks = 0; still < 3 && looks < 100; ++looks) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t now = heapInUse();
    still = (now > last ? now - last : last - now) < (1u << 20) ? still + 1 : 0;
    last = now;
  }
  return last;
}

// 200 readers of a 4 MiB file that take its head and then nothing more (the
// slowest there are): together they hold about a piece each, not the file,
// on the I/O thread's route and on a handler thread's alike; and so do
// readers of bytes relayed through the spool folder (fewer of them: each
// writes its 4 MiB there).
TEST_F(FileAnswers, SlowReadersOfALargeFileHoldAPieceEachNotTheFile) {
  {
    auto probe = std::make_unique<std::string>(4u << 20, 'p');
    if (heapInUse() < (4u << 20)) GTEST_SKIP() << "the allocator keeps no figures of its heap";
  }
  for (const auto& [target, count] :
       {std::pair<std::string, int>{"/static/big.bin", 200}, {"/photo", 200}, {"/relayed", 20}}) {
    ASSERT_TRUE(get(target).body == content);
    const std::size_t before = settledHeap();
    std::vector<std::unique_ptr<RawSocket>> readers;
    for (int i = 0; i < count; ++i) {
      // The system's own receive buffer, as a slow client over a network has.
      readers.push_back(stalledReader(target, 0));
      ASSERT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << target << ": " << head;
    }
    const std::size_t after = settledHeap();
    const std::size_t held = after - std::min(before, after);
    const std::size_t per_reader = held / static_cast<std::size_t>(count);
    std::printf("%s: %d slow readers hold %zu KB in all, %zu KB each (the file: %zu KB)\n", target.c_str(), count,
                held >> 10, per_reader >> 10, kFileSize >> 10);
    // A piece on its way at most: 64 KB, 1 MB at most once its reader kept up.
    EXPECT_LT(per_reader, BodyPieces::kLargest + BodyPieces::kSmallest) << target;
    for (auto& reader : readers) reader->reset();
    EXPECT_TRUE(get(target).body == content);
  }
}

}  // namespace

}  // namespace unit_platform_http
