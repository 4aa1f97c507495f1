// The routing proxy (HERE and OpenRouteService) and the HERE map tiles,
// against the fake map services.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixture.hpp"

namespace integration_maps {

namespace maps_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Sends routing and tile requests through the helpers route, routeFrom and tile, and compares both
// sides of the proxy: the reply the caller gets, and the requests the fake services recorded in
// maps.requests(). What a service answers is set beforehand with onRoute, onOpenRoute or onTile,
// so these must come before the call they are meant for. Limits and addresses are changed through
// the shared server and service settings. The points below are latitude first for HERE: the first
// becomes the origin, the last the destination and the one between a via.
constexpr const char* kThreePoints = R"({"coordinates":[[56.95,24.1],[56.9,24.2],[56.8,24.3]]})";

// Capitals do not matter in an engine name: "HERE" and "ORS" get past the engine check and fail on
// their bodies instead. HERE needs at least two points, each with two numbers, so a single point
// or a lone 56.8 is a bad request.
TEST_F(MapServices, EngineChoiceAndBadRoutingBodies) {
  struct Case {
    std::string engine, body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"foo", kThreePoints, 400, "unknown engine: use 'here' or 'ors'\n"},
      {"OSRM", kThreePoints, 400, "unknown engine: use 'here' or 'ors'\n"},
      {"HERE", R"({"coordinates":[[56.95,24.1]]})", 400, "Bad request\n"},
      {"here", R"({"coordinates":[[56.95,24.1],[56.8]]})", 400, "Bad request\n"},
      {"here", R"({"coordinates":"56.95,24.1"})", 400, "Bad request\n"},
      {"ORS", "not json", 400, "Bad request\n"},
  };
  for (const Case& c : cases) {
    auto reply = route(c.engine, c.body);
    EXPECT_EQ(reply.status, c.status) << c.engine << " " << c.body;
    EXPECT_EQ(reply.body, c.message) << c.engine << " " << c.body;
  }
  // Every case above must be turned down before a service is asked, so the recorder is still empty
  // after all six.
  EXPECT_TRUE(maps.requests().empty());
}

TEST_F(MapServices, HereGetsTheSortedQueryAndItsRouteComesBackAsGeoJSON) {
  for (const std::string engine : {"HERE", ""}) {  // capitals, and the default engine
    auto reply = route(engine, kThreePoints);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
    // GeoJSON puts longitude first, so the positions are turned round on the way back: 8.69821
    // comes before 50.10228. The length and duration of HERE's summary become the distance and
    // duration of a segment.
    EXPECT_EQ(reply.body,
              R"({"features":[{"geometry":{"coordinates":[[8.69821,50.10228],[8.69567,50.10201],[8.6915,50.10063],)"
              R"([8.68752,50.09878]],"type":"LineString"},"properties":{"segments":[{"distance":1200,"duration":90}]},)"
              R"("type":"Feature"}],"type":"FeatureCollection"})"
              "\n");
  }
  auto requests = maps.requests();
  // One request for each of the two engine spellings; a call sent twice or answered without asking
  // would change the count.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_TRUE(requests[0].target.starts_with("/v8/routes?")) << requests[0].target;
  // Pairs is a vector, so this compares the order of the keys as well as their values. Coordinates
  // go out with six decimals: 56.95 is sent as 56.950000.
  EXPECT_EQ(queryOf(requests[0]), (Pairs{{"apiKey", FakeMaps::kRoutingKey},
                                         {"departureTime", "any"},
                                         {"destination", "56.800000,24.300000"},
                                         {"origin", "56.950000,24.100000"},
                                         {"return", "polyline,summary,actions,instructions"},
                                         {"transportMode", "truck"},
                                         {"via", "56.900000,24.200000"}}));

  // The request's mode and departure time pass on.
  ASSERT_EQ(route("here", kThreePoints, "?mode=car&departureTime=2026-12-15T08:00:00").status, 200);
  // The newest request is the one with the caller's own mode and time. The indexes 1 and 5 below
  // count on the key order checked above, so a new query key sorting before transportMode would
  // shift them.
  const Pairs sent = queryOf(maps.requests().back());
  EXPECT_EQ(sent[1], (std::pair<std::string, std::string>{"departureTime", "2026-12-15T08:00:00"}));
  EXPECT_EQ(sent[5], (std::pair<std::string, std::string>{"transportMode", "car"}));
}

