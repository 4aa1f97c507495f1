#pragma once

// The map handlers called in-process, with the application's outside
// services pointed at the fake map services of the test.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/maps.hpp"
#include "support/fake_kpdc.hpp"
#include "support/fake_maps.hpp"
#include "support/handlers.hpp"

namespace integration_maps {

namespace maps_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::Maps;
using vd::testing::FakeMaps;

// The caller of the session-less and permission-free map handlers.
inline const Caller& anyone() {
  static const Caller who = callerWith("");
  return who;
}

inline Reply route(const std::string& engine, const std::string& body, const std::string& query = "") {
  return call(&Maps::getRoutingData, "POST", "/api/public/routing/" + engine + query, anyone(), body,
              {{"engine", engine}});
}

// A routing call through `path` ("/api/public/routing/" or the session
// route "/api/fendo/routeengine/") from the client at `remote`.
inline Reply routeFrom(const std::string& path, const std::string& remote, const std::string& engine = "here") {
  auto r = vd::http::Request::make("POST", path + engine + (path.starts_with("/api/fendo/") ? "/get" : ""));
  EXPECT_TRUE(r);
  r->headers().set("Authorization", "Bearer " + anyone().token);
  r->body() = R"({"coordinates":[[56.95,24.1],[56.8,24.3]]})";
  r->setPathValues({{"engine", engine}});
  r->setRemoteAddr(remote);
  vd::http::ResponseWriter w;
  Env::get().api().area<Maps>().getRoutingData(w, *r);
  return Reply{w.status(), w.body(), std::string(w.sentHeaders().get("Content-Type")), w.sentHeaders()};
}

inline Reply tile(const std::string& query) {
  return call(&Maps::getHereTile, "GET", "/api/fendo/map/get" + query, anyone());
}

// The query pairs of a recorded request, decoded, in order.
inline std::vector<std::pair<std::string, std::string>> queryOf(const vd::testing::PeerRequest& request) {
  const auto at = request.target.find('?');
  return at == std::string::npos ? std::vector<std::pair<std::string, std::string>>{}
                                 : vd::testing::formPairs(request.target.substr(at + 1));
}

// Changes the server settings for the rest of the test binary.
template <class Change>
void setServerSettings(Change change) {
  auto set = Env::get().config().UpdateConfig([&](vd::domain::ServerConfig& c) { change(c.ServerSettings); });
  ASSERT_TRUE(set);
}

// Each test gets its own fake services and points the application at them.
// Its calls come from one address (the harness sets none), so the open
// route's calls per minute are not what limits them.
class MapServices : public ::testing::Test {
 protected:
  void SetUp() override {
    Env::get().services() = maps.services();
    setServerSettings([](vd::domain::ServerSettings& s) { s.RoutingCallsPerMinute = 1 << 30; });
  }
  void TearDown() override {
    Env::get().services() = {};
    setServerSettings([](vd::domain::ServerSettings& s) {
      s.RoutingCallsPerMinute = s.MaxConcurrentRoutingCalls = s.MaxServiceAnswerSizeMB = std::nullopt;
    });
  }

  FakeMaps maps;
};

}  // namespace maps_test

}  // namespace integration_maps
