// Versions of named tariffs through their handlers: the hand-over of the
// version in force, the kinds and their parts, the delete guard, the
// listing and the reads by name and with the peers' fallback.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/rates.hpp"
#include "fixture.hpp"

namespace integration_rates {

namespace rates_test {

// Versions marked as deleted do not count.
std::int64_t versionsOf(const std::string& name) {
  return scalar("SELECT COUNT(*) FROM rates WHERE name = ? AND deleted_at = 0", name);
}

// Each case stores a current version, tries a second one of the same name and checks both the
// answer and what became of the first. An overlap is settled by ending the current version a day
// before the new one starts, provided that it is in force today and that this end does not fall
// before its own start.
TEST(Rates, AVersionInForceTodayIsHandedOverOnlyByALaterStartingVersion) {
  const std::int64_t D = today();
  // Worked through: a start at D + 5 days cuts the current version to D + 4 days. With the current
  // start at D - 3600 and the new one exactly a day later, the cut lands on D - 3600, a period
  // whose two ends are equal, and is still accepted. With a current start at D and a new one at D
  // + kDay - 1, the cut would land on D - 1, before the start, and is refused.
  struct Case {
    const char* what;
    std::int64_t current_from, current_to, new_from, new_to;
    int status;
    // Compared for refusals alone; a 200 answers with the created version, whose id and times
    // differ from run to run.
    std::string body;
    std::int64_t current_to_after;  // the current version's date_to afterwards
  } cases[] = {
      {"starts five days in", D - 10 * kDay, D + 100 * kDay, D + 5 * kDay, D + 200 * kDay, 200, "", D + 4 * kDay},
      {"starts exactly a day after the current one", D - 3600, D + 100 * kDay, D - 3600 + kDay, D + 200 * kDay, 200, "",
       D - 3600},
      {"ends before the current one did", D - 10 * kDay, D + 100 * kDay, D + 2 * kDay, D + 3 * kDay, 200, "", D + kDay},
      {"starts less than a day after the current one", D, D + 100 * kDay, D + kDay - 1, D + 200 * kDay, 400,
       "date range overlaps with existing rate\n", D + 100 * kDay},
      {"the current one starts tomorrow", D + kDay, D + 100 * kDay, D + 5 * kDay, D + 200 * kDay, 400,
       "date range overlaps with existing rate\n", D + 100 * kDay},
      {"the current one ended yesterday", D - 10 * kDay, D - 1, D - 5 * kDay, D + 200 * kDay, 400,
       "date range overlaps with existing rate\n", D - 1},
      {"starts after the current one's last day", D - 10 * kDay, D + 10 * kDay, D + 11 * kDay, D + 20 * kDay, 200, "",
       D + 10 * kDay},
  };
  for (const Case& c : cases) {
    const std::string name = unique("Tarifs");
    const Rate current = created(rateOf(name, c.current_from, c.current_to));
    // An old, recognisable stamp, so that an update of the row can be told from none even when
    // both creations fall within the same second.
    exec("UPDATE rates SET updated_at = 1000 WHERE id = ?", current.ID);

    Reply r = createRate(rateOf(name, c.new_from, c.new_to));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status != 200) {
      EXPECT_EQ(r.body, c.body) << c.what;
    }
    // An accepted version is added beside the current one, which stays live even when cut; a
    // refused one leaves no row.
    EXPECT_EQ(versionsOf(name), c.status == 200 ? 2 : 1) << c.what;

    const Rate after = getRate(current.ID).as<Rate>();
    EXPECT_EQ(after.DateTo, c.current_to_after) << c.what;
    // A version cut short is stamped with the new version's time, so that
    // partners learn of the cut; one left as it was keeps its stamp.
    const bool cut = c.current_to_after != c.current_to;
    // The reply is decoded only if the version was cut, which happens in accepted cases alone, so
    // a refusal text never reaches as<Rate>().
    EXPECT_EQ(after.UpdatedAt, cut ? r.as<Rate>().CreatedAt : 1000) << c.what;
  }
}

// The same hand-over with the seconds written out, so that the expected end does not rest on the
// kDay arithmetic of the table above.
TEST(Rates, TheAcceptedHandOverOfTheRunningVersion) {
  const std::int64_t D = today();
  const std::string name = unique("Pamata");
  const Rate first = created(rateOf(name, D - 864000, D + 8640000));

  Reply next = createRate(rateOf(name, D + 432000, D + 9000000));
  ASSERT_EQ(next.status, 200) << next.body;
  const Rate got = getRate(first.ID).as<Rate>();
  // The new start less one day: 432000 - 86400 = 345600, four days from today.
  EXPECT_EQ(got.DateTo, D + 345600);
  EXPECT_EQ(got.UpdatedAt, next.as<Rate>().CreatedAt);
}

// A hand-over can cut one version. Here the new period, from D - 15 to D + 20 days, meets both the
// old version and the running one, so the creation is refused with a message of its own.
TEST(Rates, APeriodMeetingTwoLiveVersionsIsRefused) {
  const std::int64_t D = today();
  const std::string name = unique("Divi");
  // Ends a day before the running version starts, so the two do not overlap and storing the second
  // cuts nothing.
  const Rate old = created(rateOf(name, D - 30 * kDay, D - 11 * kDay));
  const Rate running = created(rateOf(name, D - 10 * kDay, D + 10 * kDay));

  Reply r = createRate(rateOf(name, D - 15 * kDay, D + 20 * kDay));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "multiple overlapping rates with the same name\n");
  EXPECT_EQ(versionsOf(name), 2);
  // The running version taken alone could have been met by a cut; its end must be untouched after
  // the refusal.
  EXPECT_EQ(getRate(running.ID).as<Rate>().DateTo, D + 10 * kDay);
}

