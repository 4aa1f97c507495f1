// The measuring-ticket import that the feedback list runs: the first import
// with its start date, applying a ticket to its cargo, the cursor, paging,
// and the failures that leave a ticket to the next list.

#include <gtest/gtest.h>

#include <string>

#include "app/measuring_tickets.hpp"
#include "fixture.hpp"

namespace integration_measuring_tickets {

namespace measuring_tickets_test {

namespace detail_import_test {

// The import tests load the fake KPDC service with listed documents and tickets, store cargo whose
// invoice number matches, and then request the feedback list, since that request is what runs the
// import. A ticket that was applied shows in the accepted volumes, the feedback row, the route
// price and the cursor. The last two tests call the operations directly to check fetch errors and
// a repeated ticket. The fake service, its request log and the cursor row outlive a single test,
// so the import tests set the cursor first and count requests from a position taken beforehand.
vd::app::MeasuringTickets& ticketOperations() { return Env::get().operations<vd::app::MeasuringTickets>(); }

const Caller& clerk() {
  static const Caller c = admin();
  return c;
}

// The cargo of the worked example on a fresh route of `rate`: lines A..E.
struct Example {
  std::string route, cargo;
  // Line ids in the order A to E; the expected volumes in the tests are indexed the same way.
  std::vector<std::string> lines;
};

Example example(const std::string& rate, const std::string& invoice, std::int64_t date = 0) {
  // The specifications are static so that every example shares the same four products instead of
  // storing new ones with the same codes. The second product has 9999 as its main code and 2222
  // only as an alternative, so a ticket that names 2222 can match it only through the alternative
  // codes.
  static const std::string x = addSpecification("1111"), w = addSpecification("9999", R"(["2222"])"),
                           q = addSpecification("4444"), r = addSpecification("5555");
  Example e;
  e.route = addRoute(rate);
  e.cargo = addCargo(e.route, {.invoice_nr = invoice, .date = date});
  e.lines = {addLine(e.cargo, x, 8), addLine(e.cargo, x, 4), addLine(e.cargo, w, 6), addLine(e.cargo, q, 2),
             addLine(e.cargo, r, 0)};
  // Starts the cargo at status 0 with a stored tdu_id; the tests watch this row change to status
  // 1.
  addFeedback(e.cargo);
  return e;
}

// Names 1111 twice to exercise the summing, 2222 to exercise the alternative code, and 3333, which
// none of the example's products carries.
const std::string& exampleTicket() {
  static const std::string t = ticket({{"1111", "10"}, {"1111", "2"}, {"2222", "5"}, {"3333", "3"}});
  return t;
}

std::int64_t statusOf(const std::string& cargo) {
  return scalar("SELECT status FROM route_cargo_feedback WHERE cargo_id = ?", cargo);
}

}  // namespace detail_import_test

using namespace detail_import_test;

TEST(MeasuringTicketImport, FirstImportAppliesTheTicketToItsCargo) {
  setCursor(0);
  const Example e = example(addLadder(), "ABC - 0042", 1709253000);  // 2024-03-01 00:30 UTC
  kpdc().setDocuments({{101, "ABC - 0042", "2024-03-02 10:00:00"}});
  kpdc().setTicket(101, {200, exampleTicket()});
  // The request log keeps growing over the tests, so its size before the call marks where this
  // test's own requests begin.
  const std::size_t seen = kpdc().requests().size();

  auto reply = list(clerk());
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto documents = requestsTo("/api/v2/documents", seen);
  ASSERT_EQ(documents.size(), 1u);
  // With no cursor row stored the request asks from id 0 and adds a start date, here the day of
  // the cargo. The whole target is compared, so the order of the parameters counts too.
  EXPECT_EQ(documents[0].target,
            "/api/v2/documents?page_size=50&type=MeasuringTicket&id_gt=0&order_by=id&order=asc&date_from=2024-03-01");
  auto soap = requestsTo("/api/soap", seen);
  ASSERT_EQ(soap.size(), 1u);
  EXPECT_EQ(soap[0].header("SOAPAction"), "\"" + kpdc().baseURL() + "/soap#getMeasuringTicket\"");
  EXPECT_EQ(soap[0].header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(soap[0].header("Authorization"), "Bearer " + kpdc().token());
  EXPECT_NE(soap[0].body.find("\n                <soap:MeasuringTicketId>101</soap:MeasuringTicketId>\n"),
            std::string::npos)
      << soap[0].body;

  // 1111 totals 12 and goes to lines A and B as 8 and 4, their loaded amounts. 2222 gives its 5 to
  // line C. The 3 of the unmatched code 3333 are expected on line D, whose own code 4444 is not on
  // the ticket, and line E, with nothing loaded, gets 0.
  const double accepted[] = {8, 4, 5, 3, 0};
  for (std::size_t i = 0; i < e.lines.size(); ++i) {
    for (const char* table : {"route_cargo_assortments", "shared_route_cargo_assortments"}) {
      EXPECT_EQ(scalar<double>(std::string("SELECT amount_accepted FROM ") + table + " WHERE id = ?", e.lines[i]),
                accepted[i])
          << table << " line " << i;
    }
  }
  // One row is kept per code, not per ticket item: the two 1111 items of 10 and 2 are stored as a
  // single row of 12.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kpdc_feedback WHERE cargo_id = ? AND deleted_at = 0 AND is_accepted = 1 AND "
                   "((papinet_code = '1111' AND amount = 12) OR (papinet_code = '2222' AND amount = 5) OR "
                   "(papinet_code = '3333' AND amount = 3))",
                   e.cargo),
            3);
  // 1709373600 is 2024-03-02 10:00:00 UTC, so the listed time is read as UTC. The feedback moves
  // to status 1 but stays open.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM route_cargo_feedback WHERE cargo_id = ? AND status = 1 AND "
                   "measuring_ticket_date = 1709373600 AND closed_at IS NULL",
                   e.cargo),
            1);
  EXPECT_EQ(cursor(), 101);
  // The accepted volumes 8 + 4 + 5 + 3 + 0 make 20, and 20 times the ladder coefficient 2 is 40.
  // The route is 50 km long and so falls within the step up to 100 km. It was stored with prices 1
  // and 2, so both must have been rewritten.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM routes WHERE id = ? AND base_price = 40 AND price = 40", e.route), 1);
  // The listed entry shows the applied ticket.
  EXPECT_NE(reply.body.find(R"("invoice_nr":"ABC - 0042")"), std::string::npos) << reply.body;

  // A second list asks after the cursor and fetches nothing again.
  const std::size_t after = kpdc().requests().size();
  ASSERT_EQ(list(clerk()).status, 200);
  ASSERT_EQ(requestsTo("/api/v2/documents", after).size(), 1u);
  EXPECT_NE(requestsTo("/api/v2/documents", after)[0].target.find("id_gt=101&"), std::string::npos);
  EXPECT_TRUE(requestsTo("/api/soap", after).empty());
}

