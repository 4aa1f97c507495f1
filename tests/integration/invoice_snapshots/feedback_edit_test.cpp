// Acceptance of a cargo's feedback, the closed-route rule, price corrections,
// KPDC answer edits and the document ids on a feedback row.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace invoice_snapshots_test {

namespace detail_feedback_edit_test {

// A live line of the cargo in both line tables.
std::string addLine(const std::string& cargo_id, const std::string& spec, double amount) {
  const std::string id = vd::utils::NewID();
  for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    exec(std::string("INSERT INTO ") + table +
             " (id, cargo_id, specification_id, attribute_id, amount, amount_loaded) VALUES (?, ?, ?, 'attr', ?, ?)",
         id, cargo_id, spec, amount, amount);
  }
  return id;
}

std::string line(const std::string& id, const std::string& spec, double accepted, double price = 0) {
  return R"({"id":")" + id + R"(","route_cargo_id":"","specification_id":")" + spec +
         R"(","attribute_id":"attr","amount":5,"amount_loaded":5,"amount_accepted":)" + std::to_string(accepted) +
         R"(,"price":)" + std::to_string(price) + "}";
}

std::string body(const std::string& route_id, const std::string& cargo_id, const std::string& lines) {
  return R"({"id":"","route_id":")" + route_id + R"(","route_cargo_id":")" + cargo_id +
         R"(","status":0,"created_at":0,"updated_at":0,"deleted_at":0,"route_cargo_assortments":[)" + lines + "]}";
}

std::int64_t both(const std::string& sql_tail, const std::string& id) {
  return scalar("SELECT COUNT(*) FROM route_cargo_assortments WHERE id = ? AND " + sql_tail, id) +
         scalar("SELECT COUNT(*) FROM shared_route_cargo_assortments WHERE id = ? AND " + sql_tail, id);
}

const Caller& acceptor() {
  static const Caller c = callerWith("update_route_cargo_feedback");
  return c;
}

Reply update(const std::string& json) {
  return call(&API::updateRouteFeedback, "POST", "/api/fendo/routes/feedback/update", acceptor(), json);
}

}  // namespace detail_feedback_edit_test

using namespace detail_feedback_edit_test;

TEST(FeedbackAcceptance, MatchedRepeatedAndDroppedLinesInBothTables) {
  const std::string route = addRoute({.rate_id = "rate_id"});
  exec("UPDATE routes SET base_price = 7, price = 8 WHERE id = ?", route);
  const std::string cargo = addCargo(route);
  addFeedback(cargo);
  const std::string kept = addLine(cargo, "s1", 10);
  const std::string dropped = addLine(cargo, "s2", 4);

  // The same id twice: the first updates, the second becomes a new line.
  auto reply = update(body(route, cargo, line(kept, "s1", 9.5, 3) + "," + line(kept, "s3", 1)));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("status":2)"), std::string::npos);
  EXPECT_EQ(both("amount_accepted = 9.5 AND price = 3 AND amount = 10 AND amount_loaded = 10 AND deleted_at = 0",
                 kept),
            2);
  EXPECT_EQ(both("deleted_at > 0", dropped), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_assortments WHERE cargo_id = ? AND specification_id = 's3' "
                   "AND deleted_at = 0",
                   cargo),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo_assortments WHERE cargo_id = ? "
                   "AND specification_id = 's3' AND federation_id = 'ownfed' AND federation_name = 'Meža SIA'",
                   cargo),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ? AND status = 2 AND closed_at > 0",
                   cargo),
            1);
  // An invoice-only route keeps its amounts.
  EXPECT_EQ(scalar("SELECT base_price * 10 + price FROM routes WHERE id = ?", route), 78);
}

TEST(FeedbackAcceptance, ClosedRouteWritesOnlyThisCargosLines) {
  const std::string route = addRoute({.rate_id = "rate_id", .closed_at = 50});
  const std::string cargo = addCargo(route);
  addFeedback(cargo);
  const std::string own = addLine(cargo, "s1", 10);
  const std::string other = addLine(addCargo(addRoute()), "s9", 10);

  const std::string sent = body("any-route", cargo, line(own, "s1", 8, 2) + "," + line(other, "s9", 1, 1));
  auto reply = update(sent);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("status":0)"), std::string::npos);
  EXPECT_EQ(both("amount_accepted = 8 AND price = 2", own), 2);
  EXPECT_EQ(both("amount_accepted = -1 AND price = 0", other), 2);
  EXPECT_EQ(scalar("SELECT status FROM route_cargo_feedback WHERE cargo_id = ?", cargo), 0);
}

TEST(FeedbackAcceptance, RefusedBodies) {
  const std::string route = addRoute({.rate_id = "rate_id"});
  const std::string cargo = addCargo(route);
  const Caller viewer = callerWith("view_routes");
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
    auto reply = call(&API::updateRouteFeedback, "POST", "/api/fendo/routes/feedback/update", *c.who, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(reply.body, c.reply) << c.body;
    }
  }
  // Warehouse cargo tells lines apart by attribute.
  std::string wh = body(route, cargo, line("", "warehouse", 1) + "," + line("", "warehouse", 2));
  wh.insert(1, R"("logyard_id":"warehouse",)");
  EXPECT_EQ(update(wh).body, "duplicate assortments in feedback\n");
}