// The caller has no permission at all, so a 400 shows that the check behind it comes before the
// one for permission, and 403 is reached only by a body that passes both earlier checks.
TEST(Rates, TheKindIsJudgedFirstThenTheBodyThenThePermission) {
  const Caller nobody = callerWith("");
  // The second case has two faults, an unknown kind and a name that is a number, and the answer
  // names the kind. With a known kind the same bad name gets the general refusal instead.
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"a kind in another letter case", R"({"rate_type":"Ladder","name":"x"})", 400, "invalid rate_type\n"},
      {"an unknown kind beside a member that does not decode", R"({"name":5,"rate_type":"hourly"})", 400,
       "invalid rate_type\n"},
      {"a known kind beside a member that does not decode", R"({"rate_type":"ladder","name":5})", 400, "Bad request\n"},
      {"a body that is no JSON", "{", 400, "Bad request\n"},
      {"a sound body", R"({"rate_type":"ladder","name":"x"})", 403, "jums nav piešķirta pieeja šim resursam\n"},
  };
  for (const Case& c : cases) {
    Reply r = createRate(c.body, nobody);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.answer) << c.what;
  }
  // The name is sent without a unique ending and counted with deleted rows included, so this holds
  // only while no other test stores a rate named x.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rates WHERE name = 'x'"), 0);

  const std::string name = unique("Bez veida");
  // An empty kind is accepted and stored as the default one, unlike an unknown kind, which is
  // refused.
  Rate plain = rateOf(name, 0, 10, "");
  EXPECT_EQ(created(plain).RateType, "default");
}

// Each case leaves out or spoils one part of a fixed version that would otherwise take over from a
// running one. The refusal has to come without a trace: no new row and no cut of the running
// version.
TEST(Rates, AFixedVersionNeedsItsWholeFixedPartAndCutsNothingWithoutIt) {
  const std::int64_t D = today();
  struct Case {
    const char* what;
    std::string from, to;
    double km, price;
    std::string body;
  } cases[] = {
      {"no start", "", "B", 10, 5, "from_destination_id is required for fixed rate\n"},
      {"no end", "A", "", 10, 5, "to_destination_id is required for fixed rate\n"},
      {"no distance", "A", "B", 0, 5, "fixed_km must be > 0 for fixed rate\n"},
      {"a negative price", "A", "B", 10, -1, "fixed_price must be > 0 for fixed rate\n"},
  };
  for (const Case& c : cases) {
    const std::string name = unique("Fiksētais");
    const Rate running = created(rateOf(name, D - 10 * kDay, D + 10 * kDay));
    // Starts in two days, while the running version began ten days ago, so a complete version
    // would have cut that one to D + 1 day. This is what gives the date check below its meaning.
    Rate next = rateOf(name, D + 2 * kDay, D + 20 * kDay, "fixed");
    next.FromDestinationID = c.from;
    next.ToDestinationID = c.to;
    next.FixedKm = c.km;
    next.FixedPrice = c.price;
    Reply r = createRate(next);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    EXPECT_EQ(versionsOf(name), 1) << c.what;
    EXPECT_EQ(getRate(running.ID).as<Rate>().DateTo, D + 10 * kDay) << c.what;
  }
}

