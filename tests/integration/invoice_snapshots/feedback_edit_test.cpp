// Acceptance of a cargo's feedback, the closed-route rule, price corrections,
// KPDC answer edits and the document ids on a feedback row.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_invoice_snapshots {

namespace invoice_snapshots_test {

namespace detail_feedback_edit_test {

// A live line of the cargo in both line tables.
std::string addLine(const std::string& cargo_id, const std::string& spec, double amount) {
  // Both tables get the same id, which lets both() look up the two rows at once. The accepted
  // amount is not set here; a test below reads it as -1 while nothing has been accepted.
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    seed(table, {{"id", id},
                 {"cargo_id", cargo_id},
                 {"specification_id", spec},
                 {"attribute_id", "attr"},
                 {"amount", amount},
                 {"amount_loaded", amount}});
  }
  return id;
}

// The planned and loaded amounts are fixed at 5, unlike the stored ones, so a test can see that
// the handler does not take them from the body. Numbers are written with six decimals, as in
// 9.500000, which is still valid JSON.
std::string line(const std::string& id, const std::string& spec, double accepted, double price = 0) {
  return R"({"id":")" + id + R"(","route_cargo_id":"","specification_id":")" + spec +
         R"(","attribute_id":"attr","amount":5,"amount_loaded":5,"amount_accepted":)" + std::to_string(accepted) +
         R"(,"price":)" + std::to_string(price) + "}";
}

// `lines` is ready JSON text, with commas between the elements; an empty string gives an empty
// list. The status is sent as 0, so another status in the answer comes from the handler.
std::string body(const std::string& route_id, const std::string& cargo_id, const std::string& lines) {
  return R"({"id":"","route_id":")" + route_id + R"(","route_cargo_id":")" + cargo_id +
         R"(","status":0,"created_at":0,"updated_at":0,"deleted_at":0,"route_cargo_assortments":[)" + lines + "]}";
}

// Gives 2 when the row meets the condition in both tables and 1 when they disagree. The condition
// is pasted into the SQL as it is, so pass only fixed text; the id is bound.
std::int64_t both(const std::string& sql_tail, const std::string& id) {
  return scalar("SELECT COUNT(*) FROM route_cargo_assortments WHERE id = ? AND " + sql_tail, id) +
         scalar("SELECT COUNT(*) FROM shared_route_cargo_assortments WHERE id = ? AND " + sql_tail, id);
}

// The caller is made once and lives to the end of the program, so a table of cases may keep its
// address.
const Caller& acceptor() {
  static const Caller c = callerWith("update_route_cargo_feedback");
  return c;
}

Reply update(const std::string& json) {
  return call(&FeedbackEdit::updateRouteFeedback, "POST", "/api/fendo/routes/feedback/update", acceptor(), json);
}

}  // namespace detail_feedback_edit_test

using namespace detail_feedback_edit_test;

TEST(FeedbackAcceptance, MatchedRepeatedAndDroppedLinesInBothTables) {
  // With this rate value the route is invoice-only, so acceptance must not reprice it. The markers
  // 7 and 8 are read back at the end as 78.
  const std::string route = addRoute({.rate_id = "rate_id"});
  exec("UPDATE routes SET base_price = 7, price = 8 WHERE id = ?", route);
  const std::string cargo = addCargo(route);
  addFeedback(cargo);
  const std::string kept = addLine(cargo, "s1", 10);
  // This line is left out of the body, and acceptance treats a missing line as removed.
  const std::string dropped = addLine(cargo, "s2", 4);

  // The same id twice: the first updates, the second becomes a new line.
  auto reply = update(body(route, cargo, line(kept, "s1", 9.5, 3) + "," + line(kept, "s3", 1)));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The body sent status 0; the handler sets 2 on acceptance.
  EXPECT_NE(reply.body.find(R"("status":2)"), std::string::npos);
  // Only the accepted amount and the price come from the body. The planned and loaded amounts stay
  // 10 although 5 was sent.
  EXPECT_EQ(both("amount_accepted = 9.5 AND price = 3 AND amount = 10 AND amount_loaded = 10 AND deleted_at = 0", kept),
            2);
  EXPECT_EQ(both("deleted_at > 0", dropped), 2);
  // The repeated id cannot be used again, so the new line is looked up by its cargo and
  // specification.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_assortments WHERE cargo_id = ? AND specification_id = 's3' "
                   "AND deleted_at = 0",
                   cargo),
            1);
  // The shared row of a new line is stamped with the own federation's id and name.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo_assortments WHERE cargo_id = ? "
                   "AND specification_id = 's3' AND federation_id = 'ownfed' AND federation_name = 'Meža SIA'",
                   cargo),
            1);
  // Accepting on an open route closes the feedback as well; on a closed route, as the next test
  // shows, its status stays as it was.
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ? AND status = 2 AND closed_at > 0", cargo),
      1);
  // An invoice-only route keeps its amounts.
  EXPECT_EQ(scalar("SELECT base_price * 10 + price FROM routes WHERE id = ?", route), 78);
}

