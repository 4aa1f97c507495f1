// Logyard assortments: one row per live specification of the source with
// the source's harvests beside the logyard's forwards, for an own logyard
// through its handler and for a partner's logyard from the mirror.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/harvests.hpp"
#include "fixture.hpp"

namespace integration_harvests {

namespace harvests_test {

// Separates what belongs to the source from what belongs to the logyard. Two logyards of one
// source must report the same harvested sum, while each reports only its own forwards.
TEST(Assortment, HarvestsOfTheSourceBesideForwardsOfTheLogyard) {
  federated();
  // A source without specifications has no rows, and its `data` is written as null, not as an
  // empty array.
  const Source bare = created(request("Tukša"));
  const SourceLogyard bare_yard = createdLogyard(bare.ID);
  Reply empty = assortmentOf(bare.ID, bare_yard.ID, callerWith("view_source_logyards"));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "{\"remaining\":0,\"forwarded\":0,\"data\":null}\n");
  // The balance permission does not open the assortment, which needs `view_source_logyards`.
  EXPECT_EQ(assortmentOf(bare.ID, bare_yard.ID, callerWith("view_source_balance")).status, 403);

  const Site s = site("Priedes");
  // This specification is deleted after it has received a harvest of 6. It must produce no row,
  // and its 6 must not leak into the row of the remaining specification.
  const SourceSpecification gone = addedSpecification(s.source.ID, addAttribute("S9", "vēlāk dzēsta"));
  addedHarvest(s.source.ID, gone.ID, 6);
  ASSERT_EQ(deleteSpecification(s.source.ID, gone.ID).status, 200);
  // A logyard without forwards still gets a row for each live specification, here with zero
  // forwarded.
  const SourceLogyard idle = createdLogyard(s.source.ID);
  addedHarvest(s.source.ID, s.spec.ID, 4);
  // Harvests may be negative, and so may forwards below; they are summed with their sign.
  addedHarvest(s.source.ID, s.spec.ID, -3);
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 10.5).status, 200);
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, -2).status, 200);
  // A deleted harvest and a forward of an unknown specification count nowhere.
  exec("UPDATE source_harvests SET deleted_at = 1 WHERE source_id = ? AND amount = 4", s.source.ID);
  // With the harvest of 4 deleted, the live ones give -3 + 2 = -1. A negative total is reported as
  // it is and not raised to zero.
  addedHarvest(s.source.ID, s.spec.ID, 2);
  // Written straight into the table under a specification ID that matches no specification. If it
  // were counted, the forwarded total would be 48.5 instead of 8.5.
  seed("source_forwards", {{"id", vd::utils::NewID()},
                           {"logyard_id", s.logyard.ID},
                           {"specification_id", "unknown"},
                           {"amount", 40},
                           {"created_by", "x"},
                           {"created_at", 1},
                           {"updated_at", 1}});

  // The logyards are held by reference, so `s` and `idle` must outlive the loop. The first
  // expected value is 10.5 - 2 = 8.5.
  struct Case {
    const SourceLogyard& logyard;
    double forwarded;
  } cases[] = {{s.logyard, 8.5}, {idle, 0}};
  for (const Case& c : cases) {
    Reply reply = assortmentOf(s.source.ID, c.logyard.ID);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The `warnings` key must be absent altogether, not just empty.
    EXPECT_EQ(reply.body.find("warnings"), std::string::npos);
    const LogyardAssortment a = reply.as<LogyardAssortment>();
    EXPECT_EQ(a.Remaining, 0);
    EXPECT_EQ(a.Forwarded, c.forwarded);
    ASSERT_TRUE(a.Data);
    ASSERT_EQ(a.Data->size(), 1u) << reply.body;
    const auto& row = a.Data->front();
    EXPECT_EQ(row.Name, "S1 (Priedes), 300 cm (14 - 40)");
    EXPECT_EQ(row.SpecificationID, s.spec.ID);
    EXPECT_EQ(row.Length, 300);
    // Harvested is the sum over the whole source, so it is -1 for the idle logyard too.
    EXPECT_EQ(row.Harvested, -1);
    EXPECT_EQ(row.Forwarded, c.forwarded);
    // Available follows the forwards and not the harvests: 8.5 is available although the harvested
    // sum is negative. No cargo is seeded here, so nothing is reserved.
    EXPECT_EQ(row.Available, c.forwarded);
    EXPECT_EQ(row.Reserved, 0);
  }
}

