#pragma once

// The home server in-process with its federation identity; each test
// registers the peers it pulls from (see support/peer_suite.hpp).

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "api/maps.hpp"
#include "app/map_pull.hpp"
#include "domain/federation_map.hpp"
#include "platform/json/record.hpp"
#include "support/handlers.hpp"
#include "support/peer_suite.hpp"

namespace integration_map_pull {

namespace map_pull_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::app::MapPullFailure;
using vd::app::MapPullLog;

constexpr const char* kEndpoint = "api/federation/map/data";

class MapPull : public vd::testing::PeerSuite {
 protected:
  static void SetUpTestSuite() {
    Env::get();  // the schema, before `federation create` uses it
    PeerSuite::SetUpTestSuite();
  }
  static std::string ownID() {
    auto token = Env::get().store().Federation->GetAccessToken();
    return token && *token ? (*token)->ID : "";
  }
  static std::optional<MapPullFailure> pull() {
    return Env::get().operations<vd::app::MapPull>().PullFederationMapData(MapPullLog::Map);
  }
  static std::int64_t cursor(const std::string& server_id) {
    return scalar(
        "SELECT COALESCE(MAX(last_synced_at), 0) FROM federation_sync_state WHERE server_id = ? AND "
        "endpoint = ?",
        server_id, std::string(kEndpoint));
  }
  static std::string encoded(const vd::domain::FederationMapData& m) { return *vd::json::encode(m); }
  // The peers' feedback list, which runs the pull before it reads.
  static Reply peersFeedback() {
    static const Caller viewer = callerWith("view_route_cargo_feedback");
    return call(&vd::api::Maps::getSharedConnectedRoutesFeedback, "GET", "/api/fendo/routes/feedback/federation/get",
                viewer);
  }
};

}  // namespace map_pull_test

}  // namespace integration_map_pull