TEST(FeedbackAcceptance, ClosedRouteWritesOnlyThisCargosLines) {
  const std::string route = addRoute({.rate_id = "rate_id", .closed_at = 50});
  const std::string cargo = addCargo(route);
  addFeedback(cargo);
  const std::string own = addLine(cargo, "s1", 10);
  // This line hangs on another cargo of another, open route, and the body below tries to change it
  // through this cargo.
  const std::string other = addLine(addCargo(addRoute()), "s9", 10);

  // The body names a route that does not exist, so the closed state must be found through the
  // cargo.
  const std::string sent = body("any-route", cargo, line(own, "s1", 8, 2) + "," + line(other, "s9", 1, 1));
  auto reply = update(sent);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("status":0)"), std::string::npos);
  EXPECT_EQ(both("amount_accepted = 8 AND price = 2", own), 2);
  // The foreign line keeps the values it was stored with in both tables: -1 for nothing accepted
  // and price 0. The request is still answered with 200.
  EXPECT_EQ(both("amount_accepted = -1 AND price = 0", other), 2);
  EXPECT_EQ(scalar("SELECT status FROM route_cargo_feedback WHERE cargo_id = ?", cargo), 0);
}

TEST(FeedbackAcceptance, RefusedBodies) {
  const std::string route = addRoute({.rate_id = "rate_id"});
  const std::string cargo = addCargo(route);
  const Caller viewer = callerWith("view_routes");
  // `who` points at callers that outlive the table. An empty `reply` means that the text of the
  // answer is not compared.
  struct Case {
    std::string body;
    const Caller* who;
    int status;
    std::string reply;
  } cases[] = {
      {"{", &acceptor(), 400, "Bad request\n"},
      {"{", &viewer, 400, "Bad request\n"},  // decoded before the permission check
      {body(route, cargo, ""), &viewer, 403, ""},
      {body(route, cargo, line("", "s1", 1) + "," + line("", "s1", 2)), &acceptor(), 400,
       "duplicate assortments in feedback\n"},
      {body(route, "no-cargo", ""), &acceptor(), 400, "Bad request\n"},
  };
  for (const Case& c : cases) {
    // The duplicate case sends two lines of one specification without ids, which cannot be told
    // apart. The amounts, 1 and 2, do not help to separate them.
    auto reply = call(&FeedbackEdit::updateRouteFeedback, "POST", "/api/fendo/routes/feedback/update", *c.who, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(reply.body, c.reply) << c.body;
    }
  }
  // Warehouse cargo tells lines apart by attribute.
  std::string wh = body(route, cargo, line("", "warehouse", 1) + "," + line("", "warehouse", 2));
  // Position 1 is just behind the opening brace, so the text becomes
  // `{"logyard_id":"warehouse","id":...`. Both lines carry the attribute "attr" from line(), hence
  // the duplicate.
  wh.insert(1, R"("logyard_id":"warehouse",)");
  EXPECT_EQ(update(wh).body, "duplicate assortments in feedback\n");
}

TEST(FeedbackPriceCorrection, OpenRouteStoresClosedRouteIgnores) {
  const Caller& who = acceptor();
  // 0 is an open route and 9 a closed one. Both answer 200, so only the stored prices show whether
  // the correction was taken.
  for (std::int64_t closed : {0, 9}) {
    const std::string route = addRoute({.closed_at = closed});
    auto reply = call(&FeedbackEdit::updateRoutePrice, "POST", "/api/fendo/routes/feedback/price/update", who,
                      R"({"id":")" + route + R"(","base_price":11.5,"price":20})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM routes WHERE id = ? AND base_price = 11.5 AND price = 20", route),
              closed == 0 ? 1 : 0);
  }
}

