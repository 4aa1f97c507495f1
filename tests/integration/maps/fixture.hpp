#pragma once

// The map handlers called in-process, with the application's outside
// services pointed at the fake map services of the test.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/fake_kpdc.hpp"
#include "support/fake_maps.hpp"
#include "support/handlers.hpp"

namespace maps_test {

using namespace vd::testing::handlers;
using vd::api::API;
using vd::testing::FakeMaps;

struct Answer {
  int status = 0;
  std::string body;
  vd::http::Headers headers;
};

// Calls a handler and keeps every header of the answer.
inline Answer callFull(vd::api::HandlerMethod handler, const std::string& method, const std::string& target,
                       const std::string& body = "",
                       std::vector<std::pair<std::string, std::string>> path_values = {}) {
  static const Caller who = callerWith("");
  auto r = vd::http::Request::make(method, target);
  EXPECT_TRUE(r);
  r->headers().set("Authorization", "Bearer " + who.token);
  r->body() = body;
  r->setPathValues(std::move(path_values));
  vd::http::ResponseWriter w;
  (Env::get().api().*handler)(w, *r);
  return Answer{w.status(), w.body(), w.sentHeaders()};
}

inline Answer route(const std::string& engine, const std::string& body, const std::string& query = "") {
  return callFull(&API::getRoutingData, "POST", "/api/public/routing/" + engine + query, body, {{"engine", engine}});
}

inline Answer tile(const std::string& query) { return callFull(&API::getHereTile, "GET", "/api/fendo/map/get" + query); }

// The query pairs of a recorded request, decoded, in order.
inline std::vector<std::pair<std::string, std::string>> queryOf(const vd::testing::PeerRequest& request) {
  const auto at = request.target.find('?');
  return at == std::string::npos ? std::vector<std::pair<std::string, std::string>>{}
                                 : vd::testing::formPairs(request.target.substr(at + 1));
}

// Each test gets its own fake services and points the application at them.
class MapServices : public ::testing::Test {
 protected:
  void SetUp() override { Env::get().app().Services = maps.services(); }
  void TearDown() override { Env::get().app().Services = {}; }

  FakeMaps maps;
};

}  // namespace maps_test