TEST(Rates, TheKindsKeepTheirPartsThroughCreationUpdateAndReads) {
  Rate fixed = rateOf(unique("Fiksētais"), 0, 100, "fixed");
  fixed.FromDestinationID = "dest-a";
  fixed.ToDestinationID = "dest-b";
  fixed.FixedKm = 42.5;
  fixed.FixedPrice = 120;
  // Replaced by the answered version, which carries the ID needed for the read.
  fixed = created(fixed);
  Reply got = getRate(fixed.ID);
  // Matches the JSON text and not decoded values, so it also pins the order of the members and the
  // way numbers are written: 42.5 and 120.
  EXPECT_NE(got.body.find(R"("from_destination_id":"dest-a","to_destination_id":"dest-b","fixed_km":42.5,)"
                          R"("fixed_price":120,)"),
            std::string::npos)
      << got.body;

  // A ladder version without steps stores an empty list and answers no steps.
  Reply bare = createRate(R"({"rate_type":"ladder","name":")" + unique("Kāpnes") + R"(","date_to":100})");
  ASSERT_EQ(bare.status, 200) << bare.body;
  EXPECT_EQ(bare.body.find("steps"), std::string::npos) << bare.body;
  Rate ladder = bare.as<Rate>();
  // Read from the table itself, because the answer leaves the member out and so cannot show what
  // was stored.
  EXPECT_EQ(scalar<std::string>("SELECT steps FROM ladder_rates WHERE rate_id = ?", ladder.ID), "[]");
  EXPECT_EQ(getRate(ladder.ID).body.find("steps"), std::string::npos);

  // Steps keep their order; an update may not change the kind, and an update
  // without steps empties them.
  ladder.Steps = {{50, 3.5}, {10, 2}, {100, 4}};
  // As a fixed version this body would lack its destinations, distance and price. The update still
  // succeeds because the stored kind stays in charge.
  ladder.RateType = "fixed";
  Reply updated = updateRate(ladder);
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.as<Rate>().RateType, "ladder");
  const Rate read = getRate(ladder.ID).as<Rate>();
  // Guards the indexing that follows, which would read past the end of a shorter list.
  ASSERT_EQ(read.Steps.size(), 3u);
  // The steps were sent as 50, 10, 100; finding 50 first and coefficient 2 second shows that they
  // are not sorted by distance.
  EXPECT_EQ(read.Steps[0].KmTo, 50);
  EXPECT_EQ(read.Steps[1].Coefficient, 2);
  EXPECT_EQ(read.RateType, "ladder");
  ladder.Steps.clear();
  ASSERT_EQ(updateRate(ladder).status, 200);
  EXPECT_EQ(scalar<std::string>("SELECT steps FROM ladder_rates WHERE rate_id = ?", ladder.ID), "[]");

  // Steps that do not parse make the read fail, and are not passed off as an empty list.
  exec("UPDATE ladder_rates SET steps = 'not json' WHERE rate_id = ?", ladder.ID);
  Reply broken = getRate(ladder.ID);
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body, "Bad request\n");
}

// Unlike a creation, an update never hands over here: meeting the period of another live version
// of the name is refused, and the other version keeps its dates.
TEST(Rates, AnUpdateIsRefusedOnAnotherLiveVersionsPeriodAndForAnUnknownId) {
  const std::string name = unique("Maiņa");
  const Rate first = created(rateOf(name, 0, 100));
  Rate second = created(rateOf(name, 500, 600));

  // The period becomes 50 to 600 and meets the first version's 0 to 100.
  second.DateFrom = 50;
  Reply r = updateRate(second);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "datuma diapazons pārklājas ar esošu periodu ar tādu pašu nosaukumu UpdateRate\n");
  // One second past the first version's end is enough; no gap of a whole day is needed.
  second.DateFrom = 101;
  EXPECT_EQ(updateRate(second).status, 200);
  EXPECT_EQ(getRate(second.ID).as<Rate>().DateFrom, 101);

  // The name is fresh, so no overlap can be the cause of the refusal, which comes from the ID
  // alone.
  Rate unknown = rateOf(unique("Nav"), 0, 1);
  unknown.ID = "nope";
  Reply missing = updateRate(unknown);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "sql: no rows in result set\n");
  EXPECT_EQ(getRate(first.ID).as<Rate>().DateTo, 100);
}

