// Felling forecasts through their handlers, for a signed-in user without
// any permission: the list, the duplicate-species test of a new first
// element, revival of a deleted forecast, and deletion.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_harvests {

namespace harvests_test {

namespace {

// The source id goes in twice, in the path text and as the `id` parameter; keep both the same when
// changing this call.
Reply listForecasts(const std::string& source_id, const Caller& who) {
  return call(&Harvests::getSourceFellingForecasts, "GET", "/api/fendo/sources/" + source_id + "/felling-forecast", who,
              "", {{"id", source_id}});
}

// The body is passed on as raw text, so a test can send an array, an empty array or broken JSON.
Reply upsertForecasts(const std::string& source_id, const std::string& body, const Caller& who) {
  return call(&Harvests::upsertSourceFellingForecast, "POST",
              "/api/fendo/sources/" + source_id + "/felling-forecast/upsert", who, body, {{"id", source_id}});
}

Reply deleteForecast(const std::string& source_id, const std::string& id, const Caller& who) {
  return call(&Harvests::deleteSourceFellingForecast, "POST",
              "/api/fendo/sources/" + source_id + "/felling-forecast/" + id + "/delete", who, "",
              {{"id", source_id}, {"forecast_id", id}});
}

// The text is joined without escaping, so species and group must hold no quotes or backslashes. An
// empty id asks for a new row. The fixed `source_id` and `created_at` of 3 are bait: the tests
// check where the handler replaces them and where it repeats them.
std::string forecast(const std::string& id, const std::string& species, const std::string& group, int percentage,
                     double m3) {
  return R"({"id":")" + id + R"(","source_id":"elsewhere","species":")" + species + R"(","sortimentu_grupa":")" +
         group + R"(","papinet_prefix":"P)" + species + R"(","percentage":)" + std::to_string(percentage) +
         R"(,"m3":)" + vd::json::encode(m3).value() + R"(,"created_at":3})";
}

// Deleted rows count too, since the query does not look at `deleted_at`.
std::int64_t storedForecasts(const std::string& source_id) {
  return scalar("SELECT COUNT(*) FROM source_felling_forecasts WHERE source_id = ?", source_id);
}

}  // namespace

TEST(Forecasts, ANewFirstElementMayNotRepeatALiveSpecies) {
  const Caller anyone = callerFor(addUser(vd::utils::NewID() + "@viens.lv"));
  const std::string source = vd::utils::NewID();
  // No source row is stored for this id. An empty list comes back as `null`, not `[]`, and an
  // empty upsert answers the same.
  Reply none = listForecasts(source, anyone);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "null\n");
  EXPECT_EQ(upsertForecasts(source, "[]", anyone).body, "null\n");

  Reply first = upsertForecasts(
      source,
      "[" + forecast("", "priede", "zāģbaļķi", 60, 120.5) + "," + forecast("", "egle", "finieris", 40, 80) + "]",
      anyone);
  ASSERT_EQ(first.status, 200) << first.body;
  const auto written = first.as<std::vector<SourceFellingForecast>>();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].Species, "priede");
  // The body said "elsewhere", so this shows that the source in the path wins.
  EXPECT_EQ(written[0].SourceID, source);
  EXPECT_EQ(written[0].ID.size(), 32u);
  // A new row gets its creation time from the server, not the 3 that was sent.
  EXPECT_GT(written[0].CreatedAt, 3);
  EXPECT_EQ(written[0].UpdatedAt, written[0].CreatedAt);
  EXPECT_EQ(written[0].M3, 120.5);

  // The list orders by species, then group.
  const auto listed = listForecasts(source, anyone).as<std::vector<SourceFellingForecast>>();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Species, "egle");
  EXPECT_EQ(listed[1].Species, "priede");

  // A new first element repeating a live species: nothing is written.
  Reply twice = upsertForecasts(
      source, "[" + forecast("", "priede", "malka", 5, 1) + "," + forecast("", "bērzs", "malka", 5, 1) + "]", anyone);
  // The group differs from the stored one (malka against zāģbaļķi), so the species alone decides
  // the conflict.
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.body, "Šī suga jau ir pievienota šai cirsmai.\n");
  // The second element, bērzs, was a new species, yet it is not written either: the refusal covers
  // the whole request.
  EXPECT_EQ(storedForecasts(source), 2);
  // Only the first element is tested.
  EXPECT_EQ(
      upsertForecasts(
          source, "[" + forecast("", "osis", "malka", 5, 1) + "," + forecast("", "priede", "malka", 5, 1) + "]", anyone)
          .status,
      200);
  // The two earlier rows plus osis and a second priede make 4, so one source can hold two live
  // rows of one species.
  EXPECT_EQ(storedForecasts(source), 4);
  EXPECT_EQ(upsertForecasts(source, "{", anyone).status, 400);
}

TEST(Forecasts, NamingADeletedForecastBringsItBackWithItsSpeciesAndGroup) {
  const Caller anyone = callerFor(addUser(vd::utils::NewID() + "@divi.lv"));
  const std::string source = vd::utils::NewID();
  const auto written = upsertForecasts(source, "[" + forecast("", "egle", "zāģbaļķi", 30, 10) + "]", anyone)
                           .as<std::vector<SourceFellingForecast>>();
  ASSERT_EQ(written.size(), 1u);
  const std::string id = written[0].ID;

  // Deletion must leave the row in place, because the upsert below revives it by its id.
  Reply gone = deleteForecast(source, id, anyone);
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body, "");
  EXPECT_EQ(listForecasts(source, anyone).body, "null\n");
  // An unknown id also answers 200, so the status does not tell whether a row was deleted.
  EXPECT_EQ(deleteForecast(source, vd::utils::NewID(), anyone).status, 200);

  // The same species under its id is no new element: no 409.
  Reply back = upsertForecasts(source, "[" + forecast(id, "ozols", "finieris", 55, 7.5) + "]", anyone);
  ASSERT_EQ(back.status, 200) << back.body;
  const auto answered = back.as<std::vector<SourceFellingForecast>>();
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].ID, id);
  // The answer repeats the sent 3 while the stored time is kept, so the stored row has to be
  // checked through the list.
  EXPECT_EQ(answered[0].CreatedAt, 3);  // as sent
  const auto listed = listForecasts(source, anyone).as<std::vector<SourceFellingForecast>>();
  ASSERT_EQ(listed.size(), 1u);
  // The body sent ozols and finieris. Species and group stay as first stored, while prefix,
  // percentage and volume follow the body, so an egle row ends up with the prefix Pozols.
  EXPECT_EQ(listed[0].Species, "egle");
  EXPECT_EQ(listed[0].SortimentuGrupa, "zāģbaļķi");
  EXPECT_EQ(listed[0].PapinetPrefix, "Pozols");
  EXPECT_EQ(listed[0].Percentage, 55);
  EXPECT_EQ(listed[0].M3, 7.5);
  EXPECT_EQ(listed[0].CreatedAt, written[0].CreatedAt);
  EXPECT_EQ(listed[0].DeletedAt, 0);
}

}  // namespace harvests_test

}  // namespace integration_harvests
