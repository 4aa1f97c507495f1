// The stock balance of a warehouse client now (over HTTP) and at a time
// (for the reports).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/warehouses.hpp"
#include "fixture.hpp"

namespace integration_warehouses {

namespace warehouses_test {
namespace {

using vd::domain::AssortmentGroup;

// The path names the client before the warehouse, while the handler takes both from the variables:
// "id" is the warehouse and "cid" the client.
Reply balance(const std::string& warehouse, const std::string& client) {
  return call(&Warehouses::getWarehouseBalance, "GET", "/api/fendo/" + client + "/warehouse-balance/" + warehouse,
              boss(), "", {{"id", warehouse}, {"cid", client}});
}

// Cargo loaded out of the pair's stock.
std::string outOf(const Pair& p, bool completed = true, std::int64_t date = 0) {
  Cargo c;
  c.warehouse = p.warehouse;
  c.warehouse_client = p.client;
  c.destination = "elsewhere";
  c.completed = completed;
  c.date = date;
  return addCargo(c);
}

TEST(WarehouseBalance, InvoiceLinesLessCargoOfCompletedRoutes) {
  Pair p;
  const std::string a = addAttribute("A");
  const std::string b = addAttribute("B");
  addInvoice(p, {{a, "10"}});
  const std::string out = outOf(p);
  // An accepted amount takes precedence over the loaded one, so 12.5 leaves the stock and not 14.
  // The balance is 10 - 12.5 = -2.5: over HTTP it may fall below zero.
  addLine(out, "warehouse", a, 14, 12.5);
  addLine(out, "warehouse", b, 3, -1);  // no line of B came in: passed over
  // The route of this cargo is not completed, so its 5 does not count; otherwise the balance would
  // be -7.5.
  addLine(outOf(p, false), "warehouse", a, 5, -1);

  Reply r = balance(p.warehouse, p.client);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"([{"attribute_id":")" + a + R"(","balance":-2.5,"full_name":")" + fullName("A") + "\"}]\n");

  Pair empty;
  // A known pair without stock answers with JSON null rather than an empty list, whereas an
  // unknown warehouse is refused.
  EXPECT_EQ(balance(empty.warehouse, empty.client).body, "null\n");
  EXPECT_EQ(balance(fresh(), p.client).status, 400);

  // A line typed with a decimal comma counts as typed.
  Pair comma;
  addInvoice(comma, {{a, "12,5"}, {b, "0,5"}});
  std::map<std::string, double> by_attribute;
  for (const auto& l : balance(comma.warehouse, comma.client).as<std::vector<AssortmentGroup>>()) {
    // Adding up instead of assigning makes an attribute that is listed twice show as a wrong sum.
    by_attribute[l.AttributeID] += l.Balance;
  }
  const std::map<std::string, double> expected{{a, 12.5}, {b, 0.5}};
  EXPECT_EQ(by_attribute, expected);
}

// Lines stored with amounts that do not read, or with volumes no sum can
// carry, are left out of both balances; the rest is answered. New invoices
// refuse such amounts.
TEST(WarehouseBalance, LinesNoSumCanCarryAreLeftOut) {
  Pair p;
  const std::string a = addAttribute("A");
  EXPECT_EQ(createInvoice(invoiceBody(p, R"([{"attribute_id":")" + a + R"(","amount":"abc"}])")).status, 400);
  const std::string invoice = addInvoice(p, {{a, "10"}});
  // These lines go in by SQL because the handler refuses such text. "abc" is no number and 1e400
  // exceeds a double; 2e305 would fit one, yet it is dropped too, with either sign.
  for (const char* amount : {"abc", "2e305", "-2e305", "1e400"}) addStoredLine(p, invoice, a, amount);
  const std::string out = outOf(p);
  addLine(out, "warehouse", a, 2, -1);
  addLine(out, "warehouse", a, 2e305, -1);
  // The accepted 1e300 rules out the whole line; there is no falling back to the loaded 1, which
  // would make the result 7. What remains is 10 - 2 = 8.
  addLine(out, "warehouse", a, 1, 1e300);

  Reply r = balance(p.warehouse, p.client);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"([{"attribute_id":")" + a + R"(","balance":8,"full_name":")" + fullName("A") + "\"}]\n");
  // The moment lies slightly ahead, so that the invoice created just now is within it.
  auto at = Env::get().operations<vd::app::Warehouses>().GetWarehouseClientBalances(p.warehouse, p.client, now() + 10);
  ASSERT_TRUE(at) << at.error();
  ASSERT_EQ(at->size(), 1u);
  EXPECT_EQ(at->front().Balance, 8);
}