// Two kinds of rows can hold a rate, routes and contract lines. Both are seeded, then marked as
// deleted one after the other, and the rate can go only when neither is live.
TEST(Rates, AVersionInUseIsNotDeletedAndADeletedVersionStaysReadable) {
  Rate fixed = rateOf(unique("Dzēšamais"), 0, 100, "fixed");
  fixed.FromDestinationID = "a";
  fixed.ToDestinationID = "b";
  fixed.FixedKm = fixed.FixedPrice = 1;
  fixed = created(fixed);
  const std::string route = vd::utils::NewID();
  // Seeded straight into the table, since all the delete guard needs is a live row naming the
  // rate.
  seed("routes", {{"id", route}, {"rate_id", fixed.ID}, {"route", "null"}, {"waypoints", "null"}});
  const std::string line = vd::utils::NewID();
  seed("transporter_contracts_details",
       {{"id", line}, {"contract_id", "c"}, {"rate_id", fixed.ID}, {"created_at", 1}, {"updated_at", 1}});

  const std::string in_use = "tarifs tiek izmantots citur un to nevar izdzēst\n";
  Reply r = deleteRate(fixed.ID);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, in_use);
  // Any time above zero marks the row as deleted, which ends its hold on the rate though the row
  // still exists.
  exec("UPDATE routes SET deleted_at = 5 WHERE id = ?", route);
  r = deleteRate(fixed.ID);
  EXPECT_EQ(r.body, in_use) << "the contract line still names it";
  exec("UPDATE transporter_contracts_details SET deleted_at = 5 WHERE id = ?", line);
  r = deleteRate(fixed.ID);
  EXPECT_EQ(r.status, 200) << r.body;

  // Deletion sets a time and keeps the row, so a read by ID still answers 200 and shows when the
  // version was deleted.
  Reply got = getRate(fixed.ID);
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_GT(got.as<Rate>().DeletedAt, 0);
  // The row with the fixed part is marked along with its rate.
  EXPECT_GT(scalar("SELECT deleted_at FROM fixed_rates WHERE rate_id = ?", fixed.ID), 0);

  Reply unknown = deleteRate("nope");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "sql: no rows in result set\n");
}

TEST(Rates, TheListShowsRunningVersionsFirstByNameAndChoosesItsPermissionBySource) {
  const std::int64_t D = today();
  // The database is shared with other tests, so the stem serves to pick this test's versions out
  // of the full list.
  const std::string stem = unique("Saraksts");
  // First by name but already over, so its place at the end shows that running versions come
  // before the order of names.
  const Rate ended = created(rateOf(stem + " A", D - 20 * kDay, D - 10 * kDay));
  const Rate running_b = created(rateOf(stem + " B", D - kDay, D + kDay));
  const Rate running_c = created(rateOf(stem + " C", D - kDay, D + kDay));
  // Its period includes today, so it is missing from the list because it was deleted and not
  // because of its dates.
  const Rate deleted = created(rateOf(stem + " D", D, D + kDay));
  ASSERT_EQ(deleteRate(deleted.ID).status, 200);
  // Blanks the kind behind the handler's back; the list must still answer "default" for it.
  exec("UPDATE rates SET rate_type = '' WHERE id = ?", running_c.ID);

  Reply list = call(&Rates::getRates, "GET", "/api/fendo/rates", callerWith("view_rates"));
  ASSERT_EQ(list.status, 200) << list.body;
  std::vector<std::string> ours;
  for (const Rate& r : list.as<std::vector<Rate>>()) {
    if (r.Name.starts_with(stem)) ours.push_back(r.Name + "/" + r.RateType);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{stem + " B/default", stem + " C/default", stem + " A/default"}));

  // The source parameter decides which permission is asked for. An unknown source falls back to
  // view_rates, the permission that also served the request without a source above.
  struct Case {
    std::string source, permission;
  } cases[] = {
      {"route-feedback", "view_route_cargo_feedback"},
      {"route-calculator", "view_route_calculator"},
      {"transporters-contracts-details", "view_client_rates"},
      {"rates", "view_rates"},
      {"anything", "view_rates"},
  };
  for (const Case& c : cases) {
    const std::string target = "/api/fendo/rates?source=" + c.source;
    EXPECT_EQ(call(&Rates::getRates, "GET", target, callerWith(c.permission)).status, 200) << c.source;
    // view_routes appears nowhere in the table, so it must be refused for every source listed.
    EXPECT_EQ(call(&Rates::getRates, "GET", target, callerWith("view_routes")).status, 403) << c.source;
  }
}

