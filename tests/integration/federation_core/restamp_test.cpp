// The migration that hands out once more what earlier builds never sent to
// partners: it stamps exactly those rows, and leaves no registration behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "support/handlers.hpp"

namespace integration_federation_core {

namespace federation_core_test {

using namespace vd::testing::handlers;

std::string migrationText(const std::string& name) {
  std::ifstream in(std::string(VD_SOURCE_DIR) + "/migrations/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Restamp, OnlyTheRowsPartnersNeverReceivedAreStampedAgain) {
  const std::string s = vd::utils::NewID(), name = "Tarifs " + vd::utils::NewID().substr(0, 8);
  const std::string id = vd::utils::NewID().substr(0, 24);
  auto code = [&](const std::string& suffix, const std::string& number, std::int64_t deleted_at) {
    ASSERT_TRUE(seed("source_eudr_codes", {{"id", id + suffix},
                                           {"source_id", s},
                                           {"eudr_nr", number},
                                           {"eudr_amount", 1.0},
                                           {"created_at", 100},
                                           {"updated_at", 100},
                                           {"deleted_at", deleted_at}}));
  };
  code("e-live", "E1", 0);
  code("e-gone", " e1", 150);  // hidden behind the live code of its number
  code("e-none", "", 0);       // never sent
  code("e-alone", "E2", 0);
  auto rate = [&](const std::string& suffix, std::int64_t from, std::int64_t to, std::int64_t stamped) {
    ASSERT_TRUE(seed("rates", {{"id", id + suffix},
                               {"name", name},
                               {"date_from", from},
                               {"date_to", to},
                               {"created_at", stamped},
                               {"updated_at", stamped}}));
  };
  rate("r-cut", 1000, 500000 - 86400, 100);  // cut when the next one came
  rate("r-next", 500000, 900000, 200);
  rate("r-gap", 1000000, 2000000, 100);  // ends as it was entered
  auto client = [&](const std::string& suffix, bool transporter_now) {
    ASSERT_TRUE(
        seed("clients", {{"id", id + suffix}, {"name", id + suffix}, {"created_at", 100}, {"updated_at", 100}}));
    ASSERT_TRUE(seed("partner_type", {{"id", id + suffix + "t"},
                                      {"type", 2},
                                      {"client_id", id + suffix},
                                      {"created_at", 100},
                                      {"deleted_at", transporter_now ? 0 : 150}}));
    ASSERT_TRUE(seed("shared_clients", {{"id", id + suffix},
                                        {"name", id + suffix},
                                        {"federation_id", "own"},
                                        {"created_at", 100},
                                        {"updated_at", 100}}));
  };
  client("k-gone", false);
  client("k-kept", true);

  auto pool = vd::mysql::Pool::open(vd::testing::dataSource() + "?multiStatements=true");
  ASSERT_TRUE(pool) << pool.error().message;
  auto conn = (*pool)->connection();
  ASSERT_TRUE(conn);
  const std::string text = migrationText("3810_partner_copies_restamped.up.sql");
  ASSERT_FALSE(text.empty());
  ASSERT_TRUE(conn->execMulti(text));

  auto stamped = [&](const std::string& table, const std::string& suffix) {
    return scalar("SELECT updated_at FROM " + table + " WHERE id = ?", id + suffix) > 200;
  };
  EXPECT_TRUE(stamped("source_eudr_codes", "e-live"));
  EXPECT_TRUE(stamped("source_eudr_codes", "e-gone"));
  EXPECT_TRUE(stamped("source_eudr_codes", "e-none"));
  EXPECT_FALSE(stamped("source_eudr_codes", "e-alone"));
  EXPECT_TRUE(stamped("rates", "r-cut"));
  EXPECT_FALSE(stamped("rates", "r-next"));
  EXPECT_FALSE(stamped("rates", "r-gap"));
  EXPECT_TRUE(stamped("shared_clients", "k-gone"));
  EXPECT_FALSE(stamped("shared_clients", "k-kept"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_writes WHERE holder LIKE 'vd.migration.%'"), 0);
}

}  // namespace federation_core_test

}  // namespace integration_federation_core
