// Deleting a route, adding a cargo to a route and stamping a cargo's date.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "fixture.hpp"

namespace integration_route_patch {

namespace route_patch_test {

// Gives the id both in the path and as the named parameter, and returns the reply unchecked so
// that refusals can use it as well.
Reply deleteRoute(const std::string& id, const Caller& who) {
  return call(&RoutePatch::deleteRoute, "POST", "/api/fendo/routes/" + id + "/delete", who, "", {{"id", id}});
}

TEST(RouteDelete, MarksTheRouteCargoLinesAndFeedbackButNotTheFeedbackMirror) {
  reset();
  const std::string rate = addRate();
  const std::string route = addRoute(rate);
  // The second cargo and its twin start with deleted_at 5, far below any current time, so a mark
  // that was merely left alone can be told from one written anew.
  const std::string cargo = addCargo(route), earlier = addCargo(route, {.deleted_at = 5});
  const std::string line = addLine(cargo, "s1", 1), earlier_line = addLine(earlier, "s1", 1);
  // addLine has no parameter for a deletion time. Only the line's own row gets 5 here; its mirror
  // copy stays live, so the two tables start from different states.
  exec("UPDATE route_cargo_assortments SET deleted_at = 5 WHERE id = ?", earlier_line);
  const std::string feedback = addFeedback(cargo);
  seed("shared_route_cargo_feedback",
       {{"id", "mirrored"}, {"cargo_id", cargo}, {"federation_id", std::string(kIdentity)}});
  const std::string other = addCargo(addRoute(rate));

  // Taken before the call, so a time of at least this value can only have been written by the
  // deletion.
  const std::int64_t before = now();
  const Reply reply = deleteRoute(route, callerWith("delete_routes"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "");
  EXPECT_GE(deletedAt("routes", route), before);
  for (const std::string table : {"route_cargo", "shared_route_cargo"}) {
    EXPECT_GE(deletedAt(table, cargo), before) << table;
    EXPECT_GE(deletedAt(table, earlier), before) << table;  // deleted earlier: the new time as well
    EXPECT_EQ(deletedAt(table, other), 0) << table;
  }
  for (const std::string table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    EXPECT_GE(deletedAt(table, line), before) << table;
    EXPECT_GE(deletedAt(table, earlier_line), before) << table;
  }
  EXPECT_GE(deletedAt("route_cargo_feedback", feedback), before);
  // The mirror row names the deleted cargo and this server's own identity, and still it must stay
  // live.
  EXPECT_EQ(deletedAt("shared_route_cargo_feedback", "mirrored"), 0);
}

// Every row's deleted_at in the tables a deletion writes, keyed by the table
// and the row ("id", or "id@federation" in the mirror tables).
std::map<std::string, std::int64_t> deletionMarks() {
  std::map<std::string, std::int64_t> marks;
  for (const std::string table :
       {"routes", "route_cargo", "route_cargo_assortments", "route_cargo_feedback", "shared_route_cargo",
        "shared_route_cargo_assortments", "shared_route_cargo_feedback"}) {
    // The same id may stand in a mirror table once for each federation, as the peer twin below
    // does, so the id alone would let one row hide another in the map.
    const std::string key = table.starts_with("shared_") ? "CONCAT(id, '@', federation_id)" : "id";
    auto rows = db().query<std::tuple<std::string, std::int64_t>>("SELECT " + key + ", deleted_at FROM " + table);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
    // cannot be used in a function that returns one.
    EXPECT_TRUE(rows) << table;
    if (!rows) continue;
    // The table name comes first and holds no space, so the part of a key before its first space
    // is the table; the grouping by table below relies on that.
    for (const auto& [id, deleted_at] : *rows) marks[table + " " + id] = deleted_at;
  }
  return marks;
}

TEST(RouteDelete, MarksExactlyTheRoutesRowsInEveryTableItWrites) {
  reset();
  const std::string rate = addRate();
  const std::string route = addRoute(rate), other = addRoute(rate), empty = addRoute(rate);
  const std::string home = std::string("@") + kIdentity, peer = "@peer";
  // The expected result, collected while the rows are seeded: a key put in here must receive a new
  // time, and a row not named here must keep its old one.
  std::set<std::string> marked = {"routes " + route};
  // addLine writes both tables in either case; twin only says whether the mirror copy is expected
  // to be marked.
  const auto line = [&](const std::string& cargo, bool twin = true) {
    const std::string id = addLine(cargo, "s1", 1);
    marked.insert("route_cargo_assortments " + id);
    if (twin) marked.insert("shared_route_cargo_assortments " + id + home);
  };
  // The route: a live cargo with two lines, its feedback and one set aside,
  // a twin under a second federation id and the feedback's mirror (not marked).
  const std::string cargo = addCargo(route);
  line(cargo);
  line(cargo);
  marked.insert("route_cargo_feedback " + addFeedback(cargo));
  const std::string aside = vd::utils::NewID();
  // Feedback with an old deletion time is expected to get the new one, just as earlier cargo and
  // lines do.
  seed("route_cargo_feedback", {{"id", aside}, {"cargo_id", cargo}, {"deleted_at", 1}});
  marked.insert("route_cargo_feedback " + aside);
  // Seeded after addCargo, whose UPDATE sets the federation of every mirror row with that id and
  // would have turned this one into a second row of the home federation.
  seed("shared_route_cargo", {{"id", cargo}, {"route_id", route}, {"federation_id", "peer"}});
  // Deliberately not put into marked, so the comparison below requires it to be unchanged.
  seed("shared_route_cargo_feedback", {{"id", "mirrored"}, {"cargo_id", cargo}, {"federation_id", "peer"}});
  // A cargo deleted before, with its line: the new time as well.
  const std::string earlier = addCargo(route, {.deleted_at = 5});
  line(earlier);
  // Again only the own table; the mirror copy of this line is still live before the deletion.
  exec("UPDATE route_cargo_assortments SET deleted_at = 5 WHERE cargo_id = ?", earlier);
  // A cargo without a mirror row: its line's mirror copy is matched through
  // the mirror's own cargo rows, so it stays; and a mirror cargo without an
  // own row, whose mirror line is marked.
  const std::string untwinned = vd::utils::NewID();
  // Seeded directly because addCargo would also write the twin that this case has to do without.
  seed("route_cargo", {{"id", untwinned}, {"route_id", route}});
  // With twin false the mirror copy of the line stays out of marked, so it has to come through
  // unmarked.
  line(untwinned, false);
  const std::string mirror_only = vd::utils::NewID(), mirror_line = vd::utils::NewID();
  seed("shared_route_cargo", {{"id", mirror_only}, {"route_id", route}, {"federation_id", "peer"}});
  // Neither this line nor its cargo has an own row, so only a match within the mirror tables can
  // reach it.
  seed("shared_route_cargo_assortments", {{"id", mirror_line}, {"cargo_id", mirror_only}, {"federation_id", "peer"}});
  for (const std::string& id : {cargo, earlier, untwinned}) marked.insert("route_cargo " + id);
  // The live cargo appears under both federations, the earlier one at home only, and the
  // mirror-only one under the peer only.
  for (const std::string& key : {cargo + home, cargo + peer, earlier + home, mirror_only + peer}) {
    marked.insert("shared_route_cargo " + key);
  }
  marked.insert("shared_route_cargo_assortments " + mirror_line + peer);
  // Another route's rows, live and deleted before, stay as they are.
  const std::string kept = addCargo(other), kept_earlier = addCargo(other, {.deleted_at = 7});
  addLine(kept, "s1", 1);
  addFeedback(kept);
  addLine(kept_earlier, "s1", 1);
  exec("UPDATE route_cargo_assortments SET deleted_at = 7 WHERE cargo_id = ?", kept_earlier);

  // The snapshot has to come after the last seeding, since any row added later would break the
  // size comparison.
  const std::map<std::string, std::int64_t> before = deletionMarks();
  const std::int64_t start = now();
  const Reply reply = deleteRoute(route, callerWith("delete_routes"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::map<std::string, std::int64_t> after = deletionMarks();
  // Equal sizes, with each earlier key found again, mean that rows are only marked: none is
  // removed and none is added.
  ASSERT_EQ(after.size(), before.size());
  std::map<std::string, std::set<std::int64_t>> times;  // of the marked rows, by table
  for (const auto& [key, was] : before) {
    ASSERT_TRUE(after.contains(key)) << key;
    if (marked.contains(key)) {
      EXPECT_GE(after.at(key), start) << key;
      // Cuts "route_cargo <id>" at the space to get "route_cargo" and gathers the distinct times
      // written to that table.
      times[key.substr(0, key.find(' '))].insert(after.at(key));
    } else {
      EXPECT_EQ(after.at(key), was) << key;
    }
  }
  // A key in marked that matched no seeded row would never be looked at by the loop above, so a
  // mistake in the expectations would pass unnoticed without this check.
  for (const std::string& key : marked) EXPECT_TRUE(before.contains(key)) << key;
  // One distinct time means that the rows of a table were stamped alike. The times of different
  // tables are not compared here.
  for (const auto& [table, marks] : times) EXPECT_EQ(marks.size(), 1u) << table << ": one time per table";

  // A route without cargo: its row only.
  ASSERT_EQ(deleteRoute(empty, callerWith("delete_routes")).status, 200);
  std::map<std::string, std::int64_t> expected = after;
  // The exact time cannot be known in advance, so it is copied from the result and bounded by the
  // next line. Comparing the whole map then shows that no other row moved, the first route's marks
  // included.
  expected["routes " + empty] = deletionMarks().at("routes " + empty);
  EXPECT_GE(expected["routes " + empty], start);
  EXPECT_EQ(deletionMarks(), expected);
}

TEST(RouteDelete, RefusalsDeleteNothing) {
  reset();
  const std::string rate = addRate();
  // Any closed_at other than zero makes a route closed; 99 is just such a value.
  const std::string closed = addRoute(rate, 99), documented = addRoute(rate);
  addCargo(closed);
  const std::string cargo = addCargo(documented);
  addLine(cargo, "s1", 1);
  // The document id makes this cargo one whose documents would have to be withdrawn first, and
  // here that fails, so the route may not be deleted.
  addFeedback(cargo, "TDU-1");
  const Caller who = callerWith("delete_routes");
  struct Case {
    const char* name;
    std::string id;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"no such route", "nope", 400, "Bad request"},
      {"closed route", closed, 403, "Route is closed"},
      {"a cargo's documents cannot be withdrawn", documented, 400, "Bad request"},
  };
  for (const Case& c : cases) {
    const Reply reply = deleteRoute(c.id, who);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // The error answers end with a newline, which the table of cases leaves out.
    EXPECT_EQ(reply.body, c.answer + "\n") << c.name;
  }
  // With the right permission this same route answers 400, so a 403 shows that the missing
  // permission is what decides.
  EXPECT_EQ(deleteRoute(documented, callerWith("update_routes")).status, 403);
  // Counts over whole tables are enough, because reset emptied them and no row in this test was
  // seeded as deleted.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM routes WHERE deleted_at > 0"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo WHERE deleted_at > 0"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE deleted_at > 0"), 0);
}

// The path and its parameter name a route "x" that does not exist. The cargo must go to the
// route_id in the body, which makes the body the only place that decides.
Reply addCargoTo(const std::string& body, const Caller& who) {
  return call(&RoutePatch::createRouteCargo, "POST", "/api/fendo/routes/x/cargo/create", who, body, {{"id", "x"}});
}

TEST(RouteCargoCreate, StoresTheCargoUnnumberedWithItsTwin) {
  reset();
  const std::string route = addRoute(addRate());
  const Reply reply = addCargoTo(R"({"route_id":")" + route +
                                     R"(","logyard_id":"ly","warehouse_id":"wh","destination_id":"d","invoice_nr":"",)"
                                     R"("date":3,"fotoweb":true})",
                                 callerWith("create_routes"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto answer = reply.as<vd::domain::RouteCargo>();
  // The body carries no id, so the one in the answer was assigned by the server; the two queries
  // below use it to find the rows.
  ASSERT_FALSE(answer.ID.empty());
  // An empty invoice number is replaced by the placeholder "not-set", in the answer and in both
  // tables.
  EXPECT_EQ(answer.InvoiceNR, "not-set");
  EXPECT_EQ(answer.RouteID, route);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo WHERE id = ? AND route_id = ? AND invoice_nr = 'not-set' "
                   "AND warehouse_id = 'wh' AND fotoweb = 1 AND date = 3",
                   answer.ID, route),
            1);
  // The twin has the cargo's id and also names its owner, by the identity and the company name
  // that reset stored.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo WHERE id = ? AND route_id = ? AND invoice_nr = 'not-set' "
                   "AND federation_id = ? AND federation_name = ?",
                   answer.ID, route, std::string(kIdentity), std::string(kCompanyName)),
            1);
}

