// A client's contracts and lines written while an update brings the client's
// shared row back live (or switches its sharing on): whichever runs first,
// every contract and line of the client is published once its row is live,
// as its own row stands, and the copy of a deleted one is withdrawn.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "api/roles.hpp"
#include "api/settings.hpp"
#include "domain/company.hpp"
#include "fixture.hpp"
#include "integration/contracts/fixture.hpp"
#include "integration/destinations/fixture.hpp"
#include "integration/harvests/fixture.hpp"

namespace integration_races {

namespace races_test {

namespace {

namespace ct = integration_contracts::contracts_test;

// Races one request that switches sharing or a role against requests that write the rows published
// with it, then compares the stored rows with their shared copies in SQL. Each round sets up its
// state, hands the requests to `parallel` with index 0 as the switching update, and lets the
// others sleep a delay that changes with the round, so the writes land before, inside or after the
// update. The replies are checked first, then the copies. The copies are looked up by federation
// id, so each test sets up its federation before it writes anything.
class ContractPublication : public ::testing::Test {
 protected:
  void SetUp() override { ct::setCompany(); }
  // Runs even when a failed ASSERT has left the test body early, so the token set by one test does
  // not stay behind for the next.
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
      // A new client each round, so copies left by an earlier round cannot satisfy the counts
      // below.
      vd::domain::Client client = ct::addClient(c.stored_shared);
      // Only the second case starts with a shared row present; in the first the update has to
      // create it.
      if (c.withdrawn_row) ct::publish(client.ID, federation, 7);
      // Made before the race, so the line writer has a contract to write to whichever request runs
      // first.
      const std::string earlier = ct::contract(client.ID).ID;
      client.Shared = true;
      // The writes start up to 2.8 ms after the update, across the rounds.
      const auto delay = std::chrono::microseconds(round % 15 * 200);
      // The sleep comes after the common release, so the delay is measured from the moment the
      // update may start. Round 14 waits 14 x 200 = 2800 microseconds and round 15 starts again at
      // 0, so each delay is tried twice per case. Both writers wait equally long and so also race
      // each other.
      const auto replies = parallel(3, [&](int i) {
        if (i == 0) return ct::updateClient(client);
        std::this_thread::sleep_for(delay);
        return i == 1 ? ct::createContract(client.ID) : ct::createLines(client.ID, earlier, attribute, destination);
      });
      const std::string at = std::string(c.update) + ", round " + std::to_string(round);
      // A write that meets the update may wait for it but must not be refused. ASSERT ends the
      // whole test here, as the counts below mean little after a failed request.
      for (const Reply& r : replies) ASSERT_EQ(r.status, 200) << at << ": " << r.body;
      ASSERT_EQ(scalar("SELECT COUNT(*) FROM shared_clients WHERE id = ? AND federation_id = ? AND deleted_at = 0",
                       client.ID, federation),
                1)
          << at;
      // Counts contracts without a live copy, over all contracts of the client: the earlier one
      // and the one created during the race. The contract's own deleted_at is not looked at, as
      // nothing is deleted in this test.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM consumer_contracts c WHERE c.client_id = ? AND NOT EXISTS (SELECT 1 "
                       "FROM shared_consumer_contracts s WHERE s.id = c.id AND s.federation_id = ? AND "
                       "s.deleted_at = 0)",
                       client.ID, federation),
                0)
          << at;
      // Looks only at the earlier contract, the one the line writer was given.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM consumer_contracts_details l WHERE l.contract_id = ? AND NOT EXISTS "
                       "(SELECT 1 FROM shared_consumer_contracts_details s WHERE s.id = l.id AND s.federation_id = ? "
                       "AND s.deleted_at = 0)",
                       earlier, federation),
                0)
          << at;
    }
  }
}

