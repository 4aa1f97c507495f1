#pragma once

// The own company and federation identity that the peer endpoints answer
// with, over this binary's database.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/federation.hpp"
#include "support/handlers.hpp"

namespace integration_federation_peer {

namespace federation_peer_test {

using namespace vd;
using namespace vd::testing::handlers;

inline constexpr const char* kOwn = "0feda000000000000000000000000001";
inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789";
inline constexpr const char* kCompanyID = "c0mpany0000000000000000000000001";
inline constexpr const char* kCompanyName = "Alfa Mežs";

// The map data for `since` as the handler answers it (without the federation
// token check, which the route group does).
inline Reply mapDataReply(std::int64_t since) {
  return call(&vd::api::Federation::getFederationMapData, "GET",
              "/api/federation/map/data?since=" + std::to_string(since), Caller{});
}

inline void useCompany() {
  exec("DELETE FROM company");
  seed("company", {{"id", std::string(kCompanyID)},
                   {"name", std::string(kCompanyName)},
                   {"vat_nr", "LV40003000001"},
                   {"line1", "Meža iela 1"},
                   {"line2", "k-2"},
                   {"city", "Rīga"},
                   {"zip_code", "LV-1010"},
                   {"country", "LV"},
                   {"e_invoice", 1},
                   {"global_id", "GA"},
                   {"created_at", 1700000000},
                   {"updated_at", 1700000001}});
}

// The live identity, or none.
inline void useIdentity(bool live = true) {
  exec("DELETE FROM federation_access_tokens");
  if (live)
    seed("federation_access_tokens",
         {{"id", std::string(kOwn)}, {"token", std::string(kToken)}, {"created_at", 1}, {"updated_at", 1}});
}

inline void useRoles(const std::string& roles_csv) {
  exec("DELETE FROM company_role");
  std::size_t start = 0;
  while (start < roles_csv.size()) {
    std::size_t end = roles_csv.find(',', start);
    if (end == std::string::npos) end = roles_csv.size();
    seed("company_role", {{"id", vd::utils::NewID()},
                          {"company_role", roles_csv.substr(start, end - start)},
                          {"created_at", 1},
                          {"updated_at", 1}});
    start = end + 1;
  }
}

}  // namespace federation_peer_test

}  // namespace integration_federation_peer
