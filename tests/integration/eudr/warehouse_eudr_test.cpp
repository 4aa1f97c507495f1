// The active EUDR code of a warehouse client and what is left of it.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"

namespace integration_eudr {

namespace eudr_test {
namespace {

// Checks how a warehouse client's EUDR codes are switched on and off and how the remaining amount
// is worked out. Each test builds its own Pair, and addCode gives that pair a code which stays
// inactive until setActive posts a body from switchBody. Cargo, feedback and lines are then booked
// under a number, and balanceOf reads the active amount less what was booked. activeCodes counts
// in the table itself, so the rule of one active code per pair is checked apart from what the
// handlers answer.
struct Pair {
  std::string warehouse = fresh();
  std::string client = fresh();
};

// A warehouse code of a new invoice; returns the invoice id.
std::string addCode(const Pair& p, const std::string& number, double amount) {
  const std::string invoice = fresh();
  auto made = Env::get().store().Destinations->CreateWarehouseEudr(p.warehouse, p.client, invoice, number, amount);
  // The check is not fatal: after a failed creation the id is still returned, and later checks
  // fail as well.
  EXPECT_TRUE(made) << made.error().message;
  return invoice;
}

std::string switchBody(const Pair& p, const std::string& invoice, bool on) {
  // The ids are pasted in unescaped, so they must hold no quotes or backslashes.
  return R"({"warehouse_id":")" + p.warehouse + R"(","client_id":")" + p.client + R"(","warehouse_invoice_id":")" +
         invoice + R"(","set_active":)" + (on ? "true" : "false") + "}";
}
// Takes raw text rather than a Pair, so that a test can also post a body that is not JSON.
Reply setActive(const std::string& body) {
  return call(&vd::api::Eudr::updateWarehouseInvoiceEudr, "POST", "/api/fendo/warehouse/invoice/eudr/update", boss(),
              body);
}
Reply balance(const Pair& p, const std::string& client_type = "") {
  // With no client type the parameter is left out of the URL altogether, not sent empty.
  const std::string query = client_type.empty() ? "" : "?client_type=" + client_type;
  return call(&vd::api::Eudr::getWarehouseEudrBalance, "GET",
              "/api/fendo/destinations/" + p.warehouse + "/clients/" + p.client + "/eudr/balance" + query,
              callerWith("view_routes"), "", {{"id", p.warehouse}, {"cid", p.client}});
}
double balanceOf(const Pair& p, const std::string& client_type = "") {
  Reply r = balance(p, client_type);
  // A pair without an active code must also answer 200, with a balance of 0.
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<double>();
}
std::int64_t activeCodes(const Pair& p) {
  return scalar(
      "SELECT COUNT(*) FROM warehouse_eudr_codes WHERE warehouse_id = ? AND client_id = ? AND "
      "is_active = 1 AND deleted_at = 0",
      p.warehouse, p.client);
}

// Cargo drawn from the pair's stock with feedback naming `eudr_ids`.
std::string addWarehouseCargo(Tables t, const Pair& p, const std::string& eudr_ids) {
  const std::string cargo = fresh();
  addCargo(t, cargo, "warehouse", p.warehouse, p.client);
  // The list goes in as raw text, so its spacing and letter case reach the balance unchanged.
  addFeedback(t, cargo, eudr_ids);
  return cargo;
}

TEST(WarehouseEudr, BalanceOfTheActiveNumberAndTheSwitch) {
  const Pair p;
  const std::string invoice = addCode(p, "NR", 100);
  EXPECT_EQ(balanceOf(p), 0);  // nothing active yet

  Reply on = setActive(switchBody(p, invoice, true));
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_NE(on.body.find(R"("set_active":true)"), std::string::npos);

  const std::string exact = addWarehouseCargo(Tables::Own, p, R"(["NR"])");
  addLine(Tables::Own, exact, 31, 30, 30);
  addLine(Tables::Own, exact, 21, 20, 20);
  // A figure of -1 falls back to the one before it: this line counts 15, the next one 7.
  addLine(Tables::Own, exact, 16, 15, -1);
  addLine(Tables::Own, exact, 7, -1, -1);
  addLine(Tables::Own, exact, 9, 9, 9, 1);  // deleted line
  // A list that names a second number does not count towards NR, so these 11 stay out.
  const std::string second = addWarehouseCargo(Tables::Own, p, R"(["NR","X"])");
  addLine(Tables::Own, second, 11, 11, 11);
  // Neither the spaced list nor the lower-case one below counts: the feedback has to read exactly
  // ["NR"].
  const std::string spaced = addWarehouseCargo(Tables::Own, p, R"([ "NR" ])");
  addLine(Tables::Own, spaced, 13, 13, 13);
  const std::string lower = addWarehouseCargo(Tables::Own, p, R"(["nr"])");
  addLine(Tables::Own, lower, 17, 17, 17);
  addFeedback(Tables::Own, exact, R"(["NR"])");  // a second live feedback row counts the cargo once
  // 100 - (30 + 20 + 15 + 7) = 28. Counting the deleted line would give 19, and counting the cargo
  // once per feedback row would give -44.
  EXPECT_EQ(balanceOf(p), 28);

  // A second code of the pair cannot be switched on while the first is active.
  const std::string other = addCode(p, "NR2", 50);
  EXPECT_EQ(setActive(switchBody(p, other, true)).status, 400);
  EXPECT_EQ(setActive(switchBody(p, invoice, true)).status, 400);  // already active
  EXPECT_EQ(activeCodes(p), 1);

  Reply off = setActive(switchBody(p, invoice, false));
  ASSERT_EQ(off.status, 200) << off.body;
  // The whole body is compared, so key order and the closing newline matter too.
  EXPECT_EQ(off.body, R"({"warehouse_id":")" + p.warehouse + R"(","client_id":")" + p.client +
                          R"(","warehouse_invoice_id":")" + invoice + R"(","set_active":false})" + "\n");
  EXPECT_EQ(activeCodes(p), 0);
  EXPECT_EQ(balanceOf(p), 0);
}