// The client's own contracts and lines whose copy under the federation does
// not match them: a live row without a live copy of the same values, or a
// deleted row with a live copy.
std::int64_t unmatchedCopies(const std::string& client_id, const std::string& federation) {
  // The conditions on the copy stand in ON rather than WHERE, so a row without a live copy stays
  // in the result with s.id null. That null is tested on its own because comparing the columns
  // with nulls gives null, which would not be counted. updated_at is compared too, so a copy with
  // the right values but an older stamp counts as unmatched. Lines are found through their
  // contract whether or not it is deleted, and each is judged by its own deleted_at. The
  // federation is bound first because ON precedes WHERE.
  return scalar(
             "SELECT COUNT(*) FROM consumer_contracts c LEFT JOIN shared_consumer_contracts s ON s.id = c.id AND "
             "s.federation_id = ? AND s.deleted_at = 0 WHERE c.client_id = ? AND IF(c.deleted_at = 0, s.id IS NULL OR "
             "(s.client_id, s.contract_nr, s.date_from, s.date_to, s.updated_at) <> "
             "(c.client_id, c.contract_nr, c.date_from, c.date_to, c.updated_at), s.id IS NOT NULL)",
             federation, client_id) +
         scalar(
             "SELECT COUNT(*) FROM consumer_contracts_details l JOIN consumer_contracts c ON c.id = l.contract_id "
             "LEFT JOIN shared_consumer_contracts_details s ON s.id = l.id AND s.federation_id = ? AND "
             "s.deleted_at = 0 WHERE c.client_id = ? AND IF(l.deleted_at = 0, s.id IS NULL OR "
             "(s.contract_id, s.specification_id, s.destination_id, s.amount, s.price, s.updated_at) <> "
             "(l.contract_id, l.specification_id, l.destination_id, l.amount, l.price, l.updated_at), "
             "s.id IS NOT NULL)",
             federation, client_id);
}

TEST_F(ContractPublication, EditsAndDeletionsMadeWhileTheSharedRowComesBackLiveEndInTheCopies) {
  const std::string federation = vd::utils::NewID();
  ct::setFederationToken(federation);
  const std::string attribute = ct::addAttribute();
  const std::string destination = ct::addDestination("Osta");

  enum class Write { EditContract, DeleteContract, EditLine, DeleteLine };
  const struct {
    const char* what;
    Write write;
  } writes[] = {
      {"contract edited", Write::EditContract},
      {"contract deleted", Write::DeleteContract},
      {"line edited", Write::EditLine},
      {"line deleted", Write::DeleteLine},
  };
  const struct {
    const char* what;
    bool stored_shared;
    bool withdrawn_row;  // a shared row of this server that its partner types withdrew
  } updates[] = {
      {"sharing switched on", false, false},
      {"a consumer again", true, true},
  };
  // Two updates, four writes and twelve rounds make 96 races, each on a client of its own.
  for (const auto& u : updates) {
    for (const auto& w : writes) {
      for (int round = 0; round < 12; ++round) {
        vd::domain::Client client = ct::addClient(u.stored_shared);
        if (u.withdrawn_row) ct::publish(client.ID, federation, 7);
        // Further contracts with a line each make the publication long
        // enough for the write to fall inside it.
        for (int i = 0; i < 6; ++i) {
          const std::string id = vd::utils::NewID();
          // Stored straight in the tables, not through the handlers, so their copies are left for
          // the update to make. They belong to the same client, so the final count covers them as
          // well.
          seed("consumer_contracts", {{"id", id}, {"client_id", client.ID}, {"contract_nr", "P"}});
          seed("consumer_contracts_details", {{"id", vd::utils::NewID()},
                                              {"contract_id", id},
                                              {"specification_id", attribute},
                                              {"destination_id", destination}});
        }
        vd::domain::ConsumerContract k = ct::contract(client.ID);
        vd::domain::ConsumerContractDetails l;
        // Only the line cases need a line; in the contract cases `k` is raced without this one,
        // and `l` stays empty and unused.
        if (w.write == Write::EditLine || w.write == Write::DeleteLine) {
          l = ct::line(client.ID, k.ID, attribute, destination);
        }
        client.Shared = true;
        // The writes start up to 3.3 ms after the update, across the rounds.
        const auto delay = std::chrono::microseconds(round * 300);
        // `k` and `l` are captured by reference but only the thread of index 1 touches them, while
        // index 0 reads only `client`. That split keeps the two threads from sharing a changing
        // object.
        const auto replies = parallel(2, [&](int i) {
          if (i == 0) return ct::updateClient(client);
          std::this_thread::sleep_for(delay);
          switch (w.write) {
            case Write::EditContract:
              // All three fields are among the columns `unmatchedCopies` compares, so a copy still
              // holding different earlier values is counted.
              k.ContractNr = "L-2";
              k.DateFrom = 300;
              k.DateTo = 400;
              return ct::updateContract(k);
            case Write::DeleteContract: return ct::deleteContract(client.ID, k.ID);
            case Write::EditLine:
              l.Amount = 7;
              l.Price = 8;
              return ct::updateLine(client.ID, l);
            // Leaves the switch for the return below it, so every path through the lambda ends in
            // a reply.
            case Write::DeleteLine: break;
          }
          return ct::deleteLine(client.ID, k.ID, l.ID);
        });
        const std::string at = std::string(u.what) + ", " + w.what + ", round " + std::to_string(round);
        for (const Reply& r : replies) ASSERT_EQ(r.status, 200) << at << ": " << r.body;
        // The update must have left the shared row live; only then are live copies expected for
        // the client's live rows.
        ASSERT_EQ(scalar("SELECT COUNT(*) FROM shared_clients WHERE id = ? AND federation_id = ? AND deleted_at = 0",
                         client.ID, federation),
                  1)
            << at;
        // EXPECT lets the remaining rounds run, so one failure still shows which other delays
        // fail.
        EXPECT_EQ(unmatchedCopies(client.ID, federation), 0) << at;
      }
    }
  }
}

