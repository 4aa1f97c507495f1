#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/http/router.hpp"

namespace unit_platform_http {

using namespace vd;
using namespace vd::http;

namespace {

Request makeRequest(const std::string& method, const std::string& target) {
  auto r = Request::make(method, target);
  EXPECT_TRUE(r.has_value()) << target;
  return r ? std::move(*r) : Request{};
}

// A handler that answers its name and the path variables it saw.
Handler tag(std::string name) {
  return [name](ResponseWriter& w, Request& r) {
    std::string body = name;
    for (const auto& [k, v] : r.pathValues()) body += " " + k + "=" + v;
    w.write(body);
  };
}

// Middleware that records that it ran in the "X-Trace" header.
Middleware mark(std::string name) {
  return [name](Handler next) {
    return [name, next](ResponseWriter& w, Request& r) {
      std::string trace(w.headers().get("X-Trace"));
      w.headers().set("X-Trace", trace.empty() ? name : trace + "," + name);
      next(w, r);
    };
  };
}

// A tree shaped like the application's: groups tried in creation order, a
// second group with the same prefix further down, a prefix made with a
// trailing slash, a static prefix, an any-method root route, a not-found handler.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    Router& api = root.group("/api");
    Router& users = api.group("/users");
    Router& settings = api.group("/settings");
    Router& fendo = api.group("/fendo");
    users.handle("/get-users", "GET", tag("get-users"));
    users.handle("/create-user", "POST", tag("create-user"));
    users.use(mark("session"));
    settings.handle("/appearances", "POST", tag("set-appearances"));
    settings.use(mark("session"));
    fendo.handle("/routes/create", "POST", tag("create-route"));
    fendo.handle("/routes/{id}", "GET", tag("get-route"));
    fendo.handle("/routes/{id}/cargo/{cid}", std::vector<std::string>{"PUT", "DELETE"}, tag("cargo"));
    fendo.use(mark("session"));
    Router& res = api.group("/res/");
    res.handle("/{token}", "GET", tag("res"));
    Router& open_settings = api.group("/settings");
    open_settings.handle("/appearances", "GET", tag("get-appearances"));
    api.use(mark("api"));
    root.handlePrefix("/static", tag("static"));
    root.handle("/", kAnyMethod, tag("index"));
    root.setNotFound(tag("not-found"));
  }

  ResponseWriter serve(const std::string& method, const std::string& target) {
    ResponseWriter w;
    Request r = makeRequest(method, target);
    root.serve(w, r);
    return w;
  }

  Router root;
};

