// The map data and the route data exports, built in process over this
// binary's database.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/federation.hpp"
#include "fixture.hpp"

namespace integration_federation_peer {

namespace federation_peer_test {

// The map data for `since` as the peer reads it.
vd::json::Value mapData(std::int64_t since) {
  // ASSERT_ macros need a void function, so the checks here are EXPECT_ and the helper goes on
  // after a failure. A body that does not parse is recorded as a failure and then read as a
  // default Value, which leaves the caller something to search.
  const Reply reply = mapDataReply(since);
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto parsed = vd::json::parse(reply.body);
  EXPECT_TRUE(parsed);
  return parsed.value_or(vd::json::Value());
}

// The ids in a list key that begin with `prefix`, in list order.
std::vector<std::string> idsOf(const vd::json::Value& data, const std::string& key, const std::string& prefix) {
  // A key that is missing or holds no list is recorded as a failure of its own. Without that, the
  // callers that expect no ids at all would pass on an answer that has lost the whole list.
  std::vector<std::string> ids;
  const vd::json::Value* list = data.find(key);
  if (!list || !list->asArray()) {
    ADD_FAILURE() << key << " is no list";
    return ids;
  }
  for (const auto& row : *list->asArray()) {
    const vd::json::Value* id = row.find("id");
    // Rows without a string id are passed over, and so are rows under other prefixes. That lets a
    // test compare its own rows while the company's row or another test's rows stand in the same
    // list.
    if (id && id->asString() && id->asString()->starts_with(prefix)) ids.push_back(*id->asString());
  }
  return ids;
}

// Base state for each test: one company, one live identity and no roles. Seeded rows of the other
// tables are not cleared here, so the tests give their rows a prefix of their own (lk, cf-, fj-,
// ka-) and filter the results by it.
class MapData : public ::testing::Test {
 protected:
  // Each use... helper deletes its table's rows before it seeds, so a role or a missing identity
  // left by the previous test does not carry over. An empty role list deletes and seeds nothing.
  void SetUp() override {
    db();
    useCompany();
    useIdentity();
    useRoles("");
  }
};

// Every list key over rows changed before, at and after the cursor, and a
// row deleted after it: full sets carry the deleted rows (live routes only),
// change sets keep what changed strictly after the cursor.
TEST_F(MapData, ListKeysHoldTheFullSetOrTheRowsChangedAfterSince) {
  // The cursor under test. The rows around it carry 4999, 5000 and 5001, so a comparison that is
  // off by one shows up as a missing or an extra id.
  const std::int64_t S = 5000;
  const std::string own = kOwn;
  // Parents that the rows below refer to. The logyards and specifications name this source, which
  // is marked shared, and the feedbacks name this cargo, because a feedback without its cargo row
  // is not returned.
  seed("sources", {{"id", "lk-source"}, {"shared", 1}});
  seed("route_cargo", {{"id", "lk-cargo"}, {"route_id", "r"}});

  // One list key of the answer and the table its rows are seeded into; the two names can differ,
  // as with machines and transporter_cars. The 17 entries are the answer's 21 keys less the four
  // that hold no list. An entry's position in the array becomes part of its row ids.
  struct Key {
    std::string key;
    const char* table;
    std::vector<SeedColumn> others;  // besides id, [own federation id,] updated_at and deleted_at
    // True where the table has a federation_id column, which is then seeded with this server's own
    // id. A peer's row in such a table must not be exported, as lkx-peer checks below.
    bool stamped;
    bool transporter = false;  // with a partner type 2 row "pt-<id>" for the client
  } keys[] = {
      {"destinations",
       "shared_destinations",
       {{"working_days", "[]"}, {"location", "{}"}, {"printables", "{}"}, {"waypoints", "[]"}},
       true},
      {"logyards",
       "shared_source_logyards",
       {{"location", "{}"}, {"source_id", "lk-source"}, {"waypoints", "[]"}},
       true},
      {"sources", "shared_sources", {}, true},
      {"specifications", "shared_source_specifications", {{"source_id", "lk-source"}}, true},
      {"forwards", "shared_source_forwards", {{"logyard_id", "y"}, {"specification_id", "s"}}, true},
      {"departments", "departments", {}, false},
      {"route_cargo", "shared_route_cargo", {{"route_id", "r"}}, true},
      {"route_cargo_assortments", "shared_route_cargo_assortments", {{"cargo_id", "c"}}, true},
      {"timbers", "timbers", {{"papinet_alt_codes", "[\"A1\"]"}}, false},
      {"timbersAttributes", "timber_attributes", {{"timber_id", "t"}}, false},
      {"route_feedbacks", "route_cargo_feedback", {{"cargo_id", "lk-cargo"}}, false},
      {"routes", "routes", {{"rate_id", "rate1"}, {"route", "{}"}, {"waypoints", "[]"}}, false},
      {"rates", "rates", {}, false},
      {"machines", "transporter_cars", {{"client_id", "c"}}, false},
      {"transporters", "shared_clients", {}, true, true},
      {"kpdc_answers", "kpdc_feedback", {{"cargo_id", "c"}}, false},
      {"source_types", "source_types", {}, false},
  };
  // The four rows seeded for each key. With the cursor at 5000, "after" is listed for its
  // updated_at of 5001 and "deleted" for its deleted_at of 5001, although that row was last
  // updated at 4999. "before" and "at" stay out.
  struct Row {
    std::string suffix;
    std::int64_t updated_at, deleted_at;
  } rows[] = {{"before", S - 1, 0}, {"at", S, 0}, {"after", S + 1, 0}, {"deleted", S - 1, S + 1}};

  // Ids stay within the narrowest id column: "lk<key index>-<row>".
  auto idOf = [&](const Key& k, const std::string& suffix) { return "lk" + std::to_string(&k - keys) + "-" + suffix; };
  // The loop variable has to be a reference into the array: idOf subtracts the array's start from
  // its address to get the index. The third key, sources, has index 2, so its row "at" becomes
  // "lk2-at". A copy would have an address outside the array.
  for (const auto& k : keys) {
    for (const auto& r : rows) {
      const std::string id = idOf(k, r.suffix);
      if (k.stamped)
        seed(k.table, {{"id", id}, {"federation_id", own}, {"updated_at", r.updated_at}, {"deleted_at", r.deleted_at}},
             k.others);
      else seed(k.table, {{"id", id}, {"updated_at", r.updated_at}, {"deleted_at", r.deleted_at}}, k.others);
      // A client counts as a transporter through its partner_type row, so each client gets one.
      // That row's own updated_at is 1, far below the cursor, so it is the client's dates that
      // decide whether the client is in a change set.
      if (k.transporter) {
        seed("partner_type",
             {{"id", "pt-" + id}, {"type", 2}, {"client_id", id}, {"created_at", 1}, {"updated_at", 1}});
      }
    }
  }
  // Never exported: a draft, an invoice-only route, a peer's rows, a client
  // that is no transporter.
  seed("routes", {{"id", "lkx-draft"},
                  {"rate_id", "rate1"},
                  {"route", "{}"},
                  {"waypoints", "[]"},
                  {"updated_at", S + 1},
                  {"draft", 1}});
  // The rate id here is the literal text "rate_id", which sets this route apart from the "rate1"
  // routes. Like the other lkx- rows it is dated 5001, so it passes the cursor in both runs and
  // has to be kept out by its content.
  seed("routes",
       {{"id", "lkx-invoice"}, {"rate_id", "rate_id"}, {"route", "{}"}, {"waypoints", "[]"}, {"updated_at", S + 1}});
  seed("shared_route_cargo",
       {{"id", "lkx-peer"}, {"route_id", "r"}, {"federation_id", "otherfederation"}, {"updated_at", S + 1}});
  seed("shared_clients", {{"id", "lkx-consumer"}, {"federation_id", own}, {"updated_at", S + 1}});
  seed("partner_type",
       {{"id", "pt-consumer"}, {"type", 4}, {"client_id", "lkx-consumer"}, {"created_at", 1}, {"updated_at", 1}});
  // Of a source not shared, only a deleted logyard copy travels.
  seed("sources", {{"id", "lk-unshared"}});
  // Live and changed after the cursor, so the source that is not shared is what must keep it out.
  seed("shared_source_logyards", {{"id", "lkx-unshared"},
                                  {"location", "{}"},
                                  {"source_id", "lk-unshared"},
                                  {"waypoints", "[]"},
                                  {"federation_id", own},
                                  {"updated_at", S + 1}});
  // The deleted counterpart, expected under both cursors. It has the prefix lky- because every id
  // under lkx- has to be absent.
  seed("shared_source_logyards", {{"id", "lky-unshared"},
                                  {"location", "{}"},
                                  {"source_id", "lk-unshared"},
                                  {"waypoints", "[]"},
                                  {"federation_id", own},
                                  {"updated_at", S - 1},
                                  {"deleted_at", S + 1}});

  // Cursor 0 asks for the full set and 5000 for the changes. Both runs read the same seeded rows,
  // so any difference between them comes from the cursor.
  for (std::int64_t since : {std::int64_t{0}, S}) {
    SCOPED_TRACE("since " + std::to_string(since));
    const vd::json::Value data = mapData(since);
    for (const auto& k : keys) {
      std::set<std::string> want;
      for (const auto& r : rows) {
        const bool full = since <= 0;
        // Either date may bring a row in, and both comparisons are strict: a row updated at 5000
        // is not news to a peer whose cursor is 5000.
        const bool changed = r.updated_at > since || r.deleted_at > since;
        // Departments ignore the cursor and list all four rows in both runs. In a full set routes
        // drop the deleted row and other keys keep it; in a change set the deleted route is listed
        // too, so that a peer can learn of the deletion.
        const bool listed = k.key == "departments" || (full ? !(k.key == "routes" && r.deleted_at > 0) : changed);
        if (listed) want.insert(idOf(k, r.suffix));
      }
      // An empty suffix turns the id into a prefix that ends in a dash, such as "lk1-". The dash
      // keeps key 1 from also matching the rows of key 10, such as "lk10-at".
      const auto got = idsOf(data, k.key, idOf(k, ""));
      // Sets are compared because the order within a list is not part of this test. A set hides
      // repeats, though, so the sizes are compared as well.
      EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want) << k.key;
      EXPECT_EQ(got.size(), want.size()) << k.key << " lists a row twice";
      EXPECT_TRUE(idsOf(data, k.key, "lkx-").empty()) << k.key;
    }
    EXPECT_EQ(idsOf(data, "logyards", "lky-"), std::vector<std::string>{"lky-unshared"});
    // If the key is absent a default Value is compared in its place, which avoids dereferencing a
    // null pointer.
    EXPECT_EQ(data.find("is_incremental") ? *data.find("is_incremental") : vd::json::Value(),
              vd::json::Value(since > 0));
  }
}

// The answer's keys: the 21 in ascending byte order, every list present as
// a list even when empty, and the stamp of this server.
TEST_F(MapData, AnswerHasTheTwentyOneKeysInByteOrder) {
  // Beyond the company's own updated_at of 1700000001 as well as the small dates that the tests
  // seed.
  const vd::json::Value data = mapData(9'000'000'000);  // a cursor after every row
  ASSERT_TRUE(data.asObject());
  std::vector<std::string> keys;
  for (const auto& [k, v] : *data.asObject()) keys.push_back(k);
  const std::vector<std::string> want = {
      "departments",     "destinations",   "federation_id", "federation_name",
      "forwards",        "is_incremental", "kpdc_answers",  "logyards",
      "machines",        "rates",          "route_cargo",   "route_cargo_assortments",
      "route_feedbacks", "routes",         "source_types",  "sources",
      "specifications",  "sync_timestamp", "timbers",       "timbersAttributes",
      "transporters"};
  EXPECT_EQ(keys, want);
  // Byte order places the underscore (0x5F) before the lower case letters, so "route_feedbacks"
  // comes before "routes". A key added to the answer has to be put in its place in the list above
  // by the same rule.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (const auto& k : want) {
    // These four keys hold a single value each, so the list checks below do not apply to them.
    if (k == "federation_id" || k == "federation_name" || k == "is_incremental" || k == "sync_timestamp") continue;
    ASSERT_TRUE(data.find(k)->asArray()) << k;
    // Only the company department is left in a change set after every row.
    if (k != "departments") {
      EXPECT_TRUE(data.find(k)->asArray()->empty()) << k;
    }
  }
  EXPECT_EQ(*data.find("federation_id"), vd::json::Value(std::string(kOwn)));
  EXPECT_EQ(*data.find("federation_name"), vd::json::Value(std::string(kCompanyName)));
}

// The company stands in the departments always, and in the transporters
// while it plays the transporters or the consumers role.
TEST_F(MapData, CompanyRowsCloseTheDepartmentsAndTheTransporters) {
  // Role lists as useRoles takes them, separated by commas, and whether the company is then
  // expected among the transporters. The last case has both qualifying roles and still expects a
  // single row.
  struct Case {
    std::string roles;
    bool listed;
  } cases[] = {{"", false},
               {"forestry,suppliers", false},
               {"consumers", true},
               {"transporters", true},
               {"transporters,consumers", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("roles " + c.roles);
    useRoles(c.roles);
    // A full set and a cursor past every date: the company's rows must be there in both, although
    // the company has not changed since the second cursor.
    for (std::int64_t since : {std::int64_t{0}, std::int64_t{9'000'000'000}}) {
      const vd::json::Value data = mapData(since);
      const auto* departments = data.find("departments")->asArray();
      // Has to stop the test when the list is empty, because back() on an empty vector is
      // undefined.
      ASSERT_TRUE(departments && !departments->empty());
      // The encoded text pins the key order and the empty defaults along with the values. The
      // address is put together from the company row: line1 "Meža iela 1" and line2 "k-2" are
      // joined by a dash, then city and zip code follow after commas.
      EXPECT_EQ(vd::json::encode(departments->back()).value_or(""),
                R"({"id":"c0mpany0000000000000000000000001","parent_id":"","name":"Alfa Mežs","description":"",)"
                R"("address":"Meža iela 1-k-2, Rīga, LV-1010","payment_order":"","invoice_footer":"",)"
                R"("federation_id":"0feda000000000000000000000000001","federation_name":"Alfa Mežs",)"
                R"("created_at":1700000000,"updated_at":1700000001,"deleted_at":0,"admin_department":false,)"
                R"("federation":{"id":"","name":""}})");
      const auto* transporters = data.find("transporters")->asArray();
      ASSERT_TRUE(transporters);
      // Counting by id over the whole list shows both that the company is absent when it should be
      // and that two qualifying roles do not list it twice. Looking at the last row alone would
      // show neither.
      const auto company = std::count_if(transporters->begin(), transporters->end(), [](const vd::json::Value& v) {
        return v.find("id") && *v.find("id") == vd::json::Value(std::string(kCompanyID));
      });
      EXPECT_EQ(company, c.listed ? 1 : 0);
      if (c.listed) {
        // The partner type is 2 even when consumers is the only role. The seeded company has no
        // registration number, and reg_no repeats its VAT number.
        EXPECT_EQ(vd::json::encode(transporters->back()).value_or(""),
                  R"({"id":"c0mpany0000000000000000000000001","partner_type":[2],"company_type":"",)"
                  R"("name":"Alfa Mežs","vat":"LV40003000001","line1":"Meža iela 1","line2":"k-2","city":"Rīga",)"
                  R"("zip_code":"LV-1010","state":"","country":"LV","phone":"","email":"","bank_id":"",)"
                  R"("account":"","reg_no":"LV40003000001","e_invoice":true,"global_id":"GA","shared":false,)"
                  R"("created_at":1700000000,"updated_at":1700000001,"deleted_at":0})");
      }
    }
  }
  useRoles("");
}

// The owner of each feedback's cargo destination.
TEST_F(MapData, FeedbackCarriesTheFederationOwningItsDestination) {
  // The id stamped on the destinations that a peer owns. It differs from kOwn, so a wrong owner
  // cannot pass unnoticed.
  const std::string peer = "peerfederation000000000000000001";
  seed("destinations",
       {{"id", "cf-own"}, {"working_days", "[]"}, {"location", "{}"}, {"printables", "{}"}, {"waypoints", "[]"}});
  // A deleted own destination still makes this server the owner.
  seed("destinations", {{"id", "cf-own-deleted"},
                        {"working_days", "[]"},
                        {"location", "{}"},
                        {"printables", "{}"},
                        {"waypoints", "[]"},
                        {"deleted_at", 7}});
  seed("shared_destinations", {{"id", "cf-peer"},
                               {"working_days", "[]"},
                               {"location", "{}"},
                               {"printables", "{}"},
                               {"waypoints", "[]"},
                               {"federation_id", peer}});
  // A shared destination without a federation id names no owner, and the expected answer falls
  // back to this server.
  seed("shared_destinations",
       {{"id", "cf-unstamped"}, {"working_days", "[]"}, {"location", "{}"}, {"printables", "{}"}, {"waypoints", "[]"}});
  // The row's id is the literal text "destination_id", and it is stamped with the peer. The
  // matching case below still expects this server, so a cargo holding that text must not be given
  // the owner of this row.
  seed("shared_destinations", {{"id", "destination_id"},
                               {"working_days", "[]"},
                               {"location", "{}"},
                               {"printables", "{}"},
                               {"waypoints", "[]"},
                               {"federation_id", peer}});
  struct Case {
    std::string destination;
    std::string want;
  } cases[] = {{"cf-own", kOwn},  {"cf-own-deleted", kOwn}, {"destination_id", kOwn}, {"", kOwn},
               {"cf-peer", peer}, {"cf-unstamped", kOwn},   {"cf-nowhere", kOwn}};
  // Each case gets a cargo and a feedback with the same id, "cf-0" to "cf-6", so the index alone
  // leads from a result back to its case.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = "cf-" + std::to_string(i);
    seed("route_cargo", {{"id", n}, {"route_id", "r"}, {"destination_id", cases[i].destination}});
    seed("route_cargo_feedback", {{"id", n}, {"cargo_id", n}, {"updated_at", 10}});
  }
  seed("route_cargo_feedback", {{"id", "cf-orphan"}, {"cargo_id", "cf-no-cargo"}, {"updated_at", 10}});

  // kOwn is both the argument and the expected owner for an empty or unknown destination, which
  // shows that the fallback is an answer and not an error.
  auto got = Env::get().store().Routes->GetRoutesFeedbackForSharedTable(kOwn, {});
  ASSERT_TRUE(got) << got.error().message;
  std::map<std::string, std::string> connected;
  for (const auto& f : *got)
    if (f.ID.starts_with("cf-")) connected[f.ID] = f.ConnectedFederationID;
  EXPECT_FALSE(connected.contains("cf-orphan")) << "feedback without its cargo row";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Indexing the map adds an empty string for a missing feedback. That never equals an expected
    // owner, so a feedback that was not returned fails here too.
    EXPECT_EQ(connected["cf-" + std::to_string(i)], cases[i].want) << "destination '" << cases[i].destination << "'";
  }
}

// Stored lists and the snapshot decode into the record; text that does not
// decode fails the read and with it the map data.
TEST_F(MapData, FeedbackJsonColumnsDecodeOrFailTheBuild) {
  seed("route_cargo", {{"id", "fj-cargo"}, {"route_id", "r"}});
  // The certificates column holds empty text, which reads as no certificates rather than as a
  // decoding error: the key is left out of the encoded record below.
  seed("route_cargo_feedback", {{"id", "fj-good"},
                                {"cargo_id", "fj-cargo"},
                                {"status", 2},
                                {"kva_ids", "[\"k1\",\"k2\"]"},
                                {"certificates", ""},
                                {"invoice_snapshot", "{\"logyard_name\":\"L\"}"},
                                {"measuring_ticket_date", 33},
                                {"closed_at", 44},
                                {"updated_at", 10}});
  auto got = Env::get().store().Routes->GetRoutesFeedbackForSharedTable(kOwn, {});
  ASSERT_TRUE(got) << got.error().message;
  auto good = std::find_if(got->begin(), got->end(), [](const auto& f) { return f.ID == "fj-good"; });
  // Guards the iterator, which is dereferenced from here on.
  ASSERT_NE(good, got->end());
  ASSERT_TRUE(good->Snapshot.has_value());
  EXPECT_EQ(good->Snapshot->LogyardName, "L");
  // The snapshot has been checked on its own, so it is removed from a copy to keep its fields out
  // of the text compared next. Once reset, it leaves no key behind in the encoded record.
  auto without_snapshot = *good;
  without_snapshot.Snapshot.reset();
  EXPECT_EQ(vd::json::encode(without_snapshot).value_or(""),
            R"({"id":"fj-good","route_cargo_id":"fj-cargo","route_cargo_assortments":null,"status":2,)"
            R"("kva_ids":["k1","k2"],)"
            R"("connected_federation_id":"0feda000000000000000000000000001","measuring_ticket_date":33,)"
            R"("closed_at":44,"created_at":0,"updated_at":10,"deleted_at":0})");

  // Two kinds of bad text: JSON of the wrong shape, such as an object for a list or a number in a
  // list of strings, and text that is no JSON at all. Each message names the column and the
  // feedback.
  struct Case {
    std::string column, text, message;
  } cases[] = {{"kva_ids", "{\"a\":1}", "failed to parse kva_ids for feedback fj-bad: "},
               {"certificates", "nope", "failed to parse certificates for feedback fj-bad: "},
               {"eudr_ids", "[1]", "failed to parse eudr_ids for feedback fj-bad: "},
               {"invoice_snapshot", "{", "failed to parse invoice_snapshot for feedback fj-bad: "}};
  for (const auto& c : cases) {
    seed("route_cargo_feedback", {{"id", "fj-bad"}, {"cargo_id", "fj-cargo"}, {c.column, c.text}});
    auto failed = Env::get().store().Routes->GetRoutesFeedbackForSharedTable(kOwn, {});
    ASSERT_FALSE(failed) << c.column;
    // Only the start is compared, because the decoder's own wording follows the colon.
    EXPECT_TRUE(failed.error().message.starts_with(c.message)) << failed.error().message;
    // The same stored row through the handler: the answer is a plain 400, and the column and
    // feedback named in the store's message do not reach the peer.
    const Reply built = mapDataReply(0);
    EXPECT_EQ(built.status, 400) << c.column;
    EXPECT_EQ(built.body, "Bad request\n") << c.column;
    // The next case seeds the same id again, and while the row exists it makes every full map data
    // build fail, also for the tests that follow.
    exec("DELETE FROM route_cargo_feedback WHERE id = 'fj-bad'");
  }
}

// The later answer is seeded first, so returning the rows in order of insertion would give ka-2
// before ka-1 and fail. Both are stored as accepted, yet must be read as not accepted.
TEST_F(MapData, KpdcAnswersAreNeverAcceptedAndComeOldestFirst) {
  seed("kpdc_feedback", {{"id", "ka-2"},
                         {"cargo_id", "c"},
                         {"amount", 1.5},
                         {"papinet_code", "P2"},
                         {"is_accepted", 1},
                         {"created_at", 20},
                         {"updated_at", 21}});
  seed("kpdc_feedback", {{"id", "ka-1"},
                         {"cargo_id", "c"},
                         {"amount", 2},
                         {"papinet_code", "P1"},
                         {"is_accepted", 1},
                         {"created_at", 10},
                         {"updated_at", 11}});
  auto got = Env::get().store().Routes->GetKpdcAnswers({});
  ASSERT_TRUE(got) << got.error().message;
  std::vector<std::string> ids;
  for (const auto& a : *got) {
    // Applies to every row returned, not just to those seeded here.
    EXPECT_FALSE(a.IsAccepted) << a.ID;
    if (a.ID.starts_with("ka-")) ids.push_back(a.ID);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ka-1", "ka-2"}));
}

TEST_F(MapData, NoIdentityFailsTheBuild) {
  // Deletes the token row without seeding a new one. The operation is then called directly, so the
  // test sees the error's status and message before a handler turns them into a reply.
  useIdentity(false);
  auto built = Env::get().operations<vd::app::Federation>().BuildFederationMapData(0);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().status, 400);
  EXPECT_EQ(built.error().message, "Bad request");
  useIdentity();
}

}  // namespace federation_peer_test

}  // namespace integration_federation_peer
