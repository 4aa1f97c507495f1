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

namespace integration_maps {

namespace maps_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::API;
using vd::testing::FakeMaps;

// The caller of the session-less and permission-free map handlers.
inline const Caller& anyone() {
  static const Caller who = callerWith("");
  return who;
}

inline Reply route(const std::string& engine, const std::string& body, const std::string& query = "") {
  return call(&API::getRoutingData, "POST", "/api/public/routing/" + engine + query, anyone(), body,
              {{"engine", engine}});
}

inline Reply tile(const std::string& query) { return call(&API::getHereTile, "GET", "/api/fendo/map/get" + query, anyone()); }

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

}  // namespace integration_maps
