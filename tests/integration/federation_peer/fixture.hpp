#pragma once

// The own company and federation identity that the peer endpoints answer
// with, over this binary's database.

#include <gtest/gtest.h>

#include <string>

#include "support/handlers.hpp"

namespace integration_federation_peer {

namespace federation_peer_test {

using namespace vd;
using namespace vd::testing::handlers;

inline constexpr const char* kOwn = "0feda000000000000000000000000001";
inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789";
inline constexpr const char* kCompanyID = "c0mpany0000000000000000000000001";
inline constexpr const char* kCompanyName = "Alfa Mežs";

inline void useCompany() {
  exec("DELETE FROM company");
  exec("INSERT INTO company (id, name, vat_nr, line1, line2, city, zip_code, county, country, bank_id, account, "
       "e_invoice, global_id, phone, email, created_at, updated_at) VALUES (?, ?, 'LV40003000001', 'Meža iela 1', "
       "'k-2', 'Rīga', 'LV-1010', '', 'LV', '', '', 1, 'GA', '', '', 1700000000, 1700000001)",
       std::string(kCompanyID), std::string(kCompanyName));
}

// The live identity, or none.
inline void useIdentity(bool live = true) {
  exec("DELETE FROM federation_access_tokens");
  if (live) exec("INSERT INTO federation_access_tokens VALUES (?, ?, 0, 1, 1, 0)", std::string(kOwn), std::string(kToken));
}

inline void useRoles(const std::string& roles_csv) {
  exec("DELETE FROM company_role");
  std::size_t start = 0;
  while (start < roles_csv.size()) {
    std::size_t end = roles_csv.find(',', start);
    if (end == std::string::npos) end = roles_csv.size();
    exec("INSERT INTO company_role VALUES (?, ?, 1, 1, 0)", vd::utils::NewID(), roles_csv.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace federation_peer_test

}  // namespace integration_federation_peer
