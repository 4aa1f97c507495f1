// Patching a route: kept, dropped and new cargo and lines in both tables,
// the price from the sent amounts, the refusals that change nothing, and a
// patch that fails or meets a closing inside its transaction.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fixture.hpp"

namespace integration_route_patch {

namespace route_patch_test {

// The cast lets one helper read a column of any type as text. Table and column are pasted into the
// statement; only the id is bound.
std::string at(const std::string& table, const std::string& column, const std::string& id) {
  return scalar<std::string>("SELECT CAST(" + column + " AS CHAR) FROM " + table + " WHERE id = ?", id);
}

TEST(RoutePatchRows, AreBoundToTheirHandlers) {
  const auto& bindings = Env::get().api().bindings();
  for (int number : {161, 171, 173, 305}) {
    // Route numbers count from 1 and the table from 0, so number 161 is the row at index 160.
    const auto& row = vd::api::routeTable()[static_cast<std::size_t>(number - 1)];
    EXPECT_TRUE(bindings.contains(row.handler)) << number << " " << row.handler;
  }
}

TEST(RoutePatch, KeptDroppedAndNewCargoAndLinesInBothTables) {
  reset();
  const std::string rate = addRate(60);
  const std::string route = addRoute(rate);
  // Already numbered, so the "X-2" sent for it below must not replace "W-1".
  const std::string kept = addCargo(route, {.invoice_nr = "W-1", .fotoweb = true});
  // The line with "s2" is never mentioned in the body. Leaving a line out of a kept cargo is how a
  // patch deletes it.
  const std::string kept_line = addLine(kept, "s1", 10), left_out = addLine(kept, "s2", 20);
  // Still "not-set", so this cargo accepts the number sent for it; compared with the kept one, it
  // shows when an invoice number may change.
  const std::string unnumbered = addCargo(route);
  const std::string dropped = addCargo(route);
  const std::string dropped_line = addLine(dropped, "s1", 8);
  const std::string feedback = addFeedback(dropped);
  // A line of another route's cargo, named among the kept cargo's lines.
  const std::string foreign_line = addLine(addCargo(addRoute(rate)), "f", 1);

  const Caller who = callerWith("update_routes");
  // Names the kept and the unnumbered cargo and adds one without an id; the dropped cargo is
  // simply absent. The price of 1 is far from the computed one, so storing the sent price would
  // show at once.
  const std::string body =
      R"({"id":")" + route + R"(","rate_id":")" + rate +
      R"(","notes":"patched","base_price":100,"price_change":5,"sorting_minutes":30,"price":1,"route_cargo":[)"
      R"({"id":")" +
      kept +
      R"(","destination_id":"elsewhere","invoice_nr":"X-2","fotoweb":true,)"
      R"("route_cargo_assortments":[{"id":")" +
      kept_line +
      R"(","specification_id":"s1","amount":12},)"
      R"({"specification_id":"s3","amount":3,"amount_loaded":9,"price":7},)"
      R"({"id":")" +
      foreign_line +
      R"(","specification_id":"hack","amount":99}]},)"
      R"({"id":")" +
      unnumbered +
      R"(","invoice_nr":"W-9"},)"
      R"({"logyard_id":"ly","destination_id":"destination_id","route_cargo_assortments":[)"
      R"({"specification_id":"s4","amount":4,"amount_loaded":4,"amount_accepted":4}]}]})";
  const Reply reply = patch(body, who);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto answer = reply.as<vd::domain::Route>();
  EXPECT_EQ(answer.Price, 1);  // the sent price; the stored one is computed
  EXPECT_EQ(answer.FotowebMinutes, 10);
  // The body sends no user, so the id in the answer comes from the caller.
  EXPECT_EQ(answer.UserID, who.user_id);
  EXPECT_FALSE(answer.Cargo);

  // 100 + 5 + (30 sorting + 10 fotoweb minutes) at 60 an hour.
  EXPECT_EQ(scalar<double>("SELECT price FROM routes WHERE id = ?", route), 145);
  EXPECT_EQ(scalar<double>("SELECT fotoweb_minutes FROM routes WHERE id = ?", route), 10);
  EXPECT_EQ(at("routes", "notes", route), "patched");
  EXPECT_EQ(at("routes", "user_id", route), who.user_id);

  for (const std::string table : {"route_cargo", "shared_route_cargo"}) {
    // "elsewhere" was sent for this cargo, but a stored cargo keeps its destination.
    EXPECT_EQ(at(table, "destination_id", kept), "dest1") << table;
    EXPECT_EQ(at(table, "invoice_nr", kept), "W-1") << table;
    EXPECT_EQ(at(table, "invoice_nr", unnumbered), "W-9") << table;
  }
  for (const std::string table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    EXPECT_EQ(scalar<double>("SELECT amount FROM " + table + " WHERE id = ?", kept_line), 12) << table;
    // The body left out the loaded amount, so the 5 from addLine must survive while the amount
    // goes from 10 to 12.
    EXPECT_EQ(scalar<double>("SELECT amount_loaded FROM " + table + " WHERE id = ?", kept_line), 5) << table;
    EXPECT_GT(deletedAt(table, left_out), 0) << table;
    // The foreign line's id was sent with specification "hack". Naming a line under one's own
    // cargo must not give access to a line that belongs to another cargo.
    EXPECT_EQ(at(table, "specification_id", foreign_line), "f") << table;
    // The new line was sent with 9 loaded, yet it must start at -1: a patch cannot declare a new
    // line loaded or accepted. Its price of 7 is kept as sent.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table +
                         " WHERE cargo_id = ? AND specification_id = 's3' AND amount_loaded = -1 "
                         "AND amount_accepted = -1 AND price = 7 AND deleted_at = 0",
                     kept),
              1)
        << table;
  }

  // The dropped cargo, its twin, its lines in both tables and its feedback share one deletion time.
  const std::int64_t when = deletedAt("route_cargo", dropped);
  EXPECT_GT(when, 0);
  EXPECT_EQ(deletedAt("shared_route_cargo", dropped), when);
  EXPECT_EQ(deletedAt("route_cargo_assortments", dropped_line), when);
  EXPECT_EQ(deletedAt("shared_route_cargo_assortments", dropped_line), when);
  EXPECT_EQ(deletedAt("route_cargo_feedback", feedback), when);

  // The new cargo: unnumbered, with its twin, its line still to be loaded and accepted.
  const std::string added = scalar<std::string>(
      "SELECT id FROM route_cargo WHERE route_id = ? AND deleted_at = 0 AND id NOT IN (?, ?)", route, kept, unnumbered);
  EXPECT_EQ(at("route_cargo", "invoice_nr", added), "not-set");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_route_cargo WHERE id = ? AND invoice_nr = 'not-set' "
                   "AND federation_id = ? AND federation_name = ?",
                   added, std::string(kIdentity), std::string(kCompanyName)),
            1);
  // This line was sent as 4 loaded and 4 accepted, and both amounts must be reset to -1 in either
  // table.
  for (const std::string table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM " + table + " WHERE cargo_id = ? AND amount_loaded = -1 AND amount_accepted = -1",
               added),
        1)
        << table;
  }
}