TEST(RouteCargoCreate, RefusesMissingDeletedAndClosedRoutes) {
  reset();
  const std::string rate = addRate();
  const std::string deleted = addRoute(rate), closed = addRoute(rate, 99);
  // addRoute can only set a closing time, so the deletion is written afterwards. A deleted route
  // is answered like one that was never there.
  exec("UPDATE routes SET deleted_at = 5 WHERE id = ?", deleted);
  const Caller who = callerWith("create_routes");
  struct Case {
    const char* name;
    std::string route;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"no such route", "nope", 400, "Bad request"},
      {"deleted route", deleted, 400, "Bad request"},
      {"closed route", closed, 403, "Route is closed"},
  };
  for (const Case& c : cases) {
    const Reply reply = addCargoTo(R"({"route_id":")" + c.route + R"("})", who);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.answer + "\n") << c.name;
  }
  EXPECT_EQ(addCargoTo(R"({"route_id":")" + closed + R"("})", callerWith("update_routes")).status, 403);
  // This test seeds no cargo at all, so any row found in either table was written by a request
  // that should have been refused.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo"), 0);
}

Reply setDate(const std::string& body, const Caller& who) {
  return call(&RoutePatch::setRouteCargoDate, "POST", "/api/fendo/route-cargo/set-date", who, body);
}