TEST(FeedbackCreationEndpoint, UnnumberedRefusedNumberedOnce) {
  const Caller who = callerWith("create_route_cargo_feedback");
  const std::string route = addRoute();
  // "not-set" stands in for a missing invoice number, and the refusal repeats it at its end.
  const std::string unnumbered = addCargo(route, {.invoice_nr = "not-set"});
  auto create = [&](const std::string& id) {
    return call(&FeedbackEdit::createRoutesFeedback, "POST", "/api/fendo/routes/feedback/" + id + "/create", who, "",
                {{"id", id}});
  };
  auto refused = create(unnumbered);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "pavadzīme nav uzģenerēta: not-set\n");
  const std::string cargo = addCargo(route);
  EXPECT_EQ(create(cargo).status, 200);
  // The second creation answers 200 too but adds no row: the count below stays 1.
  EXPECT_EQ(create(cargo).status, 200);
  // Created feedback has status 2 but no closing time, whereas acceptance sets one. The snapshot
  // is stored at creation.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ? AND status = 2 AND closed_at IS NULL "
                   "AND invoice_snapshot IS NOT NULL",
                   cargo),
            1);
}

TEST(KpdcAnswers, NewEditReviveAndBadPayload) {
  const Caller who = callerWith("view_routes view_route_cargo_feedback");
  auto patch = [&](const std::string& json) {
    return call(&FeedbackEdit::patchFeedback, "POST", "/api/fendo/feedback/patch", who, json);
  };
  // The id "new" asks for a new record. The server gives it a real id, which is read back from the
  // table and must appear in the answer.
  auto added = patch(R"({"id":"new","route_cargo_id":"c-k","amount":3.5,"papinet_code":"P1"})");
  ASSERT_EQ(added.status, 200) << added.body;
  const std::string id = scalar<std::string>("SELECT id FROM kpdc_feedback WHERE cargo_id = 'c-k'");
  EXPECT_NE(added.body.find(id), std::string::npos);
  // The row is deleted behind the handler's back, so the edit meets a deleted record.
  exec("UPDATE kpdc_feedback SET deleted_at = 5 WHERE id = ?", id);
  auto edited = patch(R"({"id":")" + id +
                      R"(","route_cargo_id":"c-k","amount":4,"papinet_code":"P2",)"
                      R"("created_at":77,"deleted_at":5})");
  ASSERT_EQ(edited.status, 200);
  // The answer repeats the creation time that was sent.
  EXPECT_NE(edited.body.find(R"("created_at":77)"), std::string::npos);
  // The edit sent a `deleted_at` of 5, yet the row is live again: editing revives it whatever the
  // body says.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kpdc_feedback WHERE id = ? AND deleted_at = 0 AND amount = 4 "
                   "AND papinet_code = 'P2'",
                   id),
            1);
  // This is valid JSON but an array, where the handler needs an object.
  auto bad = patch("[1]");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid request payload\n");
  auto listed = call(&FeedbackEdit::getFeedback, "GET", "/api/fendo/feedback/get", who, "");
  EXPECT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find(id), std::string::npos);
}