TEST(WarehouseBalance, IncomingWoodCountsLogyardAndWarehouseDeliveries) {
  // The flag attaches the client with incoming wood counted, so deliveries add to the stock
  // without any invoice.
  Pair p(true);
  const std::string a = addAttribute("A");
  const std::string b = addAttribute("B");
  const std::string spec = addSpecification(a);
  Cargo logyard;
  logyard.logyard = "logyard-1";
  logyard.destination = p.warehouse;
  logyard.consumer = p.client;
  // A line from a logyard carries no attribute of its own; it is found through the specification.
  // With 8 delivered and 2 taken out, 6 of A remain.
  addLine(addCargo(logyard), spec, "", 8, -1);
  Cargo other_warehouse;
  other_warehouse.warehouse = "w-other";
  other_warehouse.destination = p.warehouse;
  other_warehouse.consumer = p.client;
  // A line from another warehouse names its attribute directly. The accepted 3 counts, not the
  // loaded 4.
  addLine(addCargo(other_warehouse), "warehouse", b, 4, 3);
  addLine(outOf(p), "warehouse", a, 2, -1);

  auto lines = balance(p.warehouse, p.client).as<std::vector<AssortmentGroup>>();
  std::map<std::string, double> by_attribute;
  for (const auto& l : lines) by_attribute[l.AttributeID] += l.Balance;
  // The number of lines is checked besides the sums, because a delivery reported under a further
  // attribute would not show in the two sums below.
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(by_attribute[a], 6);
  EXPECT_EQ(by_attribute[b], 3);  // once, under its own attribute
}

TEST(WarehouseBalance, BalancesAtATimeCutInvoicesByCreationAndCargoByDate) {
  const std::int64_t t = 1'000'000;
  Pair p;
  const std::string a = addAttribute("A");
  const std::string b = addAttribute("B");
  const std::string c = addAttribute("C");
  const std::string on_time = addInvoice(p, {{a, "10"}, {b, "1"}});
  // An amount that does not read must not disturb the good line of the same attribute.
  addStoredLine(p, on_time, a, "x");
  const std::string late = addInvoice(p, {{a, "100"}});
  // The two dates are set against each other: this invoice is created at t but dated later and
  // counts, while the other is created at t + 1 but dated 0 and does not. Creation time decides,
  // and t itself is included.
  exec("UPDATE warehouse_invoices SET created_at = ?, date = ? WHERE id = ?", t, t + 50, on_time);
  exec("UPDATE warehouse_invoices SET created_at = ?, date = ? WHERE id = ?", t + 1, 0, late);
  // Cargo is cut by its own date, also with t included: the 4 counts, the 1 dated t + 1 does not,
  // and A ends at 10 - 4 = 6.
  addLine(outOf(p, true, t), "warehouse", a, 4, -1);
  addLine(outOf(p, true, t + 1), "warehouse", a, 1, -1);
  addLine(outOf(p, true, t), "warehouse", b, 5, -1);  // more out than in
  addLine(outOf(p, true, t), "warehouse", c, 2, -1);  // never came in

  auto lines = Env::get().operations<vd::app::Warehouses>().GetWarehouseClientBalances(p.warehouse, p.client, t);
  ASSERT_TRUE(lines) << lines.error();
  std::map<std::string, double> by_attribute;
  for (const auto& l : *lines) by_attribute[l.AttributeID] = l.Balance;
  // Unlike the answer over HTTP, a balance at a time stops at zero: B is 1 - 5 and still reads 0.
  // C, which only went out, is listed with 0 instead of being passed over.
  const std::map<std::string, double> expected{{a, 6}, {b, 0}, {c, 0}};
  EXPECT_EQ(by_attribute, expected);

  auto unknown = Env::get().operations<vd::app::Warehouses>().GetWarehouseClientBalances(p.warehouse, fresh(), t);
  ASSERT_FALSE(unknown);
  // A result of 0 from rfind at position 0 means that the message starts with this text; what
  // follows it is left open.
  EXPECT_EQ(unknown.error().rfind("destination client not found: ", 0), 0u) << unknown.error();
}