TEST_F(MapServices, HereAnswersAndFailures) {
  struct Case {
    std::string name;
    vd::testing::PeerAnswer answer;
    int status;
    std::string body;
  };
  // In the first case the second polyline adds no points, yet its summary still counts: the line
  // keeps the four positions of the first section while the segments are two, 1200 and 300 long.
  // An answer that is JSON without a route is a 404, one that is not JSON a 500.
  const Case cases[] = {
      {"two sections, the second not decodable",
       {200, R"({"routes":[{"sections":[{"polyline":"BFoz5xJ67i1B1B7PzIhaxL7Y","summary":{"length":1200,)"
             R"("duration":90}},{"polyline":"BF!!","summary":{"length":300,"duration":20}}]}]})"},
       200,
       R"({"features":[{"geometry":{"coordinates":[[8.69821,50.10228],[8.69567,50.10201],[8.6915,50.10063],)"
       R"([8.68752,50.09878]],"type":"LineString"},"properties":{"segments":[{"distance":1200,"duration":90},)"
       R"({"distance":300,"duration":20}]},"type":"Feature"}],"type":"FeatureCollection"})"
       "\n"},
      // HERE's status is not looked at: an error answer is read like any other.
      {"no route, title and detail",
       {400, R"({"title":"Malformed request","status":400,"detail":"Invalid value for via"})"},
       404,
       "Malformed request: Invalid value for via\n"},
      {"no route, nothing said", {200, R"({"routes":[],"notices":[]})"}, 404, "No route found\n"},
      {"not JSON", {200, "<html>busy</html>"}, 500, "Parse HERE response failed\n"},
  };
  for (const Case& c : cases) {
    maps.onRoute(c.answer);
    auto reply = route("here", kThreePoints);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
  }
}

TEST_F(MapServices, UnreachableOrUnconfiguredServicesAreTransportFailures) {
  // A reference into the shared environment, so that the assignment in the loop changes what the
  // handlers read; a copy would leave them with the working settings.
  auto& services = Env::get().services();
  const std::string closed = "http://127.0.0.1:" + std::to_string(vd::testing::freePort());
  struct Case {
    std::string name;
    vd::domain::ServicesConfig services;
  };
  // Starts from the working settings, so that only the addresses differ and the keys are still
  // there.
  vd::domain::ServicesConfig unreachable = maps.services();
  unreachable.HereSettings.RoutingBaseURL = unreachable.HereSettings.TileBaseURL = closed;
  unreachable.OpenRouteServiceSettings.BaseURL = closed;
  vd::domain::ServicesConfig without_keys = maps.services();
  without_keys.HereSettings.RoutingAPIKey = without_keys.HereSettings.TileAPIKey = "";
  without_keys.OpenRouteServiceSettings.APIKey = "";
  // The same calls are made under each configuration. HERE routing and tiles answer 502, while
  // OpenRouteService failures come out as 500.
  for (const Case& c : {Case{"unreachable", unreachable}, Case{"no settings", {}}, Case{"no keys", without_keys}}) {
    services = c.services;
    auto here = route("here", kThreePoints);
    EXPECT_EQ(here.status, 502) << c.name;
    EXPECT_EQ(here.body, "Routing request failed\n") << c.name;
    auto ors = route("ors", kThreePoints);
    EXPECT_EQ(ors.status, 500) << c.name;
    EXPECT_EQ(ors.body, "Internal server error\n") << c.name;
    auto t = tile("?z=12&x=2345&y=1234");
    EXPECT_EQ(t.status, 502) << c.name;
    EXPECT_TRUE(t.body.starts_with("HERE request failed: ")) << c.name << ": " << t.body;
    // The cause names neither the tile's host, port, path nor its key.
    for (const std::string& part : {std::string("127.0.0.1"), closed.substr(closed.rfind(':') + 1),
                                    std::string("/v3/base/mc"), std::string(FakeMaps::kTileKey)}) {
      EXPECT_EQ(t.body.find(part), std::string::npos) << part << " in " << t.body;
    }
  }
  // In the case without keys the addresses still lead to the fake services, so an empty recorder
  // shows that the calls stopped before anything was sent.
  EXPECT_TRUE(maps.requests().empty());
}

TEST_F(MapServices, OpenRouteServiceGetsThePointsWithOneRadiusAndItsAnswerIsRelayed) {
  // An error object of the service comes back with 200, its keys sorted.
  maps.onOpenRoute({404, R"({"info":{"query":{"profile":"driving-hgv"}},"error":{"message":"Could not find)"
                         R"( routable point","code":2010}})"});
  // One point is enough for this engine, where HERE refuses it. The 404 set above turns into a
  // 200, as the caller is meant to read the error object itself.
  auto reply = route("ors", R"({"coordinates":[[24.1,56.95]]})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"error":{"code":2010,"message":"Could not find routable point"},)"
                        R"("info":{"query":{"profile":"driving-hgv"}}})"
                        "\n");
  auto requests = maps.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, FakeMaps::kOrsPath);
  // The points pass on in the order they came, with no swap of the two numbers as there is for
  // HERE.
  EXPECT_EQ(requests[0].body, R"({"coordinates":[[24.1,56.95]],"radiuses":[2000]})");
  EXPECT_EQ(requests[0].header("Authorization"), FakeMaps::kOrsKey);
  EXPECT_EQ(requests[0].header("Accept"),
            "application/json, application/geo+json, application/gpx+xml, img/png; charset=utf-8");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");

  // An answer has to be a JSON object to be relayed: an array, plain text and an empty body each
  // fail, though the service said 200.
  for (const std::string body : {"[1,2]", "busy", ""}) {
    maps.onOpenRoute({200, body});
    auto failed = route("ors", kThreePoints);
    EXPECT_EQ(failed.status, 500) << body;
    EXPECT_EQ(failed.body, "Internal server error\n") << body;
  }
}