TEST(FeedbackDocumentIds, TduKvaAndPfWrittenOnce) {
  const std::string route = addRoute();
  const std::string cargo = addCargo(route);
  // Without a feedback row the read succeeds with empty values, while the write of a PF id below
  // fails with "not found".
  auto none = routes().GetTduAndKvaByCargoID(cargo);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->first.empty() && none->second.empty());
  EXPECT_EQ(routes().PatchPfInRoutesFeedback(cargo, "PF").error().message, "record with id " + cargo + " not found");

  addFeedback(cargo);
  // The JSON text `null` reads as an empty list. An empty `pf_id` counts as not set, so the first
  // write further down succeeds.
  exec("UPDATE route_cargo_feedback SET tdu_id = 'T1', kva_ids = 'null', pf_id = '' WHERE cargo_id = ?", cargo);
  auto stored = routes().GetTduAndKvaByCargoID(cargo);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first, "T1");
  EXPECT_TRUE(stored->second.empty());
  exec("UPDATE route_cargo_feedback SET kva_ids = '[\"K1\",\"K2\"]' WHERE cargo_id = ?", cargo);
  EXPECT_EQ(routes().GetTduAndKvaByCargoID(cargo)->second, (std::vector<std::string>{"K1", "K2"}));
  // Broken JSON makes the read fail, so it cannot be mistaken for a cargo without KVA ids.
  exec("UPDATE route_cargo_feedback SET kva_ids = '{' WHERE cargo_id = ?", cargo);
  EXPECT_FALSE(routes().GetTduAndKvaByCargoID(cargo));

  // The broken KVA list is still in the row, and it does not stop the PF id from being written.
  EXPECT_TRUE(routes().PatchPfInRoutesFeedback(cargo, "PF-1"));
  // The first id stays until it is cleared; a second write is an error and not a silent overwrite.
  EXPECT_EQ(routes().PatchPfInRoutesFeedback(cargo, "PF-2").error().message,
            "pf_id already set for cargo_id " + cargo + "; not overwriting");
  EXPECT_EQ(scalar<std::string>("SELECT pf_id FROM route_cargo_feedback WHERE cargo_id = ?", cargo), "PF-1");

  ASSERT_TRUE(routes().ClearTduFromRoutesFeedback(cargo));
  ASSERT_TRUE(routes().ClearPfFromRoutesFeedback(cargo));
  ASSERT_TRUE(routes().PatchMeasuringTicketDate(cargo, 4321));
  // Clearing stores NULL and not an empty string.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ? AND tdu_id IS NULL "
                   "AND pf_id IS NULL AND measuring_ticket_date = 4321",
                   cargo),
            1);
}

}  // namespace invoice_snapshots_test

namespace invoice_snapshots_test {

TEST(FeedbackRead, PermissionBySourceAndEmptyBodyWithoutFeedback) {
  // The cargo exists but has no feedback row, so an allowed read answers 200 with an empty body
  // instead of an error.
  const std::string cargo = addCargo(addRoute());
  // The `source` in the query picks the permission. A value that is not known, or none, asks for
  // view_sources, so view_routes fails once the letter case is wrong.
  struct Case {
    std::string query;
    std::string permission;
    int status;
  } cases[] = {
      {"?source=routes", "view_routes", 200},
      {"?source=update-route", "view_routes", 200},
      {"?source=route-feedback", "view_route_cargo_feedback", 200},
      {"?source=route-feedback", "view_routes", 403},
      {"?source=Routes", "view_sources", 200},  // letter case counts
      {"?source=Routes", "view_routes", 403},
      {"", "view_sources", 200},
  };
  for (const Case& c : cases) {
    auto reply =
        call(&FeedbackEdit::getRoutesFeedbackByID, "GET", "/api/fendo/routes/feedback/" + cargo + "/get" + c.query,
             callerWith(c.permission), "", {{"id", cargo}});
    EXPECT_EQ(reply.status, c.status) << c.query << " " << c.permission;
    // The text of a refusal is left open; only the allowed reads have their body checked.
    if (c.status == 200) {
      EXPECT_EQ(reply.body, "") << c.query;
    }
  }
}

}  // namespace invoice_snapshots_test