TEST(RoutePatch, FotowebMinutesCountTheSentFlags) {
  reset();
  const std::string rate = addRate();
  struct Case {
    const char* name;
    bool first, second, added;
    double minutes;
  };
  // Each flag in the request counts 10 minutes: one flag gives 10, none gives 0, and two kept
  // cargo plus a new one give 30.
  const Case cases[] = {
      {"two flagged cargo patched to one", true, false, false, 10},
      {"none flagged", false, false, false, 0},
      {"both and a new flagged cargo", true, true, true, 30},
  };
  for (const Case& c : cases) {
    const std::string route = addRoute(rate);
    // Both cargo are stored with the flag set, so a count made from the stored rows would give 20
    // in the first two cases instead of 10 and 0.
    const std::string a = addCargo(route, {.fotoweb = true}), b = addCargo(route, {.fotoweb = true});
    std::string cargo = R"({"id":")" + a + R"(","fotoweb":)" + (c.first ? "true" : "false") + R"(},{"id":")" + b +
                        R"(","fotoweb":)" + (c.second ? "true" : "false") + "}";
    // An entry without an id stands for a new cargo, whose flag counts in the same patch that
    // creates it.
    if (c.added) cargo += R"(,{"fotoweb":true})";
    const Reply reply =
        patch(R"({"id":")" + route + R"(","rate_id":")" + rate + R"(","route_cargo":[)" + cargo + "]}", admin());
    ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body;
    EXPECT_EQ(scalar<double>("SELECT fotoweb_minutes FROM routes WHERE id = ?", route), c.minutes) << c.name;
    // Looks at the second cargo's twin, so the sent flag has to reach the mirror table as well as
    // the minutes.
    EXPECT_EQ(scalar("SELECT fotoweb FROM shared_route_cargo WHERE id = ?", b), c.second ? 1 : 0) << c.name;
  }
}