TEST(RouteCargoDate, StampsBothTablesOnce) {
  reset();
  const std::string rate = addRate();
  const std::string route = addRoute(rate);
  const std::string fresh = addCargo(route), dated = addCargo(route);
  exec("UPDATE route_cargo SET date = 77 WHERE id = ?", dated);
  // Both tables hold the date before the request, so an overwrite in either of them would show.
  exec("UPDATE shared_route_cargo SET date = 77 WHERE id = ?", dated);
  const Caller who = callerWith("update_routes");

  const std::int64_t before = now();
  // The key is all lower case here and "CargoID" in the requests below; both spellings have to
  // reach the same field.
  const Reply reply = setDate(R"({"cargoid":")" + fresh + R"("})", who);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "");
  const std::int64_t stamped = scalar("SELECT date FROM route_cargo WHERE id = ?", fresh);
  EXPECT_GE(stamped, before);
  // Equal, not merely recent: the two tables must get one and the same time rather than each
  // reading the clock.
  EXPECT_EQ(scalar("SELECT date FROM shared_route_cargo WHERE id = ?", fresh), stamped);

  // Stamping a dated cargo succeeds but changes nothing, so a repeated request is harmless and the
  // first date, 77, stands.
  ASSERT_EQ(setDate(R"({"CargoID":")" + dated + R"("})", who).status, 200);
  EXPECT_EQ(scalar("SELECT date FROM route_cargo WHERE id = ?", dated), 77);
  EXPECT_EQ(scalar("SELECT date FROM shared_route_cargo WHERE id = ?", dated), 77);

  // The cargo itself is fresh; what refuses it is its route, which the request does not name, so
  // the handler has to find the route through the cargo.
  const std::string closed_cargo = addCargo(addRoute(rate, 99));
  Reply refused = setDate(R"({"CargoID":")" + closed_cargo + R"("})", who);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Route is closed\n");
  EXPECT_EQ(scalar("SELECT date FROM route_cargo WHERE id = ?", closed_cargo), 0);
  refused = setDate(R"({"CargoID":"nope"})", who);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Bad request\n");
}

}  // namespace route_patch_test

}  // namespace integration_route_patch