namespace invoice_snapshots_test {

namespace detail_feedback_price_test {

// A specification whose attribute is `length_cm` long; returns its id.
std::string addSpecification(std::int64_t length_cm) {
  // The rows form a chain: the specification points to the attribute, and the attribute to the
  // timber. The three ids are new on each call, so repeated calls do not collide.
  const std::string timber = vd::utils::NewID(), attribute = vd::utils::NewID(), id = vd::utils::NewID();
  seed("timbers", {{"id", timber},
                   {"code", "P"},
                   {"description", "Priede"},
                   {"group_id", 1},
                   {"papinet_code", "PAP1"},
                   {"papinet_alt_codes", "[]"},
                   {"created_at", 1},
                   {"updated_at", 1}});
  seed("timber_attributes", {{"id", attribute},
                             {"timber_id", timber},
                             {"timber_properties", "zāģbaļķi"},
                             {"length", length_cm},
                             {"min_diameter", 14},
                             {"max_diameter", 40},
                             {"code", "a"},
                             {"created_at", 1},
                             {"updated_at", 1}});
  seed("source_specifications", {{"id", id}, {"source_id", "src1"}, {"attributes_id", attribute}});
  return id;
}

// A line with its planned, loaded and accepted volumes in both line tables.
std::string addVolumes(const std::string& cargo, const std::string& spec, double amount, double loaded,
                       double accepted) {
  // Unlike addLine, this sets the three volumes apart, with -1 for one that is not known. One id
  // serves both tables, as both() expects.
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    seed(table, {{"id", id},
                 {"cargo_id", cargo},
                 {"specification_id", spec},
                 {"attribute_id", "attr"},
                 {"amount", amount},
                 {"amount_loaded", loaded},
                 {"amount_accepted", accepted}});
  }
  return id;
}

// The route's distances, fuel, change and idle minutes that the prices below assume.
void setRouteTerms(const std::string& route, double distance_loaded) {
  // The base price 1 and price 2 are markers: a route that still shows them has not been repriced.
  exec(
      "UPDATE routes SET distance_empty = 10, distance_loaded = ?, fuel_price = 2.0, price_change = 5, "
      "idling_minutes = 10, base_price = 1, price = 2 WHERE id = ?",
      distance_loaded, route);
}

// The base price comes first, then the price, in the order of the expected pairs below.
std::pair<double, double> prices(const std::string& route) {
  return {scalar<double>("SELECT base_price FROM routes WHERE id = ?", route),
          scalar<double>("SELECT price FROM routes WHERE id = ?", route)};
}

}  // namespace detail_feedback_price_test

using namespace detail_feedback_price_test;

TEST(FeedbackAcceptance, StandardRateRepricesFromTheAcceptedVolume) {
  const std::string rate = vd::utils::NewID();
  // The hourly rate of 60 makes one idle minute cost 1. That is easy to follow in the prices
  // expected below.
  seed("rates", {{"id", rate},
                 {"rate_type", "standard"},
                 {"name", "Standarta"},
                 {"base_unloading_under", 2},
                 {"base_unloading_over", 3},
                 {"base_price_per_km_empty", 1},
                 {"base_price_per_km_loaded", 1.5},
                 {"base_price_fuel", 1.5},
                 {"price_change_km", 0.1},
                 {"price_change_m3", 0.2},
                 {"hourly_rate", 60}});
  // Here the rate is a stored one, so the route is repriced, unlike the invoice-only routes above.
  const std::string route = addRoute({.rate_id = rate});
  setRouteTerms(route, 10);
  const std::string cargo = addCargo(route);
  addFeedback(cargo);
  const std::string spec = addSpecification(400);
  // The planned 12, the loaded 11 and the accepted 10 sent below all differ, so the resulting
  // price shows which volume was used.
  const std::string line_id = addVolumes(cargo, spec, 12, 11, -1);

  auto reply = update(body(route, cargo, line(line_id, spec, 10)));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("status":2)"), std::string::npos);
  // The two prices differ by the idle time: 10 minutes at 60 an hour is 10, and 109.125 + 10 =
  // 119.125. The values are exact in binary, so comparing them for equality works.
  EXPECT_EQ(prices(route), std::make_pair(109.125, 119.125));
  // Repricing does not touch the planned and loaded volumes.
  EXPECT_EQ(both("amount = 12 AND amount_loaded = 11 AND amount_accepted = 10", line_id), 2);
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ? AND status = 2 AND closed_at > 0", cargo),
      1);
}