// Client links attached, detached and configured while an update switches
// the destination's sharing: whichever runs first, the links' copies end as
// the links stand, and none is live while the place is not shared.
TEST(DestinationPublication, LinkWritesMadeWhileTheSharingSwitchesEndInTheCopies) {
  namespace dt = integration_destinations::destinations_test;
  const std::string federation = dt::federated();
  enum class Write { Attach, Detach, Configure };
  const struct {
    const char* what;
    Write write;
  } writes[] = {
      {"attached", Write::Attach},
      {"detached", Write::Detach},
      {"configured", Write::Configure},
  };
  // `sharing` is the state the update switches to. The destination is created in the opposite
  // state, so the race always contains a real switch.
  for (const bool sharing : {true, false}) {
    for (const auto& w : writes) {
      for (int round = 0; round < 12; ++round) {
        vd::domain::Destination d = dt::created("Osta", !sharing);
        // Further links make the publication long enough for the write to
        // fall inside it.
        for (int i = 0; i < 4; ++i) ASSERT_EQ(dt::attach(d.ID, dt::addClient()).status, 200);
        const std::string client = dt::addClient();
        // Detaching and configuring need a link to work on, while attaching has to create it
        // during the race.
        if (w.write != Write::Attach) {
          ASSERT_EQ(dt::attach(d.ID, client).status, 200);
        }
        d.Shared = sharing;
        const auto delay = std::chrono::microseconds(round * 300);
        const auto replies = parallel(2, [&](int i) {
          if (i == 0) return dt::update(d);
          std::this_thread::sleep_for(delay);
          switch (w.write) {
            case Write::Attach: return dt::attach(d.ID, client);
            case Write::Detach: return dt::detach(d.ID, client);
            case Write::Configure: break;
          }
          // The body sets notes, warehouse and count_incoming_wood, which are all compared below,
          // so a copy made before this write and never refreshed shows up.
          return dt::configure(R"({"destination_id":")" + d.ID + R"(","client_id":")" + client +
                               R"(","notes":"n","warehouse":true,"count_incoming_wood":true})");
        });
        const std::string at =
            std::string(sharing ? "sharing on" : "sharing off") + ", " + w.what + ", round " + std::to_string(round);
        for (const Reply& r : replies) ASSERT_EQ(r.status, 200) << at << ": " << r.body;
        if (sharing) {
          // Here the join also takes withdrawn copies, and whether each side is live is compared
          // as one more column. A detached link that is still stored therefore needs a copy row
          // that is withdrawn; having no copy at all counts as a mismatch, unlike in
          // `unmatchedCopies`.
          EXPECT_EQ(scalar("SELECT COUNT(*) FROM destination_clients c LEFT JOIN shared_destination_clients s ON "
                           "s.id = c.id AND s.federation_id = ? WHERE c.destination_id = ? AND (s.id IS NULL OR "
                           "(s.client_id, s.department_id, s.notes, s.warehouse, s.count_incoming_wood, "
                           "s.deleted_at = 0) <> (c.client_id, c.department_id, c.notes, c.warehouse, "
                           "c.count_incoming_wood, c.deleted_at = 0))",
                           federation, d.ID),
                    0)
              << at;
        } else {
          // No federation is named, so a live copy under any federation fails. Withdrawn copies
          // may remain, and their values do not matter.
          EXPECT_EQ(
              scalar("SELECT COUNT(*) FROM shared_destination_clients WHERE destination_id = ? AND deleted_at = 0",
                     d.ID),
              0)
              << at;
        }
      }
    }
  }
}

