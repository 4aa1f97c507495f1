#include "platform/httpclient/client.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fake_server.hpp"
#include "support/gzip.hpp"

namespace unit_platform_httpclient {

namespace client_test {
using namespace vd;
using namespace vd::httpclient;

TEST(HttpClient, ReturnsStatusHeadersAndBodyOfAnyStatus) {
  FakeHttpServer server([](const SeenRequest& r) {
    if (r.target == "/missing") return Answer{404, "nope", {{"X-Reason", "gone"}}};
    return Answer{200, std::string("a\0b", 3), {}};
  });

  auto missing = Send({.url = server.url("/missing")});
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nope");
  ASSERT_TRUE(missing->header("x-reason"));
  EXPECT_EQ(*missing->header("x-reason"), "gone");
  EXPECT_FALSE(missing->header("X-Other"));

  auto ok = Send({.url = server.url("/")});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, std::string("a\0b", 3)) << "the body is passed on byte for byte";
}

TEST(HttpClient, PostSendsBodyAndOnlyTheGivenHeaders) {
  FakeHttpServer server([](const SeenRequest&) { return Answer{200}; });
  const std::string body(5000, 'x');  // big enough that a client would ask for 100-continue

  Request req{
      .method = "POST", .url = server.url("/p"), .headers = {{"X-One", "1"}}, .body = body, .bearer_token = "tok"};
  auto res = Send(req);
  ASSERT_TRUE(res) << res.error().message;

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, body);
  ASSERT_TRUE(seen[0].header("X-One"));
  EXPECT_EQ(*seen[0].header("Authorization"), "Bearer tok");
  EXPECT_FALSE(seen[0].header("Content-Type")) << "no content type is invented";
  EXPECT_FALSE(seen[0].header("Expect"));

  // A body does not turn another method into a POST.
  ASSERT_TRUE(Send({.method = "GET", .url = server.url("/g"), .body = "q"}));
  ASSERT_TRUE(Send({.method = "PUT", .url = server.url("/u"), .body = "u"}));
  seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].method + " " + seen[1].body, "GET q");
  EXPECT_EQ(seen[2].method + " " + seen[2].body, "PUT u");
}

TEST(HttpClient, EmptyBearerTokenStillSendsTheHeader) {
  FakeHttpServer server([](const SeenRequest&) { return Answer{200}; });
  ASSERT_TRUE(Send({.url = server.url(), .bearer_token = ""}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].head.find("\r\nAuthorization: Bearer"), std::string::npos) << seen[0].head;
}

TEST(HttpClient, RedirectHandling) {
  FakeHttpServer other([](const SeenRequest&) { return Answer{200, "other"}; });
  FakeHttpServer server([&](const SeenRequest& r) {
    if (r.target == "/moved") return Answer{302, "", {{"Location", "/final"}}};
    if (r.target == "/see-other") return Answer{303, "", {{"Location", "/final"}}};
    if (r.target == "/temporary") return Answer{307, "", {{"Location", "/final"}}};
    if (r.target == "/loop") return Answer{302, "", {{"Location", "/loop"}}};
    if (r.target == "/away")  // same port, but another host name
      return Answer{302, "", {{"Location", "http://localhost:" + std::to_string(other.port()) + "/x"}}};
    if (r.target == "/ftp") return Answer{302, "", {{"Location", "ftp://127.0.0.1/x"}}};
    return Answer{200, r.method + " " + r.body};
  });

  auto followed = Send({.url = server.url("/moved")});
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->url, server.url("/final"));

  auto kept = Send({.url = server.url("/moved"), .follow_redirects = false});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(*kept->header("Location"), "/final");

  // 303 turns a POST into a GET without body; 307 repeats the POST with its body.
  auto see_other = Send({.method = "POST", .url = server.url("/see-other"), .body = "data"});
  ASSERT_TRUE(see_other);
  EXPECT_EQ(see_other->body, "GET ");
  auto temporary = Send({.method = "POST", .url = server.url("/temporary"), .body = "data"});
  ASSERT_TRUE(temporary);
  EXPECT_EQ(temporary->body, "POST data");

  auto loop = Send({.url = server.url("/loop"), .max_redirects = 3});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, Error::Kind::TooManyRedirects);

  auto ftp = Send({.url = server.url("/ftp")});
  EXPECT_FALSE(ftp) << "a redirect may only lead to http or https";

  // The bearer token stays with the host it was meant for.
  auto away = Send({.url = server.url("/away"), .bearer_token = "secret"});
  ASSERT_TRUE(away) << away.error().message;
  EXPECT_EQ(away->body, "other");
  auto at_other = other.requests();
  ASSERT_EQ(at_other.size(), 1u);
  EXPECT_FALSE(at_other[0].header("Authorization"));
}

