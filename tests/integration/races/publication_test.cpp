// A client's contracts and lines created while an update brings the client's
// shared row back live: whichever runs first, every contract and line of the
// client is published once its row is live.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "integration/contracts/fixture.hpp"

namespace integration_races {

namespace races_test {

namespace {

namespace ct = integration_contracts::contracts_test;

class ContractPublication : public ::testing::Test {
 protected:
  void SetUp() override { ct::setCompany(); }
  void TearDown() override { ct::setFederationToken(""); }
};

TEST_F(ContractPublication, WritesMadeWhileTheSharedRowComesBackLiveArePublished) {
  const std::string federation = vd::utils::NewID();
  ct::setFederationToken(federation);
  const std::string attribute = ct::addAttribute();
  const std::string destination = ct::addDestination("Osta");

  struct Case {
    const char* update;
    bool stored_shared;
    bool withdrawn_row;  // a shared row of this server that its partner types withdrew
  } cases[] = {
      {"sharing switched on", false, false},
      {"a consumer again", true, true},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 30; ++round) {
      vd::domain::Client client = ct::addClient(c.stored_shared);
      if (c.withdrawn_row) ct::publish(client.ID, federation, 7);
      const std::string earlier = ct::contract(client.ID).ID;
      client.Shared = true;
      // The writes start up to 2.8 ms after the update, across the rounds.
      const auto delay = std::chrono::microseconds(round % 15 * 200);
      const auto replies = parallel(3, [&](int i) {
        if (i == 0) return ct::updateClient(client);
        std::this_thread::sleep_for(delay);
        return i == 1 ? ct::createContract(client.ID) : ct::createLines(client.ID, earlier, attribute, destination);
      });
      const std::string at = std::string(c.update) + ", round " + std::to_string(round);
      for (const Reply& r : replies) ASSERT_EQ(r.status, 200) << at << ": " << r.body;
      ASSERT_EQ(scalar("SELECT COUNT(*) FROM shared_clients WHERE id = ? AND federation_id = ? AND deleted_at = 0",
                       client.ID, federation),
                1)
          << at;
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM consumer_contracts c WHERE c.client_id = ? AND NOT EXISTS (SELECT 1 "
                       "FROM shared_consumer_contracts s WHERE s.id = c.id AND s.federation_id = ? AND "
                       "s.deleted_at = 0)",
                       client.ID, federation),
                0)
          << at;
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM consumer_contracts_details l WHERE l.contract_id = ? AND NOT EXISTS "
                       "(SELECT 1 FROM shared_consumer_contracts_details s WHERE s.id = l.id AND s.federation_id = ? "
                       "AND s.deleted_at = 0)",
                       earlier, federation),
                0)
          << at;
    }
  }
}

}  // namespace

}  // namespace races_test

}  // namespace integration_races
