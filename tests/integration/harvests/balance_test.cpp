// Logyard balances: the volume rule over the planned, loaded and accepted
// amounts, the cargo and assortment sets of both cargo tables, rounding, the
// map's variant over the mirror and its permissions, and the dated variant.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_harvests {

namespace harvests_test {

namespace {

// Gives the attribute's product papiNet codes.
void setPapinet(const std::string& spec_id, const std::string& code, const std::string& alt_codes) {
  // Walks from the specification through its attribute to the product, so any other specification
  // with the same product changes as well. The alternative codes are stored as the raw text given,
  // which lets a test store text that is not JSON.
  exec(
      "UPDATE timbers t JOIN timber_attributes a ON a.timber_id = t.id JOIN source_specifications s "
      "ON s.attributes_id = a.id SET t.papinet_code = ?, t.papinet_alt_codes = ? WHERE s.id = ?",
      code, alt_codes, spec_id);
}

// Direct access to the store, used for the dated balance, which these tests call without a
// handler.
vd::store::SourceStore& sources() { return *Env::get().store().Sources; }

}  // namespace

TEST(Balance, PlannedLoadedAndAcceptedVolumesOfOneCargoAssortment) {
  federated();
  const Site s = site("Egles");
  setPapinet(s.spec.ID, "PN-1", R"(["PN-2","PN-3"])");
  struct Case {
    double loaded, accepted;
    double reserved, taken, balance, balance_reserved;
  } cases[] = {
      {-1, -1, 8, 0, 15, 7},        {-1, 6, 8, 0, 15, 7},   {7.5, -1, 0, 7.5, 7.5, 7.5},
      {7.5, 7.2, 0, 7.2, 7.8, 7.8}, {7.5, 0, 0, 0, 15, 15}, {-2, 3, 0, 3, 12, 12},
  };
  for (const Case& c : cases) {
    // A fresh logyard for each case keeps earlier cargo out of the sums while the specification is
    // shared. The two forwards must merge into one row of 15.
    const SourceLogyard y = createdLogyard(s.source.ID);
    ASSERT_EQ(addForward(s.source.ID, y.ID, s.spec.ID, 10).status, 200);
    ASSERT_EQ(addForward(s.source.ID, y.ID, s.spec.ID, 5).status, 200);
    const std::string cargo = vd::utils::NewID();
    addCargo(cargo, y.ID);
    addAssortment(vd::utils::NewID(), cargo, s.spec.ID, 8, c.loaded, c.accepted);
    // An assortment of a specification without forwards here counts nowhere.
    addAssortment(vd::utils::NewID(), cargo, "other-spec", 100, 100, 100);

    // `view_source_balance` alone is enough here, while `view_source_logyards` is refused below.
    // The assortment has it the other way round.
    const auto rows = balanceRows(sourceBalance(y.ID, callerWith("view_source_balance")));
    ASSERT_EQ(rows.size(), 1u) << c.loaded << "/" << c.accepted;
    const SourceBalance& b = rows[0];
    EXPECT_EQ(b.FullName, "S1 (Egles), 300 cm (14 - 40)");
    EXPECT_EQ(b.Description, "apraksts");
    EXPECT_EQ(b.Amount, 15);
    EXPECT_EQ(b.Reserved, c.reserved) << c.loaded << "/" << c.accepted;
    EXPECT_EQ(b.AmountLoaded, c.taken) << c.loaded << "/" << c.accepted;
    EXPECT_EQ(b.Balance, c.balance) << c.loaded << "/" << c.accepted;
    // The reserved volume comes off after the taken one: in the first case 15 - 0 - 8 = 7.
    EXPECT_EQ(b.BalanceReserved, c.balance_reserved) << c.loaded << "/" << c.accepted;
    EXPECT_EQ(b.PapinetCode, "PN-1");
    EXPECT_EQ(b.PapinetAltCodes, (std::vector<std::string>{"PN-2", "PN-3"}));
  }
  EXPECT_EQ(sourceBalance(s.logyard.ID, callerWith("view_source_logyards")).status, 403);
  // An unknown logyard gives an empty list, not an error.
  EXPECT_EQ(sourceBalance(vd::utils::NewID()).body, "[]\n");
}

// Rows stored with volumes no sum can carry (before writes were bounded, or
// from a peer) are left out; the rest of the balance is answered.
TEST(Balance, VolumesNoSumCanCarryAreLeftOut) {
  federated();
  const Site s = site("Priedes");
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 10).status, 200);
  // The handler refuses such an amount, so the rows below have to be seeded past it.
  EXPECT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 2e305).status, 400);
  // Both signs are tried, since a huge negative amount would spoil the sum just as well.
  for (const double huge : {2e305, -2e305, 1e308}) {
    seed("source_forwards", {{"id", vd::utils::NewID()},
                             {"logyard_id", s.logyard.ID},
                             {"specification_id", s.spec.ID},
                             {"amount", huge},
                             {"created_at", 1},
                             {"updated_at", 1}});
  }
  const std::string cargo = vd::utils::NewID();
  addCargo(cargo, s.logyard.ID);
  addAssortment(vd::utils::NewID(), cargo, s.spec.ID, 8, 3, -1);
  // A huge loaded volume drops the whole assortment. It does not fall back to its planned 8,
  // because the reserved volume must stay 0.
  addAssortment(vd::utils::NewID(), cargo, s.spec.ID, 8, 2e305, -1);
  // Nothing is loaded here, so the planned volume would be the reserved one; being too large, it
  // is left out too.
  addAssortment(vd::utils::NewID(), cargo, s.spec.ID, 1e300, -1, -1);

  // The source's balance and the map's must agree: 10 forwarded less the one usable load of 3
  // leaves 7.
  for (const Reply& r : {sourceBalance(s.logyard.ID), mapBalance(s.logyard.ID, "false", "")}) {
    const auto rows = balanceRows(r);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Amount, 10);
    EXPECT_EQ(rows[0].Reserved, 0);
    EXPECT_EQ(rows[0].AmountLoaded, 3);
    EXPECT_EQ(rows[0].Balance, 7);
  }
  // The date lies after the creation of all these rows, so only their size can exclude them.
  auto dated = sources().GetLogyardBalanceBeforeDate(s.logyard.ID, now() + 10);
  ASSERT_TRUE(dated) << dated.error().message;
  ASSERT_EQ(dated->size(), 1u);
  EXPECT_EQ(dated->front().Balance, 7);
}

