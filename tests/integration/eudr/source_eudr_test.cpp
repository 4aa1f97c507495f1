// A source's EUDR codes with their licence and permit links, the numbers
// printed on waybills, and the source's EUDR balance at a logyard.

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"

namespace integration_eudr {

namespace eudr_test {
namespace {

// The source comes from the path parameter. A source_id in the body does not override it, as the
// first test checks.
Reply createCode(const std::string& source, const std::string& body, const Caller& who = boss()) {
  return call(&vd::api::Eudr::createSourceEudrCodes, "POST", "/api/fendo/sources/" + source + "/eudr/create", who, body,
              {{"id", source}});
}
// The path names the code as "x" throughout; the code to change is found by the id in the body.
Reply updateCode(const std::string& source, const std::string& body) {
  return call(&vd::api::Eudr::updateSourceEudrCodes, "POST", "/api/fendo/sources/" + source + "/eudr/x/update", boss(),
              body, {{"id", source}, {"pid", "x"}});
}
Reply listCodes(const std::string& source) {
  return call(&vd::api::Eudr::getSourceEudrCodes, "GET", "/api/fendo/sources/" + source + "/eudr", boss(), "",
              {{"id", source}});
}
// Without a client type no query is sent and the own tables are read; "federation" switches to the
// mirror tables. The view_routes permission is enough for this read.
Reply balance(const std::string& source, const std::string& logyard, const std::string& client_type = "") {
  const std::string query = client_type.empty() ? "" : "?client_type=" + client_type;
  return call(&vd::api::Eudr::getSourceEudrBalance, "GET",
              "/api/fendo/sources/" + source + "/logyards/" + logyard + "/eudr/balance" + query,
              callerWith("view_routes"), "", {{"id", source}, {"logyard_id", logyard}});
}
// Ended links stay in the table with deleted_at set, so they must be left out when counting what
// still applies.
std::int64_t liveLinks(const std::string& code) {
  return scalar("SELECT COUNT(*) FROM eudr_code_relation WHERE eudr_code_id = ? AND deleted_at = 0", code);
}

TEST(SourceEudr, LinksAreWrittenOnceAndEndedByAnUpdateWithoutLists) {
  const std::string source = fresh();
  // The body holds a repeated licence, an empty one and a foreign source. The reply must show L1
  // once, no empty entry, and the source from the path.
  Reply created = createCode(source, R"({"eudr_nr":"E1","eudr_amount":12.5,"license_id":["L1","L1",""],)"
                                     R"("permit_id":["P1"],"source_id":"other"})");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_NE(created.body.find(R"("license_id":["L1"],"permit_id":["P1"],"source_id":")" + source + "\""),
            std::string::npos)
      << created.body;
  const Eudr code = created.as<Eudr>();
  // Two rows, one for L1 and one for P1: a licence and a permit are not joined in one link, and
  // the column that is not used is NULL.
  EXPECT_EQ(liveLinks(code.ID), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM eudr_code_relation WHERE eudr_code_id = ? AND license_id = 'L1' "
                   "AND permit_id IS NULL",
                   code.ID),
            1);

