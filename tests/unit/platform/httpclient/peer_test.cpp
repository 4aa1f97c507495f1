/*
 * Checks the GET and POST helpers for talking to a peer against a local fake server. Each test
 * starts its own server with a handler that picks the answer, makes calls, and compares the
 * returned text or error; some also read back the recorded requests. Together they fix which
 * statuses count as success, what is sent, and which failure is reported when several could apply.
 */
#include "platform/httpclient/peer.hpp"

#include <gtest/gtest.h>

#include "fake_server.hpp"

namespace unit_platform_httpclient {

namespace peer_test {
using namespace vd;
using namespace vd::httpclient;

// The peer answers with the status named by the path: /status/201 -> 201.
Answer byPath(const SeenRequest& r) {
  if (r.target == "/hang") return Answer{.hang = true};
  if (r.target == "/redirect") return Answer{302, "", {{"Location", "/status/200"}}};
  // "/status/401" has its last slash at 7, so the text from 8 on, "401", is parsed. A target that
  // does not end in a number makes stoi throw.
  int status = std::stoi(r.target.substr(r.target.rfind('/') + 1));
  return Answer{status, status == 200 ? "body of " + r.method : "Not authorized\n"};
}

// The redirect row expects "body of GET", which shows that the client followed the Location and
// that the final status decides. 201 and 204 are failures here even though HTTP counts them as
// successes.
TEST(PeerRequests, OnlyStatus200IsSuccess) {
  FakeHttpServer peer(byPath);
  struct Case {
    bool post;
    std::string path;
    std::expected<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {false, "/status/200", "body of GET"},
      {true, "/status/200", "body of POST"},
      {false, "/redirect", "body of GET"},
      {false, "/status/401", std::unexpected("HTTP get request failed with status code: 401")},
      {false, "/status/404", std::unexpected("HTTP get request failed with status code: 404")},
      {true, "/status/201", std::unexpected("HTTP post request failed with status code: 201")},
      {true, "/status/204", std::unexpected("HTTP post request failed with status code: 204")},
      {true, "/status/500", std::unexpected("HTTP post request failed with status code: 500")},
  };
  for (const auto& c : cases) {
    auto got = c.post ? DoPostRequest(peer.url(c.path), "t", "{}") : DoGetRequest(peer.url(c.path), "t");
    if (c.want) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message;
      EXPECT_EQ(*got, *c.want) << c.path;
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().message, c.want.error()) << "the peer's own message is not passed on";
    }
  }
}

TEST(PeerRequests, EmptyBodyWith200IsEmptyTextAndNoError) {
  FakeHttpServer peer([](const SeenRequest&) { return Answer{200, ""}; });
  auto got = DoGetRequest(peer.url("/api/federation/map/data"), "t");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "");
}

TEST(PeerRequests, SendTokenAndJsonBody) {
  FakeHttpServer peer([](const SeenRequest&) { return Answer{200, "ok"}; });
  ASSERT_TRUE(DoPostRequest(peer.url("/api/federation/departments/create?x=1"), "abc123", R"({"a":1})"));
  ASSERT_TRUE(DoGetRequest(peer.url("/g"), ""));

  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/federation/departments/create?x=1") << "the URL is used unchanged";
  EXPECT_EQ(*seen[0].header("Authorization"), "Bearer abc123");
  EXPECT_EQ(*seen[0].header("Content-Type"), "application/json");
  // {"a":1} is seven bytes long.
  EXPECT_EQ(*seen[0].header("Content-Length"), "7");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[1].method, "GET");
  // Searched in the raw head, without a space after "Bearer", so it does not matter how the empty
  // value ends.
  EXPECT_NE(seen[1].head.find("\r\nAuthorization: Bearer"), std::string::npos)
      << "an empty token still sends the header";
}

TEST(PeerRequests, FailuresComeFromTheClient) {
  FakeHttpServer peer(byPath);
  // The server never answers /hang, so only the 300 ms limit can end this call.
  auto hang = DoGetRequest(peer.url("/hang"), "t", {.total = std::chrono::milliseconds(300)});
  ASSERT_FALSE(hang);
  EXPECT_EQ(hang.error().kind, Error::Kind::Timeout);

  // The space makes the URL invalid. The expected kind tells this apart from a failed connection
  // to port 1.
  auto bad = DoPostRequest("http://127.0.0.1:1/a b", "t", "{}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Error::Kind::InvalidRequest);
  // Only /hang was recorded, and just once: the timed-out request was not sent again.
  EXPECT_TRUE(peer.requests().size() == 1u);
}

}  // namespace peer_test

namespace peer_test {
using namespace vd;
using namespace vd::httpclient;

// Both bodies are 2000 bytes against a limit of 1000. With status 200 the size is the error; with
// 401 the status message wins, so a refusal is not hidden behind its long body.
TEST(PeerRequests, AnAnswerOverTheSizeLimitFailsButKeepsItsStatus) {
  FakeHttpServer peer([](const SeenRequest& r) {
    return Answer{r.target == "/big" ? 200 : 401, std::string(2000, 'x')};
  });
  auto big = DoGetRequest(peer.url("/big"), "t", {.max_body = 1000});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, Error::Kind::TooLarge);
  auto refused = DoGetRequest(peer.url("/refused"), "t", {.max_body = 1000});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "HTTP get request failed with status code: 401");
}

}  // namespace peer_test

}  // namespace unit_platform_httpclient