// The cargo to count is the union of both tables by ID, and an assortment found in both is read
// from the local one. The result is 20 - 3 = 17, less the 2 reserved through the mirror, which is
// 15.
TEST(Balance, CargoOfBothTablesCountsOnceAndALocalAssortmentWinsItsId) {
  const std::string home = federated();
  const Site s = site("Ozoli");
  // Alternative codes that are not valid JSON must not fail the balance. They come back as absent,
  // while the main code is still reported.
  setPapinet(s.spec.ID, "PN", "not json");
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 20).status, 200);

  // In both cargo tables, its assortment in both: the local amounts count once.
  const std::string both = vd::utils::NewID(), line = vd::utils::NewID();
  addCargo(both, s.logyard.ID);
  addCargoCopy(both, s.logyard.ID, home);
  addAssortment(line, both, s.spec.ID, 4, 3, -1);
  // Shares its ID with the local assortment but has 9 loaded instead of 3. Reading the copy would
  // give 9, and adding both would give 12.
  addAssortmentCopy(line, both, s.spec.ID, 4, 9, -1, home);
  // Deleted locally, live in the mirror: counted through the mirror.
  const std::string mirrored = vd::utils::NewID();
  addCargo(mirrored, s.logyard.ID, 1, 5);
  addCargoCopy(mirrored, s.logyard.ID, home);
  // Nothing is loaded, so the planned 2 becomes reserved although the local cargo row is deleted.
  addAssortmentCopy(vd::utils::NewID(), mirrored, s.spec.ID, 2, -1, -1, home);
  // Deleted cargo and deleted assortments are not counted.
  const std::string dead = vd::utils::NewID();
  addCargo(dead, s.logyard.ID, 1, 5);
  // A live assortment under a cargo that is deleted and has no copy: the state of the cargo
  // decides.
  addAssortment(vd::utils::NewID(), dead, s.spec.ID, 50, -1, -1);
  // The opposite pairing, a deleted assortment under a live cargo.
  addAssortment(vd::utils::NewID(), both, s.spec.ID, 60, -1, -1, 1, 9);

  const auto rows = balanceRows(sourceBalance(s.logyard.ID));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Amount, 20);
  EXPECT_EQ(rows[0].AmountLoaded, 3);
  EXPECT_EQ(rows[0].Reserved, 2);
  EXPECT_EQ(rows[0].Balance, 17);
  EXPECT_EQ(rows[0].BalanceReserved, 15);
  EXPECT_EQ(rows[0].PapinetCode, "PN");
  EXPECT_EQ(rows[0].PapinetAltCodes, std::nullopt);
}