TEST(FeedbackAcceptance, LadderRateAndTheRouteOfTheCargoNotOfTheBody) {
  const std::string rate = vd::utils::NewID();
  seed("rates", {{"id", rate}, {"rate_type", "ladder"}, {"name", "Kāpnes"}, {"hourly_rate", 60}});
  // The steps are stored as JSON text: coefficient 2 up to 50 km and 3 up to 100 km.
  seed("ladder_rates", {{"rate_id", rate},
                        {"steps", "[{\"km_to\":50,\"coefficient\":2},{\"km_to\":100,\"coefficient\":3}]"},
                        {"created_at", 1},
                        {"updated_at", 1}});
  // The three volumes add up to 7 + 12 + 9 = 28. At 50 km the first step still holds, so the base
  // price is 28 * 2 = 56. At 50.5 km the second one does, giving 28 * 3 = 84. The 10 idle minutes
  // at 60 an hour add 10 to each, for 66 and 94.
  struct Case {
    double km;
    std::pair<double, double> expected;
  } cases[] = {{50, {56, 66}}, {50.5, {84, 94}}};
  for (const Case& c : cases) {
    const std::string route = addRoute({.rate_id = rate});
    // The body names this route, though the cargo belongs to the other one. Both have the same
    // rate and terms, so a handler that went by the body would reprice this one instead.
    const std::string bystander = addRoute({.rate_id = rate});
    setRouteTerms(route, c.km);
    setRouteTerms(bystander, c.km);
    const std::string cargo = addCargo(route);
    addFeedback(cargo);
    // Effective volumes 7 (accepted), 12 (loaded) and 9 (planned).
    const std::string a = addVolumes(cargo, "s1", 20, 20, -1);
    const std::string b = addVolumes(cargo, "s2", 15, 12, -1);
    // Neither loaded nor accepted is known for this line, so its planned 9 counts.
    const std::string p = addVolumes(cargo, "s3", 9, -1, -1);
    // An accepted -1 means that none is given: the second line falls back to its loaded 12
    // although 15 was planned. The first line's 7 goes before its loaded 20.
    auto reply = update(body(bystander, cargo, line(a, "s1", 7) + "," + line(b, "s2", -1) + "," + line(p, "s3", -1)));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(prices(route), c.expected) << c.km;
    // The bystander still shows the markers that setRouteTerms wrote.
    EXPECT_EQ(prices(bystander), std::make_pair(1.0, 2.0)) << c.km;
  }
}

TEST(FeedbackAcceptance, PeersCargoIsRefusedAndUntouched) {
  const std::string route = vd::utils::NewID(), cargo = vd::utils::NewID(), line_id = vd::utils::NewID();
  // The route, cargo and line exist only in the shared tables and under the peer's federation, so
  // there is no own cargo to accept.
  seed("shared_routes", {{"id", route},
                         {"rate_id", "rate1"},
                         {"number", "P-1"},
                         {"route", "null"},
                         {"waypoints", "null"},
                         {"price", 40},
                         {"federation_id", "peerfed"}});
  seed("shared_route_cargo",
       {{"id", cargo}, {"route_id", route}, {"logyard_id", "peerly"}, {"federation_id", "peerfed"}});
  seed("shared_route_cargo_assortments",
       {{"id", line_id}, {"cargo_id", cargo}, {"specification_id", "s1"}, {"amount", 5}, {"federation_id", "peerfed"}});
  auto reply = update(body(route, cargo, line(line_id, "s1", 4)));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "Bad request\n");
  // The sent line matches the stored one by id and specification, yet its accepted amount stays
  // -1.
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM shared_route_cargo_assortments WHERE id = ? AND amount_accepted = -1", line_id), 1);
  EXPECT_EQ(scalar<double>("SELECT price FROM shared_routes WHERE id = ?", route), 40);
}