TEST(RoutePatch, RefusalsChangeNothing) {
  reset();
  const std::string rate = addRate();
  const std::string route = addRoute(rate), closed = addRoute(rate, 99);
  const std::string cargo = addCargo(route), closed_cargo = addCargo(closed);
  const std::string line = addLine(cargo, "s1", 1);
  const std::string with_tdu = addCargo(route), with_pf = addCargo(route);
  addLine(with_tdu, "s1", 1);
  addLine(with_pf, "s1", 1);
  // One cargo has only a TDU id and the other only a PF id, so each kind of document is shown to
  // block a drop by itself.
  addFeedback(with_tdu, "TDU-1");
  addFeedback(with_pf, "", "PF-1");
  const std::string other = addCargo(addRoute(rate));

  // Every body built here carries the notes "patched", so a refusal that had already written the
  // route would show in its notes.
  auto body = [&](const std::string& id, const std::string& cargo_list) {
    return R"({"id":")" + id + R"(","rate_id":")" + rate + R"(","notes":"patched","route_cargo":[)" + cargo_list + "]}";
  };
  // Lists every cargo of the route. Without it, cases aimed at another fault would also drop the
  // documented cargo and might be refused for that reason instead.
  const std::string keep_all = R"({"id":")" + cargo + R"("},{"id":")" + with_tdu + R"("},{"id":")" + with_pf + R"("})";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  };
  // The two document cases each leave out one documented cargo and keep the other, so only the
  // missing one can cause the refusal. The duplicate case repeats specification "s" within one new
  // cargo.
  const Case cases[] = {
      {"closed route", body(closed, ""), 403, "Route is closed"},
      {"no such route", body("nope", keep_all), 400, "Bad request"},
      {"two lines of one specification",
       body(route, keep_all + R"(,{"route_cargo_assortments":[{"specification_id":"s","amount":1},)"
                              R"({"specification_id":"s","amount":2}]})"),
       400, "duplicate assortments in route cargo"},
      {"another route's cargo", body(route, keep_all + R"(,{"id":")" + other + R"(","invoice_nr":"X","fotoweb":true})"),
       400, "Bad request"},
      // Dropping a cargo whose documents are at the KPDC service needs them withdrawn first.
      {"dropped cargo with a TDU id", body(route, R"({"id":")" + cargo + R"("},{"id":")" + with_pf + R"("})"), 400,
       "Bad request"},
      {"dropped cargo with a PF id", body(route, R"({"id":")" + cargo + R"("},{"id":")" + with_tdu + R"("})"), 400,
       "Bad request"},
      {"not a route", R"({"route_cargo":7})", 400, "Bad request"},
  };
  for (const Case& c : cases) {
    const Reply reply = patch(c.body, admin());
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.answer + "\n") << c.name;
  }
  // A body that drops nothing and names only the route's own cargo, so the caller's permission is
  // all there is to refuse.
  EXPECT_EQ(patch(body(route, keep_all), callerWith("view_routes")).status, 403);

  EXPECT_EQ(at("routes", "notes", route), "stored");
  EXPECT_EQ(at("routes", "notes", closed), "stored");
  for (const std::string& id : {cargo, closed_cargo, with_tdu, with_pf, other}) {
    EXPECT_EQ(deletedAt("route_cargo", id), 0);
    EXPECT_EQ(deletedAt("shared_route_cargo", id), 0);
  }
  // The foreign cargo was sent with the number "X" and the flag set; both must still have their
  // seeded values.
  EXPECT_EQ(at("route_cargo", "invoice_nr", other), "not-set");
  EXPECT_EQ(scalar("SELECT fotoweb FROM route_cargo WHERE id = ?", other), 0);
  EXPECT_EQ(deletedAt("route_cargo_assortments", line), 0);
  // The two rows are the feedback of the documented cargo, so neither lost its feedback to an
  // attempted drop.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE deleted_at = 0"), 2);
}