TEST_F(MapServices, TilesAreRelayedWithHereHeaders) {
  // The y is left out, which is refused before HERE is asked.
  auto missing = tile("?z=12&x=2345");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "missing tile coordinates\n");
  EXPECT_TRUE(maps.requests().empty());

  auto ok = tile("?z=12&x=2345&y=1234");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, FakeMaps::png());
  EXPECT_EQ(ok.headers.get("Content-Type"), "image/png");
  EXPECT_EQ(ok.headers.get("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(ok.headers.get("Access-Control-Allow-Origin"), "*");
  const std::string key = FakeMaps::kTileKey;
  // The path takes z, x and y in that order. No style was asked for, so explore.day is filled in.
  EXPECT_EQ(maps.requests().back().target,
            "/v3/base/mc/12/2345/1234/png?apiKey=" + key + "&size=256&style=explore.day");

  // Values are escaped where they go: path segments and a query value.
  maps.onTile({200, "x", false, {{"Content-Type", "image/jpeg"}}});
  // The values are decoded from the caller's query and escaped anew. An x of 1%2F2 is read as
  // "1/2" and must stay one path segment, and the %26 in the style must not split off a second
  // size parameter: size stays 256.
  auto styled = tile("?z=..&x=1%2F2&y=3&style=lite.day%26size%3D512");
  EXPECT_EQ(styled.headers.get("Content-Type"), "image/jpeg");
  EXPECT_EQ(maps.requests().back().target,
            "/v3/base/mc/%2E%2E/1%2F2/3/png?apiKey=" + key + "&size=256&style=lite.day%26size%3D512");

  maps.onTile({403, R"({"error":"Forbidden"})"});
  auto refused = tile("?z=12&x=2345&y=1234");
  // The status of HERE passes on, but its body does not; the caller gets a line of our own
  // instead.
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "HERE returned 403\n");
}