// Stock read for many pairs at once is read by warehouse and client lists:
// cargo of a warehouse with another pair's client belongs to no pair.
TEST(WarehouseBalance, PairsReadTogetherAnswerAsEachAlone) {
  // The moment must lie after the invoice created during this test, or its 1.5 of B would be
  // missing.
  const std::int64_t t = 4'000'000'000;
  Pair first(true), second(true);
  const std::string a = addAttribute("A");
  const std::string b = addAttribute("B");
  const std::string spec = addSpecification(a);
  const auto delivered = [&](const std::string& warehouse, const std::string& client, double loaded) {
    Cargo c;
    c.logyard = "logyard-1";
    c.destination = warehouse;
    c.consumer = client;
    addLine(addCargo(c), spec, "", loaded, -1);
  };
  const auto out = [&](const std::string& warehouse, const std::string& client, double loaded) {
    Cargo c;
    c.warehouse = warehouse;
    c.warehouse_client = client;
    c.destination = "elsewhere";
    addLine(addCargo(c), "warehouse", a, loaded, -1);
  };
  delivered(first.warehouse, first.client, 10);
  delivered(second.warehouse, second.client, 20);
  // These two deliveries cross the pairs. Both ids occur in the lists being read, so only matching
  // warehouse and client together keeps the 1000 out of either balance.
  delivered(first.warehouse, second.client, 1000);
  delivered(second.warehouse, first.client, 1000);
  out(first.warehouse, first.client, 4);
  // Also crossed: if it were matched by client alone, the second pair would show 13 of A instead
  // of 20.
  out(first.warehouse, second.client, 7);
  Cargo from_other;
  from_other.warehouse = "w-other";
  from_other.destination = second.warehouse;
  from_other.consumer = second.client;
  addLine(addCargo(from_other), "warehouse", b, 3, 2.5);
  addInvoice(first, {{b, "1,5"}});

  const std::vector<domain::StockPair> pairs{{first.warehouse, first.client}, {second.warehouse, second.client}};
  // For the first pair, A is 10 - 4 and B is the invoiced 1.5; for the second, A is the 20
  // delivered and B the accepted 2.5.
  const std::map<std::string, double> expected[] = {{{a, 6}, {b, 1.5}}, {{a, 20}, {b, 2.5}}};
  auto together = Env::get().operations<vd::app::Warehouses>().GetWarehouseClientsBalances(pairs, t);
  ASSERT_EQ(together.size(), 2u);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto alone = Env::get().operations<vd::app::Warehouses>().GetWarehouseClientBalances(pairs[i].WarehouseID,
                                                                                         pairs[i].ClientID, t);
    ASSERT_TRUE(alone) << alone.error();
    std::map<std::string, double> by_attribute;
    for (const auto& l : *alone) by_attribute[l.AttributeID] = l.Balance;
    EXPECT_EQ(by_attribute, expected[i]) << i;
    const auto& read_together = together.at(pairs[i]);
    ASSERT_TRUE(read_together) << read_together.error();
    // Comparing the encoded text covers the order of the lines and their other encoded fields,
    // which the maps above lose.
    EXPECT_EQ(json::encode(*read_together).value(), json::encode(*alone).value()) << i;
  }
}

// The lines of the balance come in the order their attributes are first met,
// the delivered cargo route by route (not cargo by cargo).
TEST(WarehouseBalance, DeliveredCargoCountsRouteByRoute) {
  Pair p(true);
  const std::string a = addAttribute("A");
  const std::string b = addAttribute("B");
  // The ids share a stem so that only their endings decide how they sort; wholly random ids would
  // make the order differ between runs.
  const std::string stem = fresh().substr(0, 16);
  // Cargo and route ids sort in opposite ways: by cargo A would come first (-1 before -2), by
  // route B does (-y before -z).
  const struct {
    std::string cargo, route, attribute;
  } loads[] = {{stem + "-1", stem + "-z", a}, {stem + "-2", stem + "-y", b}};
  for (const auto& l : loads) {
    // The rows are written directly because addCargo picks its own ids, and this test depends on
    // them.
    seed("routes", {{"id", l.route}, {"completed", 1}});
    seed("route_cargo", {{"id", l.cargo},
                         {"route_id", l.route},
                         {"logyard_id", "logyard-1"},
                         {"destination_id", p.warehouse},
                         {"consumer_id", p.client},
                         {"invoice_nr", "WB"}});
    addLine(l.cargo, addSpecification(l.attribute), "", 2, -1);
  }
  Reply r = balance(p.warehouse, p.client);
  ASSERT_EQ(r.status, 200) << r.body;
  // B leads although its route and cargo were stored last, so neither cargo id nor order of
  // insertion decides.
  EXPECT_EQ(r.body, R"([{"attribute_id":")" + b + R"(","balance":2,"full_name":")" + fullName("B") +
                        R"("},{"attribute_id":")" + a + R"(","balance":2,"full_name":")" + fullName("A") + "\"}]\n");
}

}  // namespace
}  // namespace warehouses_test

}  // namespace integration_warehouses