TEST(RoutePatch, AFailedPatchLeavesTheDroppedCargoLive) {
  reset();
  const std::string rate = addRate();
  const std::string route = addRoute(rate);
  const std::string kept = addCargo(route), dropped = addCargo(route);
  const std::string kept_line = addLine(kept, "s1", 1), dropped_line = addLine(dropped, "s1", 2);
  const std::string feedback = addFeedback(dropped);
  // The database refuses the new line: its specification id is longer than the column.
  const std::string body = R"({"id":")" + route + R"(","rate_id":")" + rate + R"(","notes":"patched",)" +
                           R"("route_cargo":[{"id":")" + kept + R"(","route_cargo_assortments":[{"id":")" + kept_line +
                           R"(","specification_id":"s9","amount":5},)" + R"({"specification_id":")" +
                           std::string(40, 'x') + R"(","amount":1}]}]})";
  const Reply reply = patch(body, admin());
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "Bad request\n");
  EXPECT_EQ(at("routes", "notes", route), "stored");
  for (const std::string table : {"route_cargo", "shared_route_cargo"}) EXPECT_EQ(deletedAt(table, dropped), 0);
  for (const std::string table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
    EXPECT_EQ(deletedAt(table, dropped_line), 0) << table;
    // Still "s1": the change to the kept line must not outlive the failed insert, in its own table
    // or in the mirror.
    EXPECT_EQ(at(table, "specification_id", kept_line), "s1") << table;
    // The kept line is the only live one, so no part of the refused line was stored either.
    EXPECT_EQ(liveRows(table, "cargo_id", kept), 1) << table;
  }
  EXPECT_EQ(deletedAt("route_cargo_feedback", feedback), 0);
}

TEST(RoutePatch, WaitsForTheRouteAndRefusesItOnceClosed) {
  reset();
  const std::string rate = addRate();
  const std::string route = addRoute(rate);
  const std::string cargo = addCargo(route);
  // Another request holds the route's row and closes the route meanwhile.
  auto closer = db().begin();
  // Takes the lock on the row before the patch starts. The closing in the next statement stays
  // uncommitted until the thread commits it.
  ASSERT_TRUE(closer.exec("SELECT id FROM routes WHERE id = ? FOR UPDATE", route));
  ASSERT_TRUE(closer.exec("UPDATE routes SET closed_at = 7 WHERE id = ?", route));
  // Commits after 100 milliseconds, while the main thread is expected to be waiting inside Patch.
  // The transaction is captured by reference, so the thread must have ended before closer goes out
  // of scope.
  std::thread release([&closer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)closer.commit();
  });
  // Without any cargo in it, this patch would delete the route's only cargo if it went through,
  // which is what the check of the cargo at the end looks for.
  vd::domain::Route sent;  // drops every cargo
  sent.ID = route;
  sent.RateID = rate;
  // Calls the store directly, so the test sees the kind of error and not just an HTTP answer.
  auto patched = Env::get().store().Routes->Patch(sent, {kIdentity, kCompanyName}, {});
  // Joined before the first assertion that could end the test early: destroying a thread that is
  // still joinable terminates the program.
  release.join();
  ASSERT_FALSE(patched);
  // The route was open when the patch was sent. This error can only arise if Patch reads closed_at
  // after the other transaction has committed the 7.
  EXPECT_TRUE(vd::store::isRouteClosedError(patched.error())) << patched.error().message;
  EXPECT_EQ(deletedAt("route_cargo", cargo), 0);
  EXPECT_EQ(at("routes", "rate_id", route), rate);
}

}  // namespace route_patch_test

}  // namespace integration_route_patch