// An outside service that never answers holds no request for ever: tiles
// give up after 10 s, routing after 30 s.
TEST_F(MapServices, ServicesThatNeverAnswerRunOutOfTime) {
  maps.onRoute({200, "", true});
  maps.onOpenRoute({200, "", true});
  maps.onTile({200, "", true});
  const auto start = std::chrono::steady_clock::now();
  // The three calls run side by side, so the whole test lasts about as long as the slowest. One
  // after another they would take 10 + 30 + 30 = 70 s and break the limit of 40 s at the end.
  auto here = std::async(std::launch::async, [] { return route("here", kThreePoints); });
  auto ors = std::async(std::launch::async, [] { return route("ors", kThreePoints); });
  auto t = std::async(std::launch::async, [] { return tile("?z=1&x=2&y=3"); });
  ASSERT_EQ(t.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto tile_reply = t.get();
  EXPECT_EQ(tile_reply.status, 502);
  EXPECT_TRUE(tile_reply.body.starts_with("HERE request failed: ")) << tile_reply.body;
  ASSERT_EQ(here.wait_for(std::chrono::seconds(40)), std::future_status::ready);
  // This call began together with the HERE one, so once that is done only a short margin is
  // needed.
  ASSERT_EQ(ors.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(here.get().status, 502);
  EXPECT_EQ(ors.get().status, 500);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
}

// Routing calls wait for the routing service on handler threads: only so
// many at once (both routes), and the open route only so often per client address.
TEST_F(MapServices, RoutingCallsAreCappedAndTheOpenRouteIsRatedPerAddress) {
  constexpr const char* kOpen = "/api/public/routing/";
  constexpr const char* kSession = "/api/fendo/routeengine/";
  setServerSettings([](vd::domain::ServerSettings& s) { s.MaxConcurrentRoutingCalls = 1; });
  // The two seconds of delay keep the only place taken while the calls below are refused. The
  // empty list of routes makes the held call end in 404.
  maps.onRoute({200, R"({"routes":[]})", false, {}, std::chrono::seconds(2)});
  auto waiting = std::async(std::launch::async, [&] { return routeFrom(kOpen, "192.0.2.1:1000"); });
  // Waits up to 300 times 10 ms for the request to reach the fake service; only then is the place
  // surely held. Without this the next calls could come first and take it themselves.
  for (int i = 0; i < 300 && maps.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(maps.requests().size(), 1u);
  // Both paths are tried with the other engine while a HERE call holds the place, which shows that
  // paths and engines share one count.
  for (const char* path : {kOpen, kSession}) {
    auto busy = routeFrom(path, "192.0.2.2:1000", "ors");
    EXPECT_EQ(busy.status, 503) << path;
    EXPECT_EQ(busy.body, "Server busy\n") << path;
  }
  // Getting the result waits for the held call to end, so the place is free for the next line.
  EXPECT_EQ(waiting.get().status, 404) << "the call that held the place";
  EXPECT_EQ(routeFrom(kOpen, "192.0.2.2:1000", "ors").status, 200) << "the place is given back";
  EXPECT_EQ(maps.requests().size(), 2u) << "a refused call asks no one";

  // Replaces the delayed answer, or each call that gets through below would take two seconds. From
  // here on a 404 means that the call passed the limits and reached HERE.
  maps.onRoute({200, R"({"routes":[]})"});
  setServerSettings([](vd::domain::ServerSettings& s) {
    s.MaxConcurrentRoutingCalls = std::nullopt;
    s.RoutingCallsPerMinute = 2;
  });
  struct Case {
    std::string path, remote;
    int status;
  };
  // The order matters, since each call adds to the count of its address. The port plays no part:
  // 5000, 5001 and 5002 are one caller. The IPv6 callers share their first four groups,
  // 2001:db8:5:6, which are the 64 bits counted as one address, so the third of them is refused.
  const Case cases[] = {
      {kOpen, "198.51.100.7:5000", 404},           {kOpen, "198.51.100.7:5001", 404},
      {kOpen, "198.51.100.7:5002", 429},     // a third call of the address this minute
      {kOpen, "198.51.100.8:5000", 404},     // another address
      {kSession, "198.51.100.7:5003", 404},  // the session route is not rated
      {kOpen, "[2001:db8:5:6::1]:5000", 404},      {kOpen, "[2001:db8:5:6::2]:5000", 404},
      {kOpen, "[2001:db8:5:6:ffff::3]:5000", 429},  // the same /64
  };
  for (const Case& c : cases) {
    auto reply = routeFrom(c.path, c.remote);
    EXPECT_EQ(reply.status, c.status) << c.path << " from " << c.remote << ": " << reply.body;
    if (c.status == 429) {
      EXPECT_EQ(reply.body, "Too many requests\n");
    }
  }
}

// Answers of the routing and tile services are taken up to
// MaxServiceAnswerSizeMB (after decompression); a longer one fails as the
// route fails.
TEST_F(MapServices, AnswersOverTheSizeLimitFailAsTheirRouteFails) {
  // Spaces between the brackets keep this valid JSON with no routes, so within the limit HERE
  // gives 404 and OpenRouteService 200. 2 << 20 is 2097152 bytes, twice the limit of 1048576 set
  // below.
  const std::string two_mib_route = R"({"routes":[)" + std::string(2 << 20, ' ') + "]}";
  maps.onRoute({200, two_mib_route});
  maps.onOpenRoute({200, two_mib_route});
  maps.onTile({200, std::string(2 << 20, 'p'), false, {{"Content-Type", "image/png"}}});
  struct Case {
    std::string name;
    // Kept as a function because each case makes its call twice, once under each limit.
    std::function<Reply()> call;
    int status;       // within the default limit
    int over_status;  // over a limit of 1 MiB
    std::string over_body;
  };
  const Case cases[] = {
      {"HERE", [] { return route("here", kThreePoints); }, 404, 502, "Routing request failed\n"},
      {"OpenRouteService", [] { return route("ors", kThreePoints); }, 200, 500, "Internal server error\n"},
      {"tile", [] { return tile("?z=1&x=2&y=3"); }, 200, 500,
       "failed to read tile: answer body larger than 1048576 bytes\n"},
  };
  for (const Case& c : cases) {
    // The case before left the limit at 1, so it is unset again before the first call.
    setServerSettings([](vd::domain::ServerSettings& s) { s.MaxServiceAnswerSizeMB = std::nullopt; });
    EXPECT_EQ(c.call().status, c.status) << c.name;
    setServerSettings([](vd::domain::ServerSettings& s) { s.MaxServiceAnswerSizeMB = 1; });
    auto over = c.call();
    EXPECT_EQ(over.status, c.over_status) << c.name;
    EXPECT_EQ(over.body, c.over_body) << c.name;
  }
}

}  // namespace maps_test

}  // namespace integration_maps
