#pragma once

// Runs one file of the repository's migrations/ on a database, as the
// migration runner runs it (its whole text in one multi-statement call), on a
// connection of its own.
//
//   ASSERT_TRUE(vd::testing::runMigration(vd::testing::dataSource(), "3810_partner_copies_restamped.up.sql"));

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/mysql/pool.hpp"

namespace vd::testing {

// `data_source` names the database (without a query).
inline ::testing::AssertionResult runMigration(const std::string& data_source, const std::string& name) {
  std::ifstream in(std::string(VD_SOURCE_DIR) + "/migrations/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().empty()) return ::testing::AssertionFailure() << name << " not found";
  auto pool = vd::mysql::Pool::open(data_source + "?multiStatements=true");
  if (!pool) return ::testing::AssertionFailure() << pool.error().message;
  auto conn = (*pool)->connection();
  if (!conn) return ::testing::AssertionFailure() << conn.error().message;
  if (auto r = conn->execMulti(text.str()); !r) return ::testing::AssertionFailure() << r.error().message;
  return ::testing::AssertionSuccess();
}

}  // namespace vd::testing