// This server's copies of a source's rows that do not match them: a live row
// without a live copy of the same values, or a deleted row with a live copy.
std::int64_t unmatchedSourceCopies(const std::string& source_id, const std::string& federation) {
  // In these queries `o` is the source's own row and `c` its live copy. The federation is the
  // first placeholder because the join comes before WHERE.
  const std::string copy = " c ON c.id = o.id AND c.federation_id = ? AND c.deleted_at = 0 ";
  // Opens an IF that each query closes after its own column list. A missing copy is tested first,
  // as comparing against its null columns would give null and leave the row uncounted.
  const std::string unmatched = "IF(o.deleted_at = 0, c.id IS NULL OR ";
  // Adds four counts, so 0 means that all four tables agree. Forwards are reached through their
  // logyard, and that join does not ask whether the logyard is live: after a logyard is deleted
  // its forwards are still checked, each by its own deleted_at.
  return scalar("SELECT COUNT(*) FROM source_harvests o LEFT JOIN shared_source_harvests" + copy +
                    "WHERE o.source_id = ? AND " + unmatched +
                    "(c.specification_id, c.amount) <> (o.specification_id, o.amount), c.id IS NOT NULL)",
                federation, source_id) +
         scalar("SELECT COUNT(*) FROM source_specifications o LEFT JOIN shared_source_specifications" + copy +
                    "WHERE o.source_id = ? AND " + unmatched +
                    "(c.attributes_id, c.description) <> (o.attributes_id, o.description), c.id IS NOT NULL)",
                federation, source_id) +
         scalar("SELECT COUNT(*) FROM source_logyards o LEFT JOIN shared_source_logyards" + copy +
                    "WHERE o.source_id = ? AND " + unmatched +
                    "(c.name, c.driver_notes) <> (o.name, o.driver_notes), c.id IS NOT NULL)",
                federation, source_id) +
         scalar(
             "SELECT COUNT(*) FROM source_forwards o JOIN source_logyards l ON l.id = o.logyard_id "
             "LEFT JOIN shared_source_forwards" +
                 copy + "WHERE l.source_id = ? AND " + unmatched +
                 "(c.specification_id, c.amount) <> (o.specification_id, o.amount), c.id IS NOT NULL)",
             federation, source_id);
}