TEST(Balance, VolumesAreRoundedToThreeDecimalsAfterTheArithmetic) {
  federated();
  const Site s = site("Kārkli");
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 0.0625).status, 200);
  const std::string cargo = vd::utils::NewID();
  addCargo(cargo, s.logyard.ID);
  addAssortment(vd::utils::NewID(), cargo, s.spec.ID, 0.0625, 0.0625, 0.125);
  // The reply is compared as text so that the printed digits themselves are checked.
  Reply reply = sourceBalance(s.logyard.ID);
  EXPECT_NE(reply.body.find(R"("amount":0.063,"reserved":0,"amount_loaded":0.125,"balance":-0.063,)"
                            R"("balance_reserved":-0.063,)"),
            std::string::npos)
      << reply.body;
  // A product without codes gives an empty string for the main code but null for the alternatives.
  EXPECT_NE(reply.body.find(R"("papinet_code":"","papinet_alt_codes":null)"), std::string::npos) << reply.body;
}

// A volume whose rounding leaves the finite numbers cannot be answered: the
// reply is a failure, never an empty success.
TEST(Balance, TheMapReadsAPartnersLogyardOnlyForTheExactTextTrue) {
  federated();
  // A partner's logyard: forwards and specification in the mirror only.
  const std::string attribute = addPartnerAttribute("PA"), spec = vd::utils::NewID(), logyard = vd::utils::NewID();
  seed("shared_source_specifications", {{"id", spec},
                                        {"source_id", "psrc"},
                                        {"attributes_id", attribute},
                                        {"description", "partnera"},
                                        {"federation_id", kPartner},
                                        {"federation_name", "Partner SIA"},
                                        {"created_at", 1},
                                        {"updated_at", 1}});
  seed("shared_source_forwards", {{"id", vd::utils::NewID()},
                                  {"logyard_id", logyard},
                                  {"specification_id", spec},
                                  {"amount", 9},
                                  {"created_by", "p"},
                                  {"federation_id", kPartner},
                                  {"federation_name", "Partner SIA"},
                                  {"created_at", 1},
                                  {"updated_at", 1}});
  // A deleted forward in the mirror: the amount must stay 9 and not become 10.
  seed("shared_source_forwards", {{"id", vd::utils::NewID()},
                                  {"logyard_id", logyard},
                                  {"specification_id", spec},
                                  {"amount", 1},
                                  {"created_by", "p"},
                                  {"federation_id", kPartner},
                                  {"federation_name", "Partner SIA"},
                                  {"created_at", 1},
                                  {"updated_at", 1},
                                  {"deleted_at", 7}});
  const std::string cargo = vd::utils::NewID();
  addCargoCopy(cargo, logyard, kPartner);
  // Nothing is loaded, so 4 is reserved and 9 - 4 = 5 remains.
  addAssortmentCopy(vd::utils::NewID(), cargo, spec, 4, -1, -1, kPartner);

  // And an own logyard for the other spellings.
  const Site own = site("Liepas");
  // The code marks rows read from the own tables, because the mirror's row carries an empty one.
  setPapinet(own.spec.ID, "PN-9", R"(["A"])");
  ASSERT_EQ(addForward(own.source.ID, own.logyard.ID, own.spec.ID, 2).status, 200);

  Reply partners = mapBalance(logyard, "true", "");
  const auto rows = balanceRows(partners);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].FullName, "PA (Partnera), miza, (10 - 20)");
  EXPECT_EQ(rows[0].Description, "partnera");
  EXPECT_EQ(rows[0].Amount, 9);
  EXPECT_EQ(rows[0].Reserved, 4);
  EXPECT_EQ(rows[0].BalanceReserved, 5);
  EXPECT_NE(partners.body.find(R"("papinet_code":"","papinet_alt_codes":null)"), std::string::npos);
  // Any of these spellings selects the own tables, so the partner's logyard is empty and the own
  // one has its row.
  for (const char* other : {"TRUE", "false", "1"}) {
    EXPECT_EQ(mapBalance(logyard, other, "").body, "[]\n") << other;
    const auto mine = balanceRows(mapBalance(own.logyard.ID, other, ""));
    ASSERT_EQ(mine.size(), 1u) << other;
    EXPECT_EQ(mine[0].PapinetCode, "PN-9") << other;
  }
  // The reverse also holds: with "true" only the mirror is read, and an own logyard does not
  // appear as a fallback.
  EXPECT_EQ(mapBalance(own.logyard.ID, "true", "").body, "[]\n");

  // The `source` value decides which permission is asked for. Only "routes-data" asks for
  // `view_routes`; the similar "routes" and a missing value ask for `view_map`. Neither permission
  // stands in for the other.
  const Caller map = callerWith("view_map"), routes = callerWith("view_routes");
  struct Case {
    const char* page;
    const Caller& who;
    int status;
  } cases[] = {
      {"routes-data", routes, 200},
      {"routes-data", map, 403},
      {"routes", routes, 403},
      {"routes", map, 200},
      {"", map, 200},
      {"", routes, 403},
  };
  for (const Case& c : cases) EXPECT_EQ(mapBalance(logyard, "true", c.page, c.who).status, c.status) << c.page;
}