TEST_F(RouterTest, DispatchTable) {
  struct Case {
    std::string method, target;
    int status;
    std::string body, trace, location;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/users/get-users", 200, "get-users", "api,session", ""},
      {"get", "/api/users/get-users", 200, "get-users", "api,session", ""},
      // Only the method differs and nothing later matches: 405, empty body, no middleware.
      {"GET", "/api/users/create-user", 405, "", "", ""},
      {"HEAD", "/api/users/get-users", 405, "", "", ""},
      // A method mismatch is remembered, but a later full match wins.
      {"GET", "/api/settings/appearances", 200, "get-appearances", "api", ""},
      {"POST", "/api/settings/appearances", 200, "set-appearances", "api,session", ""},
      {"GET", "/api/fendo/routes/create", 200, "get-route id=create", "api,session", ""},
      {"POST", "/api/fendo/routes/create", 200, "create-route", "api,session", ""},
      {"DELETE", "/api/fendo/routes/7/cargo/9", 200, "cargo id=7 cid=9", "api,session", ""},
      {"GET", "/api/fendo/routes/7/cargo/9", 405, "", "", ""},
      // Variables match the decoded path, one non-empty segment each.
      {"GET", "/api/fendo/routes/a%20b", 200, "get-route id=a b", "api,session", ""},
      {"GET", "/api/res/abc", 200, "res token=abc", "api", ""},
      {"GET", "/api/res/", 200, "not-found", "", ""},
      {"GET", "/api/res/a/b", 200, "not-found", "", ""},
      // The trailing slash is significant.
      {"GET", "/api/users/get-users/", 200, "not-found", "", ""},
      {"GET", "/api/nosuch", 200, "not-found", "", ""},
      {"GET", "/favicon.ico", 200, "not-found", "", ""},
      {"GET", "/", 200, "index", "", ""},
      {"DELETE", "/", 200, "index", "", ""},
      {"POST", "/static/app.js", 200, "static", "", ""},
      // Unclean paths: 301 to the cleaned path with the query kept.
      {"GET", "/api/users//get-users", 301, "", "", "/api/users/get-users"},
      {"GET", "/api/users//get-users?a=1&b=%20", 301, "", "", "/api/users/get-users?a=1&b=%20"},
      {"POST", "/api/./users/../users/create-user", 301, "", "", "/api/users/create-user"},
      {"GET", "/a//b/", 301, "", "", "/a/b/"},
      {"GET", "/a/b/..", 301, "", "", "/a"},
      {"GET", "/a%3Fb//c", 301, "", "", "/a%3Fb/c"},
      // A location over 8 KiB is not sent: 414.
      {"GET", "/a//b?" + std::string(8192 - 5, 'q'), 301, "", "", "/a/b?" + std::string(8192 - 5, 'q')},
      {"GET", "/a//b?" + std::string(8192 - 4, 'q'), 414, "URI Too Long\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    ResponseWriter w = serve(c.method, c.target);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.body);
    EXPECT_EQ(w.sentHeaders().get("X-Trace"), c.trace);
    EXPECT_EQ(w.sentHeaders().get("Location"), c.location);
  }
}

TEST_F(RouterTest, BodyLimitOfTheRouteThatWouldServe) {
  root.group("/up").handle("/{id}", "POST", tag("upload"), 11 << 20);
  struct Case {
    std::string method, target;
    std::size_t limit;
  } cases[] = {
      {"POST", "/up/7", 11 << 20},
      {"post", "/up/7?x=1", 11 << 20},
      {"GET", "/up/7", 0},    // the method differs
      {"POST", "/up//7", 0},  // answered with a redirect
      {"POST", "/api/users/create-user", 0},
      {"POST", "/nowhere", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(root.bodyLimit(makeRequest(c.method, c.target)), c.limit) << c.target;
}

// The check before a body is the innermost group's; a route without a limit
// of its own, and a request no route serves, take the default limit.
TEST(RouterBodies, CheckOfTheInnermostGroupAndTheDefaultLimit) {
  Router root;
  auto named = [](std::string name) {
    return [name](ResponseWriter&, Request&) -> std::optional<std::string> { return name; };
  };
  auto& outer = root.group("/o");
  outer.checkBodies(named("outer"));
  outer.handle("/a", "POST", tag("a"));
  auto& inner = outer.group("/i");
  inner.checkBodies(named("inner"));
  inner.handle("/b", "POST", tag("b"), 64);
  outer.group("/plain").handle("/c", "POST", tag("c"));
  root.handle("/free", "POST", tag("free"));
  root.setDefaultBodyLimit(10);
  struct Case {
    std::string method, target, check;
    std::size_t limit;
  } cases[] = {
      {"POST", "/o/a", "outer", 10}, {"POST", "/o/i/b", "inner", 64}, {"POST", "/o/plain/c", "outer", 10},
      {"POST", "/free", "", 10},     {"POST", "/nowhere", "", 10},    {"GET", "/o/a", "", 10},
      {"POST", "/o//a", "", 10},  // answered with a redirect
  };
  for (const auto& c : cases) {
    Request r = makeRequest(c.method, c.target);
    const BodyCheck* check = root.bodyCheck(r);
    ResponseWriter w;
    EXPECT_EQ(check ? (*check)(w, r).value_or("?") : "", c.check) << c.method << " " << c.target;
    EXPECT_EQ(root.bodyLimit(r), c.limit) << c.method << " " << c.target;
  }
}

// Which requests the server may answer on its I/O thread: only what the
// router answers itself and non-blocking routes with no middleware above them.
TEST(RouterNonBlocking, OnlyRoutesMarkedAndWithoutMiddleware) {
  Router root;
  Router& api = root.group("/api");
  api.handle("/users", "GET", tag("users"));
  api.handleNonBlocking("/ping", "GET", tag("ping"));  // under middleware: still blocking
  api.use(mark("session"));
  Router& open = root.group("/open");
  open.handleNonBlocking("/hello", "GET", tag("hello"));
  root.handlePrefixNonBlocking("/static", tag("static"));
  root.handle("/slow", "GET", tag("slow"));
  root.handleNonBlocking("/", kAnyMethod, tag("index"));
  struct Case {
    std::string method, target;
    bool non_blocking;
  } cases[] = {
      {"GET", "/", true},           {"POST", "/", true},           {"GET", "/static/app.js", true},
      {"GET", "/open/hello", true}, {"POST", "/open/hello", true},  // 405 from the router
      {"GET", "//api/users", true},                                 // 301 from the router
      {"GET", "/nowhere", true},                                    // plain 404
      {"GET", "/api/users", false}, {"GET", "/api/ping", false},   {"GET", "/slow", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(root.nonBlocking(makeRequest(c.method, c.target)), c.non_blocking) << c.method << " " << c.target;

  root.setNotFound(tag("not-found"));
  EXPECT_FALSE(root.nonBlocking(makeRequest("GET", "/nowhere")));
  root.setNotFound(tag("not-found"), true);
  EXPECT_TRUE(root.nonBlocking(makeRequest("GET", "/nowhere")));
}

// A long segment under templates with variables is matched in linear time
// (trying every split of it, with a copy each, took far longer than the
// bound below, which leaves room for a loaded machine and sanitizers).
TEST_F(RouterTest, LongSegmentsMatchQuickly) {
  const std::string segment(300000, 'c');
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(serve("GET", "/api/fendo/routes/" + segment + "/cargo/9").status(), 405);
  EXPECT_EQ(serve("DELETE", "/api/fendo/routes/" + segment + "/cargo/9").body(), "cargo id=" + segment + " cid=9");
  EXPECT_EQ(serve("GET", "/api/fendo/routes/" + segment + "/x").body(), "not-found");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(RouterDefaults, NotFoundWithoutHandlerIsPlain404) {
  Router root;
  root.handle("/x", "GET", tag("x"));
  ResponseWriter w;
  Request r = makeRequest("GET", "/y");
  root.serve(w, r);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
}

TEST(RouterDefaults, MiddlewareMayRefuseAndRunsInOrderAdded) {
  Router root;
  Router& g = root.group("/g");
  g.handle("/x", "GET", tag("x"));
  g.use(mark("first"));
  g.use(mark("second"));
  g.use([](Handler next) {
    return [next](ResponseWriter& w, Request& r) {
      if (r.header("Authorization").empty()) return error(w, "Not authorized", 401);
      next(w, r);
    };
  });
  ResponseWriter refused;
  Request r1 = makeRequest("GET", "/g/x");
  root.serve(refused, r1);
  EXPECT_EQ(refused.status(), 401);
  EXPECT_EQ(refused.body(), "Not authorized\n");
  EXPECT_EQ(refused.sentHeaders().get("X-Trace"), "first,second");

  ResponseWriter admitted;
  Request r2 = makeRequest("GET", "/g/x");
  r2.headers().add("Authorization", "Bearer t");
  root.serve(admitted, r2);
  EXPECT_EQ(admitted.body(), "x");
}

TEST(RouterDefaults, StripPrefixRewritesPathAndRawPath) {
  std::string seen;
  Handler h = stripPrefix("/static", [&](ResponseWriter&, Request& r) { seen = r.path() + "|" + r.rawPath(); });
  ResponseWriter w;
  Request r = makeRequest("GET", "/static/a%20b.js");
  h(w, r);
  EXPECT_EQ(seen, "/a b.js|/a%20b.js");
  ResponseWriter w2;
  Request other = makeRequest("GET", "/other");
  h(w2, other);
  EXPECT_EQ(w2.status(), 404);
}

TEST(CleanPath, FollowsPathCleanAndKeepsTrailingSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"/a/b", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b/", "/a/b/"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"a/b", "/a/b"},
      {"/a/b/.", "/a/b"},
      {"/.../a", "/.../a"},
      {"/a/b/c/../../", "/a/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

}  // namespace

}  // namespace unit_platform_http
