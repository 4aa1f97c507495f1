// Drawing numbers from a department's series and storing them on cargo.

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domain/calendar.hpp"
#include "fixture.hpp"

namespace integration_waybill_numbers {

namespace waybill_numbers_test {

// Calls the store's route operations directly, without handlers, and follows a number from its
// origin to the cargo. A log yard or client link leads to a department, the department to its
// series, the series' counter is advanced, and the number is written on both cargo tables. The end
// of the Riga day is checked first because series end dates are measured against it. Expected
// answers hold either the number or the error text, and the stored counter is read afterwards to
// show that refusals use nothing up.
TEST(RigaDayEnd, LastSecondOfTheRigaDayAcrossClockChanges) {
  struct Case {
    std::int64_t at, end;
  };
  // In the March case 02:30 to 23:59:59 is 73799 seconds, an hour less than the clock face
  // suggests, because one hour is skipped. The January case is still the 15th in UTC, so working
  // from the UTC day would give an end one day early.
  const Case cases[] = {
      {1780297200, 1780347599},          // 1 June 10:00 EEST -> 23:59:59 EEST
      {1768516200, 1768514399 + 86400},  // 16 Jan 00:30 EET (15 Jan 22:30 UTC) -> 16 Jan 23:59:59
      {1774744200, 1774817999},          // 29 March 02:30 EET, the clocks go forward at 03:00
      {1792929600, 1792965599},          // 25 October, the clocks go back at 04:00
      {1780347599, 1780347599},          // the last second itself
  };
  for (const Case& c : cases) {
    auto end = vd::domain::RigaEndOfDay(c.at);
    // Stops before the result is dereferenced when the conversion failed.
    ASSERT_TRUE(end) << end.error();
    EXPECT_EQ(*end, c.end) << c.at;
  }
}

TEST(SeriesIssue, WidthsLimitsAndEndDates) {
  world();
  // A series ending exactly at the end of today can still be drawn from; one ending a second
  // earlier is refused, as the case with day_end - 1 shows.
  const std::int64_t day_end = *vd::domain::RigaEndOfDay(now());
  struct Case {
    const char* current;
    const char* end;
    std::int64_t end_date;
    const char* answer;   // the number, or the error text
    const char* counter;  // the counter afterwards
  };
  // The counter holds the last number issued, so "0001" yields 0002. The end is inclusive: "0999"
  // may still become 1000, after which the series is exhausted. Leading zeros are kept, and the
  // text grows when the digits need it, as from "9" to "10". Every refusal leaves the counter as
  // it was.
  const Case cases[] = {
      {"0001", "1000", day_end + 86400 * 30, "ABC - 0002", "0002"},
      {"0999", "1000", day_end, "ABC - 1000", "1000"},
      {"1000", "1000", day_end, "exceeded maximum invoice number: 1000", "1000"},
      {"9", "99", day_end, "ABC - 10", "10"},
      {"7", "9", day_end, "ABC - 8", "8"},
      {"9999", "99999", day_end, "ABC - 10000", "10000"},
      {"0005", "1000", day_end - 1, "exceeded maximum end date", "0005"},
      {"x1", "1000", day_end, "invalid decimal number \"x1\"", "x1"},
      {"0001", "", day_end, "invalid decimal number \"\"", "0001"},
  };
  for (const Case& c : cases) {
    series("dA", c.current, c.end, c.end_date);
    // No cargo with the id "unused" exists: this call only draws a number and does not store it on
    // anything.
    auto number = routes().UpdateInvoiceNumberFromFedetration("unused", "lA", "ownfed", "", "");
    EXPECT_EQ(number ? *number : number.error().message, c.answer) << c.current;
    EXPECT_EQ(counter("dA"), c.counter) << c.current;
  }
}

// A series row whose counter does not read (stored before the edit refused
// such texts) is passed over, wherever it lies among the department's rows;
// the advance writes every live row, so it reads again afterwards.
TEST(SeriesIssue, ARowWhoseCounterDoesNotReadIsPassedOver) {
  world();
  // Both orders are tried, with the ids a1 and b1 swapped, so that finding the unreadable row
  // first or last makes no difference.
  for (const bool unreadable_first : {true, false}) {
    // Clears the rows of the previous pass, whose ids are used again.
    exec("DELETE FROM invoice_numbering WHERE department_id = 'dA'");
    const auto add = [](const char* id, const char* prefix, const char* current) {
      seed("invoice_numbering", {{"id", id},
                                 {"prefix", prefix},
                                 {"number_start", "0001"},
                                 {"number_end", "1000"},
                                 {"current_number", current},
                                 {"department_id", "dA"},
                                 {"end_date", 4102444800},
                                 {"created_at", 1},
                                 {"updated_at", 1}});
    };
    add(unreadable_first ? "a1" : "b1", "BAD - ", "abc");
    add(unreadable_first ? "b1" : "a1", "ABC - ", "0007");
    auto number = routes().UpdateInvoiceNumberFromFedetration("unused", "lA", "ownfed", "", "");
    ASSERT_TRUE(number) << unreadable_first << ": " << number.error().message;
    // The number comes from the readable row: "0007" advanced by one, with that row's prefix.
    EXPECT_EQ(*number, "ABC - 0008") << unreadable_first;
    // Both rows end with the same counter, so the order in which GROUP_CONCAT joins them does not
    // matter.
    EXPECT_EQ(scalar<std::string>("SELECT GROUP_CONCAT(current_number) FROM invoice_numbering "
                                  "WHERE department_id = 'dA' AND deleted_at = 0"),
              "0008,0008")
        << unreadable_first;
  }
}

TEST(SeriesIssue, DepartmentOfTheOrigin) {
  world();
  series("dA", "0001", "1000");
  series("dB", "0040", "1000");
  // Leaves dSub without a series, which the lSub case with the setting off depends on.
  exec("DELETE FROM invoice_numbering WHERE department_id = 'dSub'");
  struct Case {
    bool mother;
    const char *logyard, *warehouse, *client;
    const char* answer;
  };
  // The order matters because the counters carry over: dB goes from 0040 to 0041 and 0042, dA from
  // 0001 to 0002. When a warehouse is given, the client link decides and the log yard is ignored,
  // so "lA" with "wh" draws from dB. An origin belonging to a peer is refused, since its numbers
  // are not drawn here.
  const Case cases[] = {
      {false, "lB", "", "", "ABC - 0041"},
      {false, "lA", "wh", "cl", "ABC - 0042"},                    // warehouse cargo: the client link's department
      {false, "lA", "wh", "gone", "sql: no rows in result set"},  // the link is deleted
      {false, "lSub", "", "", "no active invoice numbering for department dSub"},
      {false, "lPeer", "", "", "federation client detected (logyard_id=lPeer)"},
      {false, "", "whPeer", "cl", "federation client detected (warehouse_id=whPeer)"},
      {true, "lSub", "", "", "ABC - 0002"},                                 // the parent's series
      {true, "lA", "", "", "no active invoice numbering for department "},  // a top department has no parent
  };
  for (const Case& c : cases) {
    motherDepartmentInvoices(c.mother);
    auto number = routes().UpdateInvoiceNumberFromFedetration("", c.logyard, "ownfed", c.warehouse, c.client);
    EXPECT_EQ(number ? *number : number.error().message, c.answer) << c.logyard << " " << c.warehouse;
  }
  motherDepartmentInvoices(false);
  // Only the three successful cases moved a counter.
  EXPECT_EQ(counter("dA"), "0002");
  EXPECT_EQ(counter("dB"), "0042");
}

TEST(CargoNumber, StoredOnceOnBothTablesWithTheDate) {
  world();
  series("dA", "0001", "1000");
  const std::string cargo = addCargo(addRoute());
  // Lower bound for the date that is stored together with the number.
  const std::int64_t before = now();
  auto number = routes().UpdateInvoiceNumber(cargo, "lA", "ownfed", "", "");
  ASSERT_TRUE(number) << number.error().message;
  EXPECT_EQ(*number, "ABC - 0002");
  EXPECT_EQ(numberOf(cargo), "ABC - 0002");
  EXPECT_EQ(numberOf(cargo, "shared_route_cargo"), "ABC - 0002");
  EXPECT_GE(scalar("SELECT date FROM route_cargo WHERE id = ?", cargo), before);
  EXPECT_EQ(scalar("SELECT date FROM shared_route_cargo WHERE id = ?", cargo),
            scalar("SELECT date FROM route_cargo WHERE id = ?", cargo));

  // A second draw for the same cargo is refused without advancing the counter, so no number is
  // lost.
  auto again = routes().UpdateInvoiceNumber(cargo, "lA", "ownfed", "", "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "invoice number already set: ABC - 0002");
  EXPECT_EQ(counter("dA"), "0002");
  // Storing a given number and asking whose invoice it is make the same check for an existing
  // number.
  EXPECT_EQ(routes().AddInvoiceNumberToCargo(cargo, "X").error().message, "invoice number already set: ABC - 0002");
  EXPECT_EQ(routes().IsFederationInvoice("lA", "", "ownfed", cargo).error().message,
            "invoice number already set: ABC - 0002");
  EXPECT_TRUE(routes().UpdateInvoiceNumber("no-such-cargo", "lA", "ownfed", "", "").error().isNoRows());

  const std::string peers = addCargo(addRoute(), {.logyard_id = "lPeer"});
  // The answer is the id of the peer that owns the origin, or empty when it belongs to the
  // federation passed as own. The "?" stands for an error, so a failure cannot pass as the empty
  // answer.
  EXPECT_EQ(routes().IsFederationInvoice("lPeer", "", "ownfed", peers).value_or("?"), "peerfed");
  EXPECT_EQ(routes().IsFederationInvoice("lA", "", "ownfed", peers).value_or("?"), "");
  EXPECT_EQ(routes().IsFederationInvoice("", "whPeer", "ownfed", peers).value_or("?"), "peerfed");
  EXPECT_EQ(routes().IsFederationInvoice("", "whPeer", "peerfed", peers).value_or("?"), "");
  // A number drawn elsewhere is stored as given, with no series involved.
  ASSERT_TRUE(routes().AddInvoiceNumberToCargo(peers, "XYZ - 0003"));
  EXPECT_EQ(numberOf(peers, "shared_route_cargo"), "XYZ - 0003");
}

TEST(CargoNumber, ConcurrentIssuesForOneDepartmentNeverRepeat) {
  world();
  series("dC", "0001", "1000");
  const std::string route = addRoute();
  std::vector<std::string> cargo;
  for (int i = 0; i < 8; ++i) cargo.push_back(addCargo(route, {.logyard_id = "lC"}));
  // Holds the threads until all eight have started, so that their draws overlap.
  std::latch start(8);
  std::mutex mu;
  std::vector<std::string> numbers;
  std::vector<std::thread> threads;
  for (const auto& id : cargo) {
    threads.emplace_back([&, id] {
      start.arrive_and_wait();
      auto n = routes().UpdateInvoiceNumber(id, "lC", "ownfed", "", "");
      // Taken only after the draw: it guards the vector and must not serialise the calls under
      // test.
      std::lock_guard lock(mu);
      // Error texts go into the same list, so a failed draw shows up in the comparison.
      numbers.push_back(n ? *n : n.error().message);
    });
  }
  // After the joins no other thread touches the list, so it is read without the mutex.
  for (auto& t : threads) t.join();
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> want;
  // Eight draws from "0001" give 0002 to 0009. The fixed "000" holds only while the last number
  // has one digit.
  for (int i = 2; i <= 9; ++i) want.push_back("ABC - 000" + std::to_string(i));
  EXPECT_EQ(numbers, want);
  EXPECT_EQ(counter("dC"), "0009");
}

}  // namespace waybill_numbers_test

}  // namespace integration_waybill_numbers