  // Repeating the lists writes nothing new.
  const std::string same = R"({"id":")" + code.ID +
                           R"(","eudr_nr":"E1","eudr_amount":12.5,"license_id":["L1"],)"
                           R"("permit_id":["P1"]})";
  ASSERT_EQ(updateCode(source, same).status, 200);
  // This counts ended links too. Ending the old links and writing them again would leave two live
  // ones as well, but four rows in total.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM eudr_code_relation WHERE eudr_code_id = ?", code.ID), 2);

  // Leaving the lists out does not mean "keep them": it ends both links. The reply repeats the
  // missing lists as null, whereas the later listing gives empty lists.
  Reply bare = updateCode(source, R"({"id":")" + code.ID + R"(","eudr_nr":"E2","eudr_amount":3})");
  ASSERT_EQ(bare.status, 200) << bare.body;
  EXPECT_NE(bare.body.find(R"("license_id":null,"permit_id":null)"), std::string::npos) << bare.body;
  EXPECT_EQ(liveLinks(code.ID), 0);

  Reply listed = listCodes(source);
  ASSERT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find(R"("license_id":[],"permit_id":[])"), std::string::npos) << listed.body;
  EXPECT_NE(listed.body.find(R"("eudr_nr":"E2","eudr_amount":3)"), std::string::npos) << listed.body;

  // Deleting a code ends its links.
  ASSERT_EQ(updateCode(source, same).status, 200);
  // Links can be set again after they were ended; the delete below needs live ones to show its
  // effect.
  ASSERT_EQ(liveLinks(code.ID), 2);
  // The source in the path is "x", not the code's real one, so the code is found by pid alone.
  Reply removed = call(&vd::api::Eudr::deleteSourceEudrCodes, "POST",
                       "/api/fendo/sources/x/eudr/" + code.ID + "/delete", boss(), "", {{"id", "x"}, {"pid", code.ID}});
  ASSERT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, "");
  EXPECT_EQ(liveLinks(code.ID), 0);
  EXPECT_EQ(listCodes(source).body, "[]\n");
}

TEST(SourceEudr, ConcurrentLinkUpdatesLeaveEachLinkOnce) {
  // Several rounds, since the writers may happen not to overlap in a single one.
  for (int round = 0; round < 5; ++round) {
    const std::string code = createCode(fresh(), R"({"eudr_nr":"E1"})").as<Eudr>().ID;
    constexpr int kWriters = 8;
    std::latch start(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
      threads.emplace_back([&] {
        // Each thread waits here until all eight have arrived, so that their updates start as
        // close together as possible.
        start.arrive_and_wait();
        // Calls the store directly with the same lists in every thread, so each writer wants the
        // same three links.
        auto r = Env::get().store().Sources->UpdateEudrCodeRelations(code, {"L1", "L2"}, {"P1"});
        EXPECT_TRUE(r) << r.error().message;
      });
    }
    // All writers must have finished before the count, and before the code they hold by reference
    // goes away.
    for (auto& t : threads) t.join();
    // Three links: L1, L2 and P1. If every writer added its own, there could be up to 24.
    EXPECT_EQ(liveLinks(code), 3) << "round " << round;
  }
}

TEST(SourceEudr, BodyIsDecodedBeforeThePermissionIsChecked) {
  const Caller nobody = callerWith("view_routes");
  // This caller may not create codes in either case, so the 400 here shows that the broken body is
  // noticed first.
  EXPECT_EQ(createCode(fresh(), "{nav json", nobody).status, 400);
  EXPECT_EQ(createCode(fresh(), R"({"eudr_nr":"E1"})", nobody).status, 403);
}

TEST(SourceEudr, NumbersListOnceWithoutCaseAndBlanks) {
  const std::string source = fresh();
  std::int64_t entered = 0;
  // " A1 " and "a1" are one number once blanks and letter case are ignored, and the empty one is
  // dropped: four rows, two numbers.
  for (const char* nr : {" A1 ", "a1", "A2", ""}) {
    // Written with SQL so that the spellings reach the table unchanged; the rising created_at
    // makes " A1 " the first of its pair.
    seed("source_eudr_codes",
         {{"id", fresh()}, {"source_id", source}, {"eudr_nr", nr}, {"eudr_amount", 1}, {"created_at", ++entered}});
  }
  auto codes = listCodes(source).as<std::vector<Eudr>>();
  ASSERT_EQ(codes.size(), 2u);
  // The list keeps the first spelling as stored, blanks included, while the numbers for printing
  // below are trimmed.
  EXPECT_EQ(codes[0].EudrNumber, " A1 ");
  EXPECT_EQ(codes[1].EudrNumber, "A2");

  auto printed = Env::get().store().Sources->GetSourceInvoiceEudr(source, false);
  ASSERT_TRUE(printed) << printed.error().message;
  EXPECT_EQ(*printed, (std::vector<std::string>{"A1", "A2"}));
}