// Adds the live copies in four shared tables. Forwards are matched through the source's own
// logyards, deleted ones included, so a copy left behind by a deleted logyard is still found.
// Placeholders are bound in order of appearance: the first three counts take source then
// federation, the last takes federation then source.
std::int64_t liveSourceCopies(const std::string& source_id, const std::string& federation) {
  return scalar(
      "SELECT (SELECT COUNT(*) FROM shared_source_harvests WHERE source_id = ? AND federation_id = ? AND "
      "deleted_at = 0) + (SELECT COUNT(*) FROM shared_source_specifications WHERE source_id = ? AND "
      "federation_id = ? AND deleted_at = 0) + (SELECT COUNT(*) FROM shared_source_logyards WHERE "
      "source_id = ? AND federation_id = ? AND deleted_at = 0) + (SELECT COUNT(*) FROM "
      "shared_source_forwards WHERE federation_id = ? AND deleted_at = 0 AND logyard_id IN (SELECT id FROM "
      "source_logyards WHERE source_id = ?))",
      source_id, federation, source_id, federation, source_id, federation, federation, source_id);
}

// Logyards, harvests, forwards and specifications written while an update
// switches the source's sharing: whichever runs first, this server's copies
// end as the rows stand, and none is live while the source is not shared.
TEST(SourcePublication, RowWritesMadeWhileTheSharingSwitchesEndInTheCopies) {
  namespace ht = integration_harvests::harvests_test;
  const std::string federation = ht::federated();
  enum class Write {
    AddHarvest,
    EditHarvest,
    DeleteHarvest,
    AddForward,
    EditLogyard,
    DeleteLogyard,
    EditSpecification,
    DeleteSpecification
  };
  const struct {
    const char* what;
    Write write;
  } writes[] = {
      {"harvest added", Write::AddHarvest},
      {"harvest edited", Write::EditHarvest},
      {"harvest deleted", Write::DeleteHarvest},
      {"forward added", Write::AddForward},
      {"logyard edited", Write::EditLogyard},
      {"logyard deleted", Write::DeleteLogyard},
      {"specification edited", Write::EditSpecification},
      {"specification deleted", Write::DeleteSpecification},
  };
  for (const bool sharing : {true, false}) {
    for (const auto& w : writes) {
      for (int round = 0; round < 10; ++round) {
        // The site starts in the opposite sharing state, so the update has something to publish or
        // to withdraw.
        ht::Site site = ht::site("Priedes", !sharing);
        // Further harvests make the publication long enough for the write to
        // fall inside it.
        for (int i = 0; i < 12; ++i) {
          seed("source_harvests", {{"id", vd::utils::NewID()},
                                   {"source_id", site.source.ID},
                                   {"specification_id", site.spec.ID},
                                   {"amount", 1}});
        }
        // The harvest that the edit and delete cases work on; the other cases leave it as a
        // further row to publish or withdraw.
        vd::domain::SourceHarvests harvest = ht::addedHarvest(site.source.ID, site.spec.ID, 2);
        // A copy for the updating thread. The writer changes `site.logyard` or `site.spec`
        // meanwhile, so the two threads work on separate objects.
        vd::domain::Source source = site.source;
        source.Shared = sharing;
        // Rounds 0 to 9 give delays from 0 to 2700 microseconds.
        const auto delay = std::chrono::microseconds(round * 300);
        const auto replies = parallel(2, [&](int i) {
          if (i == 0) return ht::updateSource(source);
          std::this_thread::sleep_for(delay);
          switch (w.write) {
            case Write::AddHarvest: return ht::addHarvest(site.source.ID, site.spec.ID, 5);
            // The amount goes from 2 to 7, and amount is a compared column, so a copy left at 2 is
            // counted.
            case Write::EditHarvest: harvest.Amount = 7; return ht::updateHarvest(harvest);
            case Write::DeleteHarvest: return ht::deleteHarvest(site.source.ID, harvest.ID);
            case Write::AddForward: return ht::addForward(site.source.ID, site.logyard.ID, site.spec.ID, 3);
            case Write::EditLogyard: site.logyard.DriverNotes = "jaunas"; return ht::updateLogyard(site.logyard);
            // Reaches beyond one table: the check afterwards covers the logyard and the forwards
            // that hang on it.
            case Write::DeleteLogyard: return ht::deleteLogyard(site.source.ID, site.logyard.ID);
            case Write::EditSpecification: site.spec.Description = "jauns"; return ht::updateSpecification(site.spec);
            case Write::DeleteSpecification: break;
          }
          return ht::deleteSpecification(site.source.ID, site.spec.ID);
        });
        const std::string at =
            std::string(sharing ? "sharing on" : "sharing off") + ", " + w.what + ", round " + std::to_string(round);
        for (const Reply& r : replies) ASSERT_EQ(r.status, 200) << at << ": " << r.body;
        // With sharing on, live rows need matching copies and deleted rows need none live. With
        // sharing off the values are irrelevant, and only the number of live copies counts.
        if (sharing) {
          EXPECT_EQ(unmatchedSourceCopies(site.source.ID, federation), 0) << at;
        } else {
          EXPECT_EQ(liveSourceCopies(site.source.ID, federation), 0) << at;
        }
      }
    }
  }
}