TEST(Balance, TheDatedVariantCountsOnlyRowsCreatedBeforeTheDate) {
  federated();
  const Site s = site("Goba");
  // Disabling the attribute tells the two variants apart: the dated one gives the plain name, and
  // today's puts a marker in front of it.
  exec(
      "UPDATE timber_attributes a JOIN source_specifications s ON s.attributes_id = a.id SET a.disabled_at = 3 "
      "WHERE s.id = ?",
      s.spec.ID);
  // Codes are set so that the empty ones expected from the dated variant show that it does not
  // report them.
  setPapinet(s.spec.ID, "PN", R"(["A"])");
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 10).status, 200);
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 5).status, 200);
  // The handler stamps its own creation times, so they are overwritten here. The wide update must
  // run first, or it would reset the second forward to 100 as well.
  exec("UPDATE source_forwards SET created_at = 100 WHERE logyard_id = ?", s.logyard.ID);
  exec("UPDATE source_forwards SET created_at = 200 WHERE logyard_id = ? AND amount = 5", s.logyard.ID);
  const std::string early = vd::utils::NewID(), late = vd::utils::NewID();
  addCargo(early, s.logyard.ID, 150);
  addAssortment(vd::utils::NewID(), early, s.spec.ID, 3, -1, -1, 150);
  // Created later than its cargo, so the assortment's own date has to be checked.
  addAssortment(vd::utils::NewID(), early, s.spec.ID, 1, -1, -1, 250);
  addCargo(late, s.logyard.ID, 250);
  // Created earlier than its cargo, so the cargo's date has to be checked too. Looking at
  // assortments alone would give 5 reserved at date 200 instead of 3.
  addAssortment(vd::utils::NewID(), late, s.spec.ID, 2, -1, -1, 150);

  // The earliest forward was created at exactly 100, so nothing lies before the date, and a
  // specification without forwards gives no row.
  auto before = sources().GetLogyardBalanceBeforeDate(s.logyard.ID, 100);
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_TRUE(before->empty());

  // A forward created at exactly the date is left out.
  struct Case {
    std::int64_t date;
    // At 200 only the forward of 10 is older; at 201 the 5 joins it. At 300 all assortments count:
    // 3 + 1 + 2 = 6.
    double amount, reserved;
  } cases[] = {{200, 10, 3}, {201, 15, 3}, {300, 15, 6}};
  for (const Case& c : cases) {
    auto rows = sources().GetLogyardBalanceBeforeDate(s.logyard.ID, c.date);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 1u) << c.date;
    EXPECT_EQ((*rows)[0].Amount, c.amount) << c.date;
    EXPECT_EQ((*rows)[0].Reserved, c.reserved) << c.date;
    EXPECT_EQ((*rows)[0].FullName, "S1 (Goba), 300 cm (14 - 40)");
    EXPECT_EQ((*rows)[0].PapinetCode, "");
    EXPECT_EQ((*rows)[0].PapinetAltCodes, std::nullopt);
  }
  // Today's balance marks the disabled attribute.
  const auto today = balanceRows(sourceBalance(s.logyard.ID));
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(today[0].FullName, "(deaktivizēts) S1 (Goba), 300 cm (14 - 40)");
}

}  // namespace harvests_test

}  // namespace integration_harvests