TEST(FeedbackPriceCorrection, OpenRouteStoresClosedRouteIgnores) {
  const Caller& who = acceptor();
  for (std::int64_t closed : {0, 9}) {
    const std::string route = addRoute({.closed_at = closed});
    auto reply = call(&API::updateRoutePrice, "POST", "/api/fendo/routes/feedback/price/update", who,
                      R"({"id":")" + route + R"(","base_price":11.5,"price":20})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM routes WHERE id = ? AND base_price = 11.5 AND price = 20", route),
              closed == 0 ? 1 : 0);
  }
}

TEST(FeedbackCreationEndpoint, UnnumberedRefusedNumberedOnce) {
  const Caller who = callerWith("create_route_cargo_feedback");
  const std::string route = addRoute();
  const std::string unnumbered = addCargo(route, {.invoice_nr = "not-set"});
  auto create = [&](const std::string& id) {
    return call(&API::createRoutesFeedback, "POST", "/api/fendo/routes/feedback/" + id + "/create", who, "",
                {{"id", id}});
  };
  auto refused = create(unnumbered);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "pavadzīme nav uzģenerēta: not-set\n");
  const std::string cargo = addCargo(route);
  EXPECT_EQ(create(cargo).status, 200);
  EXPECT_EQ(create(cargo).status, 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ? AND status = 2 AND closed_at IS NULL "
                   "AND invoice_snapshot IS NOT NULL",
                   cargo),
            1);
}

TEST(KpdcAnswers, NewEditReviveAndBadPayload) {
  const Caller who = callerWith("view_routes view_route_cargo_feedback");
  auto patch = [&](const std::string& json) {
    return call(&API::patchFeedback, "POST", "/api/fendo/feedback/patch", who, json);
  };
  auto added = patch(R"({"id":"new","route_cargo_id":"c-k","amount":3.5,"papinet_code":"P1"})");
  ASSERT_EQ(added.status, 200) << added.body;
  const std::string id = scalar<std::string>("SELECT id FROM kpdc_feedback WHERE cargo_id = 'c-k'");
  EXPECT_NE(added.body.find(id), std::string::npos);
  exec("UPDATE kpdc_feedback SET deleted_at = 5 WHERE id = ?", id);
  auto edited = patch(R"({"id":")" + id + R"(","route_cargo_id":"c-k","amount":4,"papinet_code":"P2",)"
                      R"("created_at":77,"deleted_at":5})");
  ASSERT_EQ(edited.status, 200);
  EXPECT_NE(edited.body.find(R"("created_at":77)"), std::string::npos);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kpdc_feedback WHERE id = ? AND deleted_at = 0 AND amount = 4 "
                   "AND papinet_code = 'P2'",
                   id),
            1);
  auto bad = patch("[1]");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid request payload\n");
  auto listed = call(&API::getFeedback, "GET", "/api/fendo/feedback/get", who, "");
  EXPECT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find(id), std::string::npos);
}

TEST(FeedbackDocumentIds, TduKvaAndPfWrittenOnce) {
  const std::string route = addRoute();
  const std::string cargo = addCargo(route);
  auto none = routes().GetTduAndKvaByCargoID(cargo);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->first.empty() && none->second.empty());
  EXPECT_EQ(routes().PatchPfInRoutesFeedback(cargo, "PF").error().message, "record with id " + cargo + " not found");

  addFeedback(cargo);
  exec("UPDATE route_cargo_feedback SET tdu_id = 'T1', kva_ids = 'null', pf_id = '' WHERE cargo_id = ?", cargo);
  auto stored = routes().GetTduAndKvaByCargoID(cargo);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first, "T1");
  EXPECT_TRUE(stored->second.empty());
  exec("UPDATE route_cargo_feedback SET kva_ids = '[\"K1\",\"K2\"]' WHERE cargo_id = ?", cargo);
  EXPECT_EQ(routes().GetTduAndKvaByCargoID(cargo)->second, (std::vector<std::string>{"K1", "K2"}));
  exec("UPDATE route_cargo_feedback SET kva_ids = '{' WHERE cargo_id = ?", cargo);
  EXPECT_FALSE(routes().GetTduAndKvaByCargoID(cargo));

  EXPECT_TRUE(routes().PatchPfInRoutesFeedback(cargo, "PF-1"));
  EXPECT_EQ(routes().PatchPfInRoutesFeedback(cargo, "PF-2").error().message,
            "pf_id already set for cargo_id " + cargo + "; not overwriting");
  EXPECT_EQ(scalar<std::string>("SELECT pf_id FROM route_cargo_feedback WHERE cargo_id = ?", cargo), "PF-1");

  ASSERT_TRUE(routes().ClearTduFromRoutesFeedback(cargo));
  ASSERT_TRUE(routes().ClearPfFromRoutesFeedback(cargo));
  ASSERT_TRUE(routes().PatchMeasuringTicketDate(cargo, 4321));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ? AND tdu_id IS NULL "
                   "AND pf_id IS NULL AND measuring_ticket_date = 4321",
                   cargo),
            1);
}

}  // namespace invoice_snapshots_test

namespace invoice_snapshots_test {

TEST(FeedbackRead, PermissionBySourceAndEmptyBodyWithoutFeedback) {
  const std::string cargo = addCargo(addRoute());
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
    auto reply = call(&API::getRoutesFeedbackByID, "GET", "/api/fendo/routes/feedback/" + cargo + "/get" + c.query,
                      callerWith(c.permission), "", {{"id", cargo}});
    EXPECT_EQ(reply.status, c.status) << c.query << " " << c.permission;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, "") << c.query;
    }
  }
}

}  // namespace invoice_snapshots_test