TEST(WarehouseEudr, SwitchRefusals) {
  const Pair p;
  const std::string active = addCode(p, "A", 10);
  ASSERT_EQ(setActive(switchBody(p, active, true)).status, 200);
  const std::string waiting = addCode(p, "B", 10);

  // A body naming another pair is checked against the invoice's own pair.
  const Pair elsewhere;
  // The pair in the body has no active code, so a check against it would let the switch through;
  // the invoice's own pair already has A active.
  Reply r = setActive(switchBody(elsewhere, waiting, true));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Bad request\n");
  EXPECT_EQ(activeCodes(p), 1);

  EXPECT_EQ(setActive(switchBody(p, fresh(), false)).status, 400);  // no code for the invoice
  Reply bad = setActive("[nav objekts");
  EXPECT_EQ(bad.status, 400);
  // Text that cannot be parsed is answered with a capital R in "Request", unlike the refusal
  // above.
  EXPECT_EQ(bad.body, "Bad Request\n");
}

TEST(WarehouseEudr, ConcurrentActivationsLeaveOneActiveCode) {
  for (int round = 0; round < 5; ++round) {
    const Pair p;
    std::vector<std::string> invoices;
    for (int i = 0; i < 8; ++i) invoices.push_back(addCode(p, "C" + std::to_string(i), 1));
    std::atomic<int> switched{0};
    // The count must equal the number of threads, or arrive_and_wait would never return.
    std::latch start(static_cast<std::ptrdiff_t>(invoices.size()));
    std::vector<std::thread> threads;
    for (const auto& invoice : invoices) {
      threads.emplace_back([&, invoice] {
        start.arrive_and_wait();
        auto r = Env::get().store().Destinations->UpdateWarehouseEudrActiveByInvoice("", "", invoice, true);
        // An error and a false result both count as not switched, so losing the race in either way
        // is accepted.
        if (r && *r) ++switched;
      });
    }
    // Joining comes first: the threads use the latch and the counter by reference, and the total
    // is final only once they have ended.
    for (auto& t : threads) t.join();
    EXPECT_EQ(switched.load(), 1) << "round " << round;
    EXPECT_EQ(activeCodes(p), 1) << "round " << round;
  }
}

TEST(WarehouseEudr, BookedNumbersAreComparedTrimmedAndMirrorsReadApart) {
  const Pair p;
  // The number is entered with spaces around it, yet it is read back as NR and matches feedback
  // that says NR.
  const std::string invoice = addCode(p, " NR ", 40);
  ASSERT_EQ(setActive(switchBody(p, invoice, true)).status, 200);
  auto printed = Env::get().store().Destinations->GetActiveWarehouseEudr(p.warehouse, p.client, false);
  ASSERT_TRUE(printed);
  EXPECT_EQ(*printed, (std::vector<std::string>{"NR"}));
  const std::string cargo = addWarehouseCargo(Tables::Own, p, R"(["NR"])");
  // Both later figures are -1, so the first one counts: 40 - 10 = 30.
  addLine(Tables::Own, cargo, 10, -1, -1);
  EXPECT_EQ(balanceOf(p), 30);

  // The partners' rows: only the mirror tables count under "federation".
  EXPECT_EQ(balanceOf(p, "federation"), 0);
  seed("shared_warehouse_eudr_codes", {{"id", fresh()},
                                       {"warehouse_id", p.warehouse},
                                       {"client_id", p.client},
                                       {"warehouse_invoice_id", "inv"},
                                       {"eudr_nr", "M"},
                                       {"eudr_amount", 70},
                                       {"is_active", 1},
                                       {"federation_id", "partner"}});
  const std::string mirrored = addWarehouseCargo(Tables::Mirror, p, R"(["M"])");
  addLine(Tables::Mirror, mirrored, 5, 5, 5);
  // 70 - 5 = 65, from the mirrored code and cargo alone; the pair's own 40 and 10 play no part.
  EXPECT_EQ(balanceOf(p, "federation"), 65);
  // The mirrored rows leave the local balance as it was.
  EXPECT_EQ(balanceOf(p, "local"), 30);
}

}  // namespace
}  // namespace eudr_test

}  // namespace integration_eudr
