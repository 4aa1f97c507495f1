// The clerk's feedback list read a batch of entries at a time and written as
// it is read.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/json_stream.hpp"
#include "domain/clients.hpp"
#include "domain/config.hpp"
#include "domain/feedback.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"
#include "store/sqlstore/measuring_tickets.hpp"
#include "support/batches.hpp"
#include "support/streamed.hpp"

namespace integration_measuring_tickets {

namespace measuring_tickets_test {

namespace detail_batches_test {

// Accepted feedback (never in the unaccepted list of other tests) of cargo
// dated from..to; returns the cargo ids, oldest first.
std::vector<std::string> addAccepted(std::int64_t from, std::int64_t to) {
  kpdc();
  const std::string spec = addSpecification("5555");
  const std::string route = addRoute(addLadder());
  std::vector<std::string> out;
  for (std::int64_t date = from; date <= to; ++date) {
    const std::string cargo = addCargo(route, {.invoice_nr = "B-" + std::to_string(date), .date = date});
    addLine(cargo, spec, 1);
    addFeedback(cargo, 2, "");
    out.push_back(cargo);
  }
  return out;
}

struct Batches {
  std::vector<std::size_t> sizes;
  std::vector<std::string> entries;  // each entry's JSON
};

Batches read(std::int64_t from, std::int64_t to, std::size_t batch) {
  vd::domain::Client company;
  company.ID = "c0mpany";
  company.Name = "Meža SIA";
  auto rows = vd::sqlstore::measuring_tickets::GetRoutesFeedback(db(), company, from, to);
  EXPECT_TRUE(rows) << rows.error().message;
  if (!rows) return {};
  auto got = vd::testing::takeBatches(**rows, batch);
  EXPECT_FALSE(got.error) << got.error->message;
  Batches out{got.sizes, {}};
  for (const auto& e : got.rows) out.entries.push_back(vd::json::encode(e).value_or(""));
  return out;
}

}  // namespace detail_batches_test

using namespace detail_batches_test;

// Batches of two give the entries of one read, in its order; a cargo whose
// mirror row is gone is left out of its batch, and the list goes on.
TEST(FeedbackList, BatchesGiveTheWholeListAndLeaveOutACargoThatIsGone) {
  const auto cargo = addAccepted(8001, 8005);
  const Batches whole = read(8001, 8005, 1000);
  const Batches batched = read(8001, 8005, 2);
  EXPECT_EQ(whole.sizes, std::vector<std::size_t>{5});
  EXPECT_EQ(batched.sizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(batched.entries, whole.entries);
  ASSERT_EQ(whole.entries.size(), 5u);
  EXPECT_NE(whole.entries.front().find(cargo.back()), std::string::npos);  // newest cargo first

  // The oldest cargo has no mirror row.
  const std::string route = addRoute(addLadder());
  const std::string broken = vd::utils::NewID();
  seed("route_cargo", {{"id", broken}, {"route_id", route}, {"logyard_id", "ly-any"}, {"date", 8000}});
  addFeedback(broken, 2, "");
  const Batches without = read(8000, 8005, 2);
  EXPECT_EQ(without.sizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(without.entries, whole.entries);
  exec("DELETE FROM route_cargo_feedback WHERE cargo_id = ?", broken);
}

// A long list goes out as it is read, in the bytes of the whole answer.
TEST(FeedbackList, ALongListGoesOutAsItIsRead) {
  addAccepted(10001, 10300);
  const Caller boss = admin();
  const std::string target = "/api/fendo/routes/feedback/get?date_from=10001&date_to=10300";
  const Reply whole = list(boss, "?date_from=10001&date_to=10300");
  ASSERT_EQ(whole.status, 200) << whole.body;
  ASSERT_GT(whole.body.size(), std::size_t{64 << 10});
  const Streamed streamed = callStreamed(&MeasuringTickets::getRoutesFeedback, target, boss);
  EXPECT_GE(streamed.pieces, 2);
  EXPECT_EQ(streamed.body, whole.body);
}

// With the caller's places among the answers in production all held, a
// long list is 503 "Server busy" before its import asks the KPDC service
// anything, while a short one needs no place; another caller is served, and
// so is the caller once the places are free.
TEST(FeedbackList, ACallerWithAllPlacesHeldIsServerBusyForALongList) {
  addAccepted(8301, 8302);
  // More entries than could make one piece, so that the list is known long
  // from its first keys.
  const auto beyond = static_cast<std::int64_t>(vd::api::keysBeyondOnePiece<vd::domain::FeedbackRoute>());
  addAccepted(20001, 20000 + beyond);
  const Caller boss = admin();
  const std::string long_list =
      "/api/fendo/routes/feedback/get?date_from=20001&date_to=" + std::to_string(20000 + beyond);
  {
    const auto held = holdPlaces(boss.user_id);
    ASSERT_EQ(held.size(), std::size_t{vd::domain::kDefaultMaxStreamedAnswersPerUser});
    EXPECT_EQ(list(boss, "?date_from=8301&date_to=8302").status, 200);
    // The service records a request once it has answered it: let the short
    // list's requests settle first.
    std::size_t asked = kpdc().requests().size();
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      asked = std::max(asked, kpdc().requests().size());
    }
    const Streamed busy = callStreamed(&MeasuringTickets::getRoutesFeedback, long_list, boss);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, "Server busy\n");
    EXPECT_EQ(kpdc().requests().size(), asked);
    EXPECT_EQ(callStreamed(&MeasuringTickets::getRoutesFeedback, long_list, admin()).status, 200);
  }
  EXPECT_EQ(callStreamed(&MeasuringTickets::getRoutesFeedback, long_list, boss).status, 200);
}

// A route deleted (as its deletion does) and a cargo edited while the list is
// taken piece by piece: the list stays whole, without the deleted route's
// entry and with the edited cargo as it is now.
TEST(FeedbackList, ARouteDeletedOrEditedBetweenTwoPiecesLeavesTheListWhole) {
  addAccepted(11001, 11300);
  const std::string spec = addSpecification("5556");
  std::vector<std::string> routes, cargo;
  for (std::int64_t date : {11002, 11003}) {  // among the last entries of the list
    routes.push_back(addRoute(addLadder()));
    cargo.push_back(addCargo(routes.back(), {.invoice_nr = "E-" + std::to_string(date), .date = date}));
    addLine(cargo.back(), spec, 1);
    addFeedback(cargo.back(), 2, "");
  }
  const Caller boss = admin();
  const Streamed got =
      callStreamed(&MeasuringTickets::getRoutesFeedback, "/api/fendo/routes/feedback/get?date_from=11001&date_to=11300",
                   boss, {}, [&](int piece) {
                     if (piece != 1) return;
                     ASSERT_TRUE(Env::get().store().Routes->DeleteRoute(routes[0]));
                     for (const char* table : {"route_cargo", "shared_route_cargo"}) {
                       exec(std::string("UPDATE ") + table + " SET invoice_nr = 'E-X' WHERE id = ?", cargo[1]);
                     }
                   });
  ASSERT_EQ(got.status, 200);
  ASSERT_GE(got.pieces, 2);
  EXPECT_FALSE(got.aborted);
  std::vector<vd::domain::FeedbackRoute> entries;
  ASSERT_TRUE(vd::json::decode(got.body, entries)) << got.body.substr(0, 200);
  EXPECT_EQ(entries.size(), 301u);
  int edited = 0;
  for (const auto& e : entries) {
    EXPECT_NE(e.RouteCargoID, cargo[0]);
    if (e.RouteCargoID == cargo[1]) {
      ++edited;
      EXPECT_EQ(e.InvoiceNR, "E-X");
    }
  }
  EXPECT_EQ(edited, 1);
}

}  // namespace measuring_tickets_test

}  // namespace integration_measuring_tickets