// The company's details changed while its roles take the role consumers away
// or give it back: whichever runs first, the company's published row carries
// the details as stored, and is live exactly while the company holds the role.
TEST(CompanyPublication, DetailsChangedWhileTheRolesChangeEndInThePublishedRow) {
  const std::string federation = vd::utils::NewID();
  // Cleared first so that the federation seeded next is the only one stored, and the published row
  // is looked up under its id.
  exec("DELETE FROM federation_access_tokens");
  seed("federation_access_tokens", {{"id", federation}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
  exec("DELETE FROM company");
  seed("company", {{"id", "c0mpany"}, {"name", "Meža SIA"}, {"vat_nr", "LV1"}, {"created_at", 1}, {"updated_at", 1}});
  // The list holds one role and stands for the company's whole set, so sending "transporters" is
  // what takes "consumers" away.
  auto roles = [](const std::string& word) {
    return call(&vd::api::Roles::updateCompanyRole, "POST", "/api/fendo/roles/company/update", admin(),
                R"({"roles":[")" + word + R"("]})");
  };
  // The id and VAT number repeat the seeded ones, so between rounds only the name changes.
  auto details = [](const std::string& name) {
    vd::domain::Company c;
    c.ID = "c0mpany";
    c.Name = name;
    c.Vat = "LV1";
    return call(&vd::api::Settings::updateCompanyDetails, "POST", "/api/settings/company", admin(),
                vd::json::encode(c).value());
  };
  for (const bool consumers : {false, true}) {
    for (int round = 0; round < 24; ++round) {
      // Puts the company in the opposite state first and outside the race, so each round starts
      // from a settled row and makes a real switch.
      ASSERT_EQ(roles(consumers ? "transporters" : "consumers").status, 200);
      // The name differs from the previous round's, so a published row that missed this change is
      // recognised by its old name.
      const std::string name = "Meža " + std::to_string(round);
      const auto delay = std::chrono::microseconds(round * 150);
      // The delay grows by 150 microseconds a round, up to 23 x 150 = 3450.
      const auto replies = parallel(2, [&](int i) {
        if (i == 0) return roles(consumers ? "consumers" : "transporters");
        std::this_thread::sleep_for(delay);
        return details(name);
      });
      const std::string at = std::string(consumers ? "given" : "taken away") + ", round " + std::to_string(round);
      for (const Reply& r : replies) ASSERT_EQ(r.status, 200) << at << ": " << r.body;
      // One read takes the name and the live flag together, as MySQL gives 1 or 0 for the
      // comparison. Round 3 expects "Meža 3|1" when the role is given and "Meža 3|0" when it is
      // taken away, so even a withdrawn row has to carry the new name.
      EXPECT_EQ(scalar<std::string>("SELECT CONCAT(name, '|', deleted_at = 0) FROM shared_clients WHERE id = "
                                    "'c0mpany' AND federation_id = ?",
                                    federation),
                name + "|" + (consumers ? "1" : "0"))
          << at;
    }
  }
  // There is no fixture here to clear the table, so the test removes its federation itself.
  exec("DELETE FROM federation_access_tokens");
}

}  // namespace

}  // namespace races_test

}  // namespace integration_races
