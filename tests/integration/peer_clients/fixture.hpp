#pragma once

// What peers pull about a logyard's and a warehouse's clients, called
// in-process over rows seeded straight into the tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "api/peer_client_exports.hpp"
#include "integration/federation_peer/fixture.hpp"

namespace integration_peer_clients {

namespace peer_clients_test {

using namespace integration_federation_peer::federation_peer_test;
using vd::api::API;

inline constexpr const char* kPartner = "partnerfederation000000000000001";

// A GET of a peer endpoint (the token admission is the middleware's).
inline Reply peerGet(vd::testing::handlers::Handler handler, const std::string& target,
                     std::vector<std::pair<std::string, std::string>> path_values = {}) {
  return call(handler, "GET", target, Caller{}, "", std::move(path_values));
}

// The ids of a list of records, sorted.
template <class Row>
std::vector<std::string> idsOf(const std::vector<Row>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The keys of the JSON object in the body, in written order.
inline std::vector<std::string> keysOf(const std::string& body) {
  std::vector<std::string> keys;
  auto parsed = vd::json::parse(body);
  EXPECT_TRUE(parsed) << body;
  if (!parsed || !parsed->asObject()) return keys;
  for (const auto& [key, value] : *parsed->asObject()) keys.push_back(key);
  return keys;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// An own destination with the shared flag.
inline void addDestination(const std::string& id, bool shared) {
  seed("destinations", {{"id", id},
                        {"name", "Osta"},
                        {"working_days", "null"},
                        {"location", "{}"},
                        {"printables", "null"},
                        {"waypoints", "null"},
                        {"shared", shared},
                        {"created_at", 1},
                        {"updated_at", 1}});
}

}  // namespace peer_clients_test

}  // namespace integration_peer_clients