TEST(MeasuringTicketImport, FullPageAsksAgainAndNoTokenNoList) {
  setCursor(0);
  std::vector<KpdcListedDocument> page;
  // Ids 1001 to 1050 are exactly 50 documents, the page_size of the request. A full page may have
  // a successor, so a second request after id 1050 is expected. No cargo has this invoice number,
  // yet the cursor still moves to the last id.
  for (std::int64_t id = 1001; id <= 1050; ++id) page.push_back({id, "nobody's", "2024-03-01 00:00:00"});
  kpdc().setDocuments(page);
  const std::size_t seen = kpdc().requests().size();
  ASSERT_EQ(list(clerk()).status, 200);
  auto documents = requestsTo("/api/v2/documents", seen);
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_NE(documents[1].target.find("&id_gt=1050&"), std::string::npos) << documents[1].target;
  EXPECT_EQ(cursor(), 1050);

  exec("DELETE FROM kpdc_access_token");
  auto refused = list(clerk());
  // The token is put back before the checks, because kpdc() stores it only once per binary and
  // later tests need it.
  seed("kpdc_access_token",
       {{"id", "tok"}, {"token", kpdc().token()}, {"refresh_token", "refresh"}, {"created_at", now()}});
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, "Failed to retrieve token\n");
}

TEST(MeasuringTicketImport, CursorStopsBeforeATicketTheServiceDidNotAnswer) {
  setCursor(100);
  const std::string rate = addLadder();
  const Example first = example(rate, "INV-101"), third = example(rate, "INV-103");
  kpdc().setDocuments({{101, "INV-101", "2024-03-02 10:00:00"},
                       {102, "INV-NONE", "2024-03-02 10:00:00"},
                       {103, "INV-103", "2024-03-02 10:00:00"}});
  kpdc().setTicket(101, {200, exampleTicket()});
  kpdc().setTicket(103, {500, "busy"});
  ASSERT_EQ(list(clerk()).status, 200);
  EXPECT_EQ(statusOf(first.cargo), 1);
  EXPECT_EQ(statusOf(third.cargo), 0);
  // 101 was applied and 102 matches no cargo, so the cursor passes both. It stops before 103,
  // which the service answered with 500, and the list itself still succeeds.
  EXPECT_EQ(cursor(), 102);

  kpdc().setTicket(103, {200, exampleTicket()});
  const std::size_t seen = kpdc().requests().size();
  ASSERT_EQ(list(clerk()).status, 200);
  EXPECT_NE(requestsTo("/api/v2/documents", seen)[0].target.find("id_gt=102&"), std::string::npos);
  // Only 103 is fetched again; 101 and 102 lie behind the cursor.
  EXPECT_EQ(requestsTo("/api/soap", seen).size(), 1u);
  EXPECT_EQ(statusOf(third.cargo), 1);
  EXPECT_EQ(cursor(), 103);

  // A reply that does not parse passes the cursor: it would fail again.
  const Example broken = example(rate, "INV-104");
  kpdc().setDocuments({{104, "INV-104", "2024-03-02 10:00:00"}});
  kpdc().setTicket(104, {200, "not xml"});
  ASSERT_EQ(list(clerk()).status, 200);
  EXPECT_EQ(statusOf(broken.cargo), 0);
  EXPECT_EQ(cursor(), 104);
}