TEST(FeedbackRead, FullRecordOwnAndFromThePeersMirror) {
  const Caller viewer = callerWith("view_route_cargo_feedback");
  auto read = [&](const std::string& cargo) {
    return call(&FeedbackEdit::getRoutesFeedbackByID, "GET",
                "/api/fendo/routes/feedback/" + cargo + "/get?source=route-feedback", viewer, "", {{"id", cargo}});
  };
  const std::string spec = addSpecification(400);
  // Writes one KPDC answer for a cargo. The code tells the answers apart in the reply, and the
  // flag and deletion time decide whether one may appear there.
  auto answer = [](const std::string& cargo, const std::string& code, bool accepted, std::int64_t deleted_at) {
    seed("kpdc_feedback", {{"id", vd::utils::NewID()},
                           {"cargo_id", cargo},
                           {"amount", 2.5},
                           {"papinet_code", code},
                           {"is_accepted", accepted},
                           {"deleted_at", deleted_at}});
  };

  // Own cargo: the feedback row with its lists and snapshot, the cargo from the mirror.
  const std::string route = addRoute();
  const std::string cargo = addCargo(route);
  // The own cargo also needs its row in the mirror, from which the read takes the cargo's own
  // fields.
  seed("shared_route_cargo", {{"id", cargo},
                              {"route_id", route},
                              {"logyard_id", "ly1"},
                              {"destination_id", "dest1"},
                              {"consumer_id", "cons"},
                              {"invoice_nr", "W-1"},
                              {"date", 77},
                              {"federation_id", "ownfed"}});
  addVolumes(cargo, spec, 5, 5, -1);
  const std::string feedback = addFeedback(cargo, R"({"sender":{"name":"Meža SIA"}})");
  // The lists are stored as JSON text, while the reply must show them as real arrays.
  exec(
      "UPDATE route_cargo_feedback SET status = 1, tdu_id = 'T-9', kva_ids = '[\"K1\"]', pf_id = 'PF', "
      "certificates = '[\"C1\",\"C2\"]', eudr_ids = '[\"E1\"]', measuring_ticket_date = 55 WHERE id = ?",
      feedback);
  // Of the three answers only U1 is neither accepted nor deleted, so it alone counts as unmatched.
  answer(cargo, "U1", false, 0);
  answer(cargo, "A1", true, 0);
  answer(cargo, "D1", false, 3);

  auto own = read(cargo);
  ASSERT_EQ(own.status, 200) << own.body;
  // Parts that span several fields also fix their order in the reply. The unmatched list must open
  // with U1, and its entry shows an empty id and cargo id.
  for (const char* part : {R"("route_id":")", R"("consumer_name":"Zāģētava")", R"("logyard_name":"Krautuve")",
                           R"("status":1,"tdu_id":"T-9","kva_ids":["K1"],"pf_id":"PF")",
                           R"("invoice_certificates":["C1","C2"],"eudr_ids":["E1"],"invoice_snapshot":{)",
                           R"("measuring_ticket_date":55,"unmatched_kpdc_entries":[{"id":"","route_cargo_id":"",)"
                           R"("amount":2.5,"papinet_code":"U1",)"}) {
    EXPECT_NE(own.body.find(part), std::string::npos) << part << "\n" << own.body;
  }
  EXPECT_NE(own.body.find(R"("name":"Meža SIA")"), std::string::npos) << own.body;
  // These are plain searches over the whole reply, so the codes A1 and D1 must not occur in other
  // seeded values.
  EXPECT_EQ(own.body.find("A1"), std::string::npos);
  EXPECT_EQ(own.body.find("D1"), std::string::npos);
  // A line was stored for this cargo, yet the reply carries no list of lines.
  EXPECT_EQ(own.body.find("route_cargo_assortments\":["), std::string::npos);

  // A peer's cargo: the mirror's row and route, the local unmatched answers.
  const std::string peer_route = vd::utils::NewID(), peer_cargo = vd::utils::NewID();
  seed("shared_routes",
       {{"id", peer_route}, {"number", "P-1"}, {"route", "null"}, {"waypoints", "null"}, {"federation_id", "peerfed"}});
  seed("shared_route_cargo", {{"id", peer_cargo},
                              {"route_id", peer_route},
                              {"logyard_id", "peerly"},
                              {"consumer_id", "peerco"},
                              {"invoice_nr", "PW-1"},
                              {"federation_id", "peerfed"}});
  addVolumes(peer_cargo, spec, 3, 3, -1);
  // The peer's feedback lies in the shared table only, with no row in `route_cargo_feedback`.
  seed("shared_route_cargo_feedback", {{"id", vd::utils::NewID()},
                                       {"cargo_id", peer_cargo},
                                       {"status", 2},
                                       {"certificates", "[\"PC\"]"},
                                       {"federation_id", "peerfed"}});
  // The KPDC answer sits in the local table even though the cargo is the peer's, and the reply
  // must join the two.
  answer(peer_cargo, "PU", false, 0);
  auto peer = read(peer_cargo);
  ASSERT_EQ(peer.status, 200) << peer.body;
  // The consumer and logyard names differ from those of the own cargo above, so they show that the
  // peer's records were read.
  for (const char* part :
       {R"("consumer_name":"Partneris SIA")", R"("logyard_name":"Partnera krautuve")", R"("invoice_nr":"PW-1")",
        R"("status":2)", R"("invoice_certificates":["PC"])", R"("papinet_code":"PU")"}) {
    EXPECT_NE(peer.body.find(part), std::string::npos) << part << "\n" << peer.body;
  }
}

}  // namespace invoice_snapshots_test

}  // namespace integration_invoice_snapshots