// Calls the store directly. A read by name picks the version created last, and a read by ID looks
// at the own rates first and at those shared by peers after that.
TEST(Rates, ReadsByNameAndWithThePeersFallback) {
  auto& store = *Env::get().store().Administration;
  const std::int64_t D = today();
  const std::string name = unique("Vārds");
  created(rateOf(name, D - 10 * kDay, D + 10 * kDay));
  const Rate later = created(rateOf(name, D + 100 * kDay, D + 200 * kDay));
  // Both creations can fall within one second, which would leave their order open; the shift makes
  // this one clearly the later.
  exec("UPDATE rates SET created_at = created_at + 10 WHERE id = ?", later.ID);

  auto by_name = store.GetRateByName(name);
  ASSERT_TRUE(by_name) << by_name.error().message;
  EXPECT_EQ(by_name->ID, later.ID) << "the version created last, though not yet begun";
  EXPECT_FALSE(store.GetRateByName(unique("Cits")));

  const std::string peer_id = vd::utils::NewID();
  // The row is marked as deleted and is still expected back, so the fallback does not filter on
  // deleted_at.
  seed("shared_rates", {{"id", peer_id},
                        {"rate_type", "ladder"},
                        {"name", "Partnera"},
                        {"gross_weight", 7},
                        {"base_unloading_under", 1},
                        {"base_unloading_over", 2},
                        {"base_price_per_km_empty", 3},
                        {"base_price_per_km_loaded", 4},
                        {"base_price_fuel", 5},
                        {"price_change_km", 6},
                        {"price_change_m3", 7},
                        {"hourly_rate", 8},
                        {"date_from", 10},
                        {"date_to", 20},
                        {"crane", 1},
                        {"federation_id", "fed-1"},
                        {"federation_name", "Partneris"},
                        {"created_at", 1},
                        {"updated_at", 2},
                        {"deleted_at", 3}});
  // A shared row under the ID of an own rate: the read below must return the own name and an empty
  // FederationID, not this copy.
  seed("shared_rates", {{"id", later.ID}, {"name", "Kopija"}, {"federation_id", "fed-2"}});

  auto peer = store.GetRateByIDWithSharedFallback(peer_id);
  ASSERT_TRUE(peer) << peer.error().message;
  EXPECT_EQ(peer->Name, "Partnera");
  EXPECT_EQ(peer->FederationID, "fed-1");
  EXPECT_EQ(peer->FederationName, "Partneris");
  EXPECT_EQ(peer->HourlyRate, 8);
  // The shared row is of the ladder kind but was seeded without steps, so the list comes back
  // empty.
  EXPECT_TRUE(peer->Steps.empty());
  auto own = store.GetRateByIDWithSharedFallback(later.ID);
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_EQ(own->Name, name);
  EXPECT_EQ(own->FederationID, "");
  auto none = store.GetRateByIDWithSharedFallback("nope");
  ASSERT_FALSE(none);
  // A miss in both tables must be recognisable as "no rows" and not as some other database
  // failure.
  EXPECT_TRUE(none.error().isNoRows());
}

// No version of the name exists beforehand, so the threads compete to store the first. An
// identical version arriving later starts at the same moment as the stored one, less than a day
// after it, so it cannot take over and is refused.
TEST(Rates, SimultaneousCreationsOfTheSameFirstVersionStoreOne) {
  auto& store = *Env::get().store().Administration;
  const std::int64_t D = today();
  for (int round = 0; round < 3; ++round) {
    const std::string name = unique("Vienlaicīgi");
    const Rate rate = rateOf(name, D - kDay, D + 10 * kDay);
    // Calls the store without the handler, so the result rests on the store's own guard against
    // overlaps.
    const auto errors = together(8, [&] { return store.CreateRate(rate); });
    // An empty text stands for a success; with one success and seven refusals all eight threads
    // are accounted for.
    EXPECT_EQ(std::ranges::count(errors, ""), 1) << name;
    EXPECT_EQ(std::ranges::count(errors, "date range overlaps with existing rate"), 7) << name;
    EXPECT_EQ(versionsOf(name), 1);
  }
}

}  // namespace rates_test

}  // namespace integration_rates