TEST(MeasuringTicketImport, FailedRepricingLeavesTheTicketUnprocessed) {
  setCursor(200);
  const std::string rate = vd::utils::NewID();  // not stored yet
  const Example e = example(rate, "INV-201");
  kpdc().setDocuments({{201, "INV-201", "2024-03-02 10:00:00"}});
  kpdc().setTicket(201, {200, exampleTicket()});
  // Unlike an unanswered ticket, a ticket that was fetched but cannot be applied fails the whole
  // list. Status and cursor stay as they were, so the next list meets the same ticket again.
  auto failed = list(clerk());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Failed to apply measuring ticket\n");
  EXPECT_EQ(statusOf(e.cargo), 0);
  EXPECT_EQ(cursor(), 200);

  // Stores the rate under the id the route already refers to, which lets the same ticket go
  // through on the next list.
  seed("rates", {{"id", rate}, {"rate_type", "ladder"}, {"name", "Kāpnes"}});
  seed("ladder_rates",
       {{"rate_id", rate}, {"steps", "[{\"km_to\":100,\"coefficient\":2}]"}, {"created_at", 1}, {"updated_at", 1}});
  ASSERT_EQ(list(clerk()).status, 200);
  EXPECT_EQ(statusOf(e.cargo), 1);
  EXPECT_EQ(cursor(), 201);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM routes WHERE id = ? AND base_price = 40 AND price = 40", e.route), 1);
}

}  // namespace measuring_tickets_test

namespace measuring_tickets_test {

TEST(MeasuringTicketFetch, FailuresKeepTheirKind) {
  // Sets up the service and its base URL first. In the calls below ticketOperations() is evaluated
  // before the kpdc() argument, which matters when this test runs alone.
  kpdc();
  auto none = ticketOperations().getKpdcMeasuringTicket(0, kpdc().token());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "ticket ID cannot be empty");
  const std::string fault = R"(<S:Envelope xmlns:S="http://schemas.xmlsoap.org/soap/envelope/"><S:Body>)"
                            "<S:Fault><faultstring>down</faultstring></S:Fault></S:Body></S:Envelope>";
  // Only 0 counts as an empty id; a negative one is sent to the service, whose status and full
  // body come back in the error.
  kpdc().setTicket(-7, {500, fault});
  auto refused = ticketOperations().getKpdcMeasuringTicket(-7, kpdc().token());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "API error 500: " + fault);
  EXPECT_EQ(refused.error().status, 500);
  kpdc().setTicket(8, {200, "{}"});
  auto unreadable = ticketOperations().getKpdcMeasuringTicket(8, kpdc().token());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message.rfind("failed to parse XML: ", 0), 0u);
  EXPECT_EQ(unreadable.error().status, 200);
  // Both codes begin with 1111 and differ only after it, and they are added up into one entry: 1 +
  // 2.5 gives "3.500", with three decimals.
  kpdc().setTicket(9, {200, ticket({{"1111AA", "1"}, {"1111BB", "2.5"}})});
  auto totals = ticketOperations().getKpdcMeasuringTicket(9, kpdc().token());
  ASSERT_TRUE(totals) << totals.error().message;
  ASSERT_EQ(totals->size(), 1u);
  EXPECT_EQ((*totals)[0].at("quantity"), "3.500");
}

TEST(MeasuringTicketApply, ASecondTicketReplacesTheAnswers) {
  const Example e = example(addLadder(), "INV-301");
  auto answers = [](std::vector<std::pair<std::string, double>> list) {
    std::vector<vd::domain::TpAnswer> out;
    for (auto& [code, amount] : list) {
      vd::domain::TpAnswer a;
      a.PapinetCode = code;
      a.Amount = amount;
      out.push_back(a);
    }
    return out;
  };
  ASSERT_TRUE(ticketOperations().ApplyKpdcMeasuringTicket(e.cargo, 50, answers({{"1111", 6}, {"8888", 1}})));
  ASSERT_TRUE(ticketOperations().ApplyKpdcMeasuringTicket(e.cargo, 60, answers({{"1111", 3}})));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kpdc_feedback WHERE cargo_id = ? AND deleted_at = 0", e.cargo), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kpdc_feedback WHERE cargo_id = ? AND deleted_at > 0", e.cargo), 2);
  // The new volume 3 is shared out by loaded amounts: lines A and B loaded 8 and 4, so A gets 3 *
  // 8 / 12 = 2. The two answers of the first ticket stay in the table, marked as deleted.
  EXPECT_EQ(scalar<double>("SELECT amount_accepted FROM shared_route_cargo_assortments WHERE id = ?", e.lines[0]), 2);
  EXPECT_EQ(scalar("SELECT measuring_ticket_date FROM route_cargo_feedback WHERE cargo_id = ?", e.cargo), 60);
}

}  // namespace measuring_tickets_test

}  // namespace integration_measuring_tickets
