#pragma once

// The KPDC operations and token handlers called in-process against a fake
// KPDC service, with the stored token pair set up by each test.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/kpdc.hpp"
#include "app/kpdc.hpp"
#include "support/fake_kpdc.hpp"
#include "support/handlers.hpp"

namespace integration_kpdc {

namespace kpdc_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::API;
using vd::testing::FakeKpdc;
using vd::testing::PeerRequest;

inline constexpr std::int64_t kDay = 86400;
inline constexpr std::int64_t kLife = 7 * kDay;

// The service the application calls, and the time limit of its calls.
inline void useKpdc(const std::string& base_url, std::chrono::milliseconds total = std::chrono::seconds(30)) {
  Env::get().services().KpdcSettings.BaseURL = base_url;
  Env::get().operations<vd::app::Kpdc>().KpdcLimits.total = total;
}

// MaxServiceAnswerSizeMB: the largest answer taken from the service.
inline void serviceAnswerLimit(std::optional<std::int64_t> megabytes) {
  auto set = Env::get().config().UpdateConfig(
      [&](vd::domain::ServerConfig& c) { c.ServerSettings.MaxServiceAnswerSizeMB = megabytes; });
  ASSERT_TRUE(set) << set.error();
}

// The one stored pair, created `age` seconds ago; an empty token stores none.
inline void storePair(const std::string& token, const std::string& refresh, std::int64_t age = 0) {
  exec("DELETE FROM kpdc_access_token");
  if (!token.empty() || !refresh.empty()) {
    seed("kpdc_access_token",
         {{"id", vd::utils::NewID()}, {"token", token}, {"refresh_token", refresh}, {"created_at", now() - age}});
  }
}

struct StoredPair {
  std::string id;
  std::string token;
  std::string refresh_token;
  std::int64_t created_at = 0;
};

inline std::vector<StoredPair> storedPairs() {
  auto rows = db().query<std::tuple<std::string, std::string, std::string, std::int64_t>>(
      "SELECT id, token, refresh_token, created_at FROM kpdc_access_token");
  EXPECT_TRUE(rows);
  std::vector<StoredPair> out;
  if (rows)
    for (auto& [id, token, refresh, created] : *rows) out.push_back({id, token, refresh, created});
  return out;
}

// The paths of the requests the service saw after the first `from`.
inline std::vector<std::string> pathsSince(const FakeKpdc& kpdc, std::size_t from) {
  std::vector<std::string> out;
  const auto seen = kpdc.requests();
  for (std::size_t i = from; i < seen.size(); ++i) out.push_back(seen[i].method + " " + seen[i].target);
  return out;
}

}  // namespace kpdc_test

}  // namespace integration_kpdc