TEST(HttpClient, TimeLimits) {
  FakeHttpServer server([](const SeenRequest&) { return Answer{.hang = true}; });
  auto res = Send({.url = server.url(), .limits = {.total = std::chrono::milliseconds(300)}});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, Error::Kind::Timeout);
}

TEST(HttpClient, UnusableRequestsSendNothing) {
  FakeHttpServer server([](const SeenRequest&) { return Answer{200}; });
  const std::vector<Request> cases = {
      {.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/a b"},
      {.url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/"},
      {.url = "no url at all"},
      {.url = ""},
      {.method = "GE T", .url = server.url()},
      {.url = server.url(), .headers = {{"X-A", "1\r\nX-Injected: 1"}}},
      {.url = server.url(), .headers = {{"Bad Name", "1"}}},
      {.url = server.url(), .bearer_token = "tok\nX-Injected: 1"},
  };
  for (const auto& req : cases) {
    auto res = Send(req);
    ASSERT_FALSE(res) << req.url;
    EXPECT_EQ(res.error().kind, Error::Kind::InvalidRequest) << req.url << ": " << res.error().message;
  }
  EXPECT_TRUE(server.requests().empty());
}

// Failure texts reach users: they give the cause and never the host, the
// port, the path or the query (which may hold a key).
TEST(HttpClient, FailureTextsNameNoAddress) {
  int gone_port;
  {
    FakeHttpServer gone([](const SeenRequest&) { return Answer{}; });
    gone_port = gone.port();
  }
  FakeHttpServer server([](const SeenRequest& r) {
    if (r.target.starts_with("/hang")) return Answer{.hang = true};
    return Answer{200, std::string(5000, 'x')};
  });
  const std::string gone_port_text = std::to_string(gone_port), port_text = std::to_string(server.port());
  struct Case {
    std::string name;
    Request request;
    Error::Kind kind;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {"refused",
       {.method = "POST", .url = "http://127.0.0.1:" + gone_port_text + "/secret-path?apiKey=k1", .body = "{}"},
       Error::Kind::Transport,
       {"127.0.0.1", gone_port_text, "secret-path", "apiKey", "k1"}},
      {"unresolved",
       {.url = "http://no-such-host.invalid:8443/secret-path?apiKey=k1"},
       Error::Kind::Transport,
       {"no-such-host", "8443", "secret-path", "apiKey"}},
      {"too slow",
       {.url = server.url("/hang/secret-path?apiKey=k1"), .limits = {.total = std::chrono::milliseconds(300)}},
       Error::Kind::Timeout,
       {"127.0.0.1", port_text, "secret-path", "apiKey"}},
      {"too large",
       {.url = server.url("/secret-path?apiKey=k1"), .limits = {.max_body = 100}},
       Error::Kind::TooLarge,
       {"127.0.0.1", port_text, "secret-path", "apiKey"}},
  };
  for (const Case& c : cases) {
    auto res = Send(c.request);
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(res.error().kind, c.kind) << c.name << ": " << res.error().message;
    EXPECT_FALSE(res.error().message.empty()) << c.name;
    for (const std::string& part : c.hidden)
      EXPECT_EQ(res.error().message.find(part), std::string::npos) << c.name << ": " << res.error().message;
  }
}

}  // namespace client_test

namespace client_test {
using namespace vd;
using namespace vd::httpclient;

TEST(HttpClient, AnswerBodiesAreCappedAfterDecompression) {
  FakeHttpServer server([](const SeenRequest& r) {
    if (r.target == "/plain") return Answer{200, std::string(1000, 'x')};
    if (r.target == "/zipped") return Answer{200, vd::testing::gzipZeros(1000), {{"Content-Encoding", "gzip"}}};
    if (r.target == "/bomb") return Answer{200, vd::testing::gzipZeros(8u << 20), {{"Content-Encoding", "gzip"}}};
    return Answer{500, std::string(5000, 'e')};
  });
  struct Case {
    std::string path;
    std::size_t max_body;
    long status;       // of the answer or of the refused answer
    std::size_t size;  // of the body taken; 0 when refused
  };
  const Case cases[] = {
      {"/plain", 1000, 200, 1000}, {"/plain", 0, 200, 1000},    {"/plain", 999, 200, 0}, {"/zipped", 1000, 200, 1000},
      {"/zipped", 999, 200, 0},    {"/bomb", 1u << 20, 200, 0}, {"/error", 100, 500, 0},
  };
  for (const auto& c : cases) {
    Request req{.url = server.url(c.path)};
    req.limits.max_body = c.max_body;
    auto got = Send(req);
    if (c.size > 0) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message;
      EXPECT_EQ(got->status, c.status);
      EXPECT_EQ(got->body.size(), c.size) << c.path;
      if (c.path == "/zipped") {
        EXPECT_EQ(got->body, std::string(1000, '\0'));
      }
    } else {
      ASSERT_FALSE(got) << c.path << " with " << c.max_body;
      EXPECT_EQ(got.error().kind, Error::Kind::TooLarge) << got.error().message;
      EXPECT_EQ(got.error().status, c.status) << c.path;
      EXPECT_EQ(got.error().message, "answer body larger than " + std::to_string(c.max_body) + " bytes");
    }
  }
}

TEST(HttpClient, SendAllHandsOverResultsAsTheyCompleteAndStopsWhenAsked) {
  FakeHttpServer server([](const SeenRequest& r) {
    if (r.target == "/hang") return Answer{.hang = true};
    if (r.target == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Answer{r.target == "/missing" ? 404 : 200, r.target};
  });
  auto request = [&](const std::string& path) {
    Request req{.url = path.starts_with("/") ? server.url(path) : path};
    req.limits.total = std::chrono::seconds(10);
    return req;
  };
  const std::vector<Request> requests = {request("/hang"), request("/slow"), request("not a url"), request("/missing"),
                                         request("/fast")};
  std::vector<std::string> seen;
  const auto start = std::chrono::steady_clock::now();
  Client::shared().sendAll(requests, [&](std::size_t i, std::expected<Response, Error>&& r) {
    seen.push_back(std::to_string(i) +
                   (r ? " " + std::to_string(r->status) + " " + r->body
                      : " " + std::string(r.error().kind == Error::Kind::InvalidRequest ? "invalid" : "failed")));
    return i == 1;  // the slow answer ends the call; the silent one is abandoned
  });
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "2 invalid");
  EXPECT_EQ((std::set<std::string>{seen[1], seen[2]}), (std::set<std::string>{"3 404 /missing", "4 200 /fast"}));
  EXPECT_EQ(seen[3], "1 200 /slow");
  EXPECT_LT(took, std::chrono::seconds(3)) << "the silent request is not waited for";

  // Without a stop every result arrives, each request with its own deadline.
  std::vector<Request> two = {request("/hang"), request("/fast")};
  two[0].limits.total = std::chrono::seconds(1);
  std::vector<std::size_t> order;
  Client::shared().sendAll(two, [&](std::size_t i, std::expected<Response, Error>&& r) {
    if (i == 0) {
      EXPECT_TRUE(!r && r.error().kind == Error::Kind::Timeout);
    }
    order.push_back(i);
    return false;
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 0}));
}

}  // namespace client_test

}  // namespace unit_platform_httpclient