// The specification, forward and harvests exist only in the `shared_` tables, tied together by
// generated IDs. The operation is called directly, so no permission or reply encoding is involved.
TEST(Assortment, APartnersLogyardIsBuiltFromTheMirror) {
  federated();
  const std::string source = vd::utils::NewID(), logyard = vd::utils::NewID(), spec = vd::utils::NewID();
  const std::string attribute = addPartnerAttribute("PX");
  seed("shared_source_specifications", {{"id", spec},
                                        {"source_id", source},
                                        {"attributes_id", attribute},
                                        {"description", "partnera"},
                                        {"federation_id", kPartner},
                                        {"federation_name", "Partner SIA"},
                                        {"created_at", 1},
                                        {"updated_at", 1}});
  seed("shared_source_forwards", {{"id", vd::utils::NewID()},
                                  {"logyard_id", logyard},
                                  {"specification_id", spec},
                                  {"amount", 3},
                                  {"created_by", "p"},
                                  {"federation_id", kPartner},
                                  {"federation_name", "Partner SIA"},
                                  {"created_at", 1},
                                  {"updated_at", 1}});
  seed("shared_source_harvests", {{"id", vd::utils::NewID()},
                                  {"source_id", source},
                                  {"specification_id", spec},
                                  {"amount", 7},
                                  {"created_by", "p"},
                                  {"federation_id", kPartner},
                                  {"federation_name", "Partner SIA"},
                                  {"created_at", 1},
                                  {"updated_at", 1}});
  // A deleted copy with a large amount: counting it would turn the expected 7 into 57.
  seed("shared_source_harvests", {{"id", vd::utils::NewID()},
                                  {"source_id", source},
                                  {"specification_id", spec},
                                  {"amount", 50},
                                  {"created_by", "p"},
                                  {"federation_id", kPartner},
                                  {"federation_name", "Partner SIA"},
                                  {"created_at", 1},
                                  {"updated_at", 1},
                                  {"deleted_at", 9}});

  // The shared and the own variant take the same two IDs and differ in the tables they read, which
  // is why both can be tried on the same pair.
  auto& harvests = Env::get().operations<vd::app::Harvests>();
  auto built = harvests.getSharedAssortment(source, logyard);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->Forwarded, 3);
  ASSERT_TRUE(built->Data);
  ASSERT_EQ(built->Data->size(), 1u);
  EXPECT_EQ(built->Data->front().Name, "PX (Partnera), miza, (10 - 20)");
  EXPECT_EQ(built->Data->front().Harvested, 7);
  EXPECT_EQ(built->Data->front().Forwarded, 3);
  // The own tables know nothing of it.
  auto own = harvests.getAssortment(source, logyard);
  // Finding nothing is a success with `Data` unset, not an error.
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->Data);

  // A mirrored attribute that is deleted fails the whole assortment.
  exec("UPDATE shared_timber_attributes SET deleted_at = 5 WHERE id = ?", attribute);
  // Unlike a deleted harvest, which is merely left out of the sum, a deleted attribute makes the
  // call return an error. The source, logyard and specification are the ones that worked a moment
  // ago.
  auto failed = harvests.getSharedAssortment(source, logyard);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status, 400);
  EXPECT_EQ(failed.error().message, "Bad request");
}

}  // namespace harvests_test

}  // namespace integration_harvests
