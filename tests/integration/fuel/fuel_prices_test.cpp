// The fuel price history through its handlers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/fuel_prices.hpp"
#include "domain/rates.hpp"
#include "support/handlers.hpp"

namespace integration_fuel {

namespace fuel_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::domain::FuelPrice;

// Checks the fuel price history by calling its handlers directly: reading the current price,
// listing, adding and deleting. The current price is not marked in any way the tests set; it is
// the entry with the highest created_at. Adding or deleting an entry can therefore change which
// one is current.
Reply latest(const Caller& who) {
  return call(&vd::api::FuelPrices::getCurrentFuelPrice, "GET", "/api/fendo/fuel-price/latest", who);
}
Reply list(const Caller& who) {
  return call(&vd::api::FuelPrices::getFuelPriceList, "GET", "/api/fendo/fuel-price", who);
}
Reply add(const std::string& body, const Caller& who = admin()) {
  return call(&vd::api::FuelPrices::addFuelPrice, "POST", "/api/fendo/fuel-price/create", who, body);
}
Reply remove(const std::string& id) {
  return call(&vd::api::FuelPrices::deleteFuelPrice, "POST", "/api/fendo/fuel-price/" + id + "/delete", admin(), "",
              {{"id", id}});
}

class FuelPrices : public ::testing::Test {
 protected:
  // The list and the current price cover the whole table, so a row left by another test would
  // appear in both. These tests can't share the table with others running at the same time.
  void SetUp() override { exec("DELETE FROM fuel_price"); }
};

TEST_F(FuelPrices, WithoutEntriesTheListIsEmptyAndThereIsNoCurrentPrice) {
  const Caller nobody = callerWith("");
  // The caller has no permission and still gets 400 instead of 403, so the current price is open
  // to him while the list is not.
  Reply none = latest(nobody);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, "Bad request\n");
  Reply empty = list(callerWith("view_fuel_prices"));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");
  EXPECT_EQ(list(nobody).status, 403);
}

TEST_F(FuelPrices, APriceMustBeANumberAndIsCheckedBeforeThePermission) {
  struct Case {
    std::string body;
    int status;
  } cases[] = {{R"({"price":"1.5"})", 400}, {"", 400}, {R"({"Price":1.5})", 403}};
  // The caller may not add prices, so the status shows how far each body got: a quoted "1.5" and
  // an empty body stop at 400, and a real number reaches the permission check and gets 403.
  for (const Case& c : cases) EXPECT_EQ(add(c.body, callerWith("")).status, c.status) << c.body;

  // The key is accepted in any of the letter cases used here and a negative price is allowed.
  // -0.25 is exact in binary, so comparing with EXPECT_EQ is sound.
  Reply added = add(R"({"PRICE":-0.25})");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.as<FuelPrice>().Price, -0.25);
  Reply current = latest(callerWith(""));
  ASSERT_EQ(current.status, 200) << current.body;
  EXPECT_EQ(current.as<FuelPrice>().ID, added.as<FuelPrice>().ID);
}

TEST_F(FuelPrices, DeletingTheCurrentEntryMakesTheNewestRemainingOneCurrent) {
  // Inserted in the order 100, 300, 200, so that insertion order can't pass for order by time.
  seed("fuel_price", {{"id", "old"}, {"price", 1.1}, {"created_at", 100}});
  seed("fuel_price", {{"id", "newest"}, {"price", 1.3}, {"created_at", 300}});
  seed("fuel_price", {{"id", "middle"}, {"price", 1.2}, {"created_at", 200}});
  // Asks the handler again at each call, so the same lambda serves before and after the deletions.
  auto ids = [] {
    std::vector<std::string> out;
    for (const FuelPrice& f : list(admin()).as<std::vector<FuelPrice>>()) out.push_back(f.ID);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"newest", "middle", "old"}));
  EXPECT_EQ(latest(admin()).as<FuelPrice>().ID, "newest");

  EXPECT_EQ(remove("newest").status, 200);
  EXPECT_EQ(latest(admin()).as<FuelPrice>().ID, "middle");
  // Deleting an id that does not exist succeeds and leaves the other entries alone.
  EXPECT_EQ(remove("unknown").status, 200);
  EXPECT_EQ(ids(), (std::vector<std::string>{"middle", "old"}));
}

}  // namespace fuel_test

}  // namespace integration_fuel