TEST(SourceEudr, BalanceCountsLiveCargoWhoseFeedbackNamesNumbers) {
  // The expected balance is the declared amount less the 10 of the one line, if the feedback names
  // a number. It may go below zero: 0 - 10 = -10. The number need not be one of the source's own,
  // since "other" still gives 25 - 10 = 15.
  struct Case {
    const char* name;
    std::string feedback;
    double declared;  // 0: no code
    double expected;
  } cases[] = {
      {"no codes, a number named", R"(["N1"])", 0, -10},
      {"blanks around an empty list", " [] ", 0, 0},
      {"empty text", "", 0, 0},
      {"a code of 25", R"(["other"])", 25, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = fresh(), logyard = fresh(), cargo = fresh();
    if (c.declared != 0) {
      // std::to_string writes 25 as "25.000000", which is still a valid JSON number.
      ASSERT_EQ(createCode(source, R"({"eudr_nr":"N1","eudr_amount":)" + std::to_string(c.declared) + "}").status, 200);
    }
    addCargo(Tables::Own, cargo, logyard);
    // Loaded and accepted are both -1, so the planned 10 is what counts.
    addLine(Tables::Own, cargo, 10, -1, -1);
    addFeedback(Tables::Own, cargo, c.feedback);
    Reply r = balance(source, logyard);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.as<double>(), c.expected) << r.body;
  }
}

TEST(SourceEudr, BalanceSkipsDroppedRowsAndCountsEachLineOnce) {
  const std::string source = fresh(), logyard = fresh();
  ASSERT_EQ(createCode(source, R"({"eudr_nr":"N1","eudr_amount":100})").status, 200);

  // Counted: planned 5 (not loaded), loaded 7 (not accepted), accepted 6.5,
  // once although the cargo has two live feedback rows.
  const std::string counted = fresh();
  addCargo(Tables::Own, counted, logyard);
  addLine(Tables::Own, counted, 5, -1, -1);
  addLine(Tables::Own, counted, 9, 7, -1);
  // The latest known amount wins: 6.5 accepted, not 7 loaded or 9 planned.
  addLine(Tables::Own, counted, 9, 7, 6.5);
  addLine(Tables::Own, counted, 50, 50, 50, 1);  // deleted line
  addFeedback(Tables::Own, counted, R"(["N1"])");
  // Joining lines to feedback rows without care would count this cargo twice and take off 37
  // instead of 18.5.
  addFeedback(Tables::Own, counted, R"(["N1"])");

  const std::string dropped = fresh();  // deleted cargo
  addCargo(Tables::Own, dropped, logyard, "", "", 1);
  addLine(Tables::Own, dropped, 40, -1, -1);
  addFeedback(Tables::Own, dropped, R"(["N1"])");

  const std::string redone = fresh();  // its only feedback was set aside
  addCargo(Tables::Own, redone, logyard);
  addLine(Tables::Own, redone, 30, -1, -1);
  addFeedback(Tables::Own, redone, R"(["N1"])", 1);

  Reply own = balance(source, logyard);
  ASSERT_EQ(own.status, 200) << own.body;
  // The result is 81.5. The rows that must not count have amounts of their own, so a wrong balance
  // tells which one slipped in: 31.5 for the deleted line, 41.5 for the deleted cargo, 51.5 for
  // the one whose feedback was set aside.
  EXPECT_EQ(own.as<double>(), 100 - 5 - 7 - 6.5);

  // The partners' side reads the mirror tables only.
  seed("shared_source_eudr_codes",
       {{"id", fresh()}, {"source_id", source}, {"eudr_nr", "M1"}, {"eudr_amount", 20}, {"federation_id", "partner"}});
  const std::string mirrored = fresh();
  addCargo(Tables::Mirror, mirrored, logyard);
  addLine(Tables::Mirror, mirrored, 4, -1, -1);
  addFeedback(Tables::Mirror, mirrored, R"(["M1"])");
  Reply partners = balance(source, logyard, "federation");
  ASSERT_EQ(partners.status, 200) << partners.body;
  // 20 declared less 4 planned. The source and logyard are the same as above, so own codes or
  // lines leaking in would change the result.
  EXPECT_EQ(partners.as<double>(), 16);
}

}  // namespace
}  // namespace eudr_test

}  // namespace integration_eudr
