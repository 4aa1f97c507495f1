// The clerk's feedback list read a batch of entries at a time and written as
// it is read.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "api/json_stream.hpp"
#include "domain/clients.hpp"
#include "domain/config.hpp"
#include "domain/feedback.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"
#include "store/sqlstore/measuring_tickets.hpp"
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

vd::store::Result<void> read(Batches& got, std::int64_t from, std::int64_t to, std::size_t batch) {
  vd::domain::Client company;
  company.ID = "c0mpany";
  company.Name = "Meža SIA";
  return vd::sqlstore::measuring_tickets::GetRoutesFeedback(
      db(), company, from, to,
      [&](std::vector<vd::domain::FeedbackRoute>&& entries) {
        got.sizes.push_back(entries.size());
        for (const auto& e : entries) got.entries.push_back(vd::json::encode(e).value_or(""));
        return true;
      },
      batch);
}

}  // namespace detail_batches_test

using namespace detail_batches_test;

// Batches of two give the entries of one read, in its order; a cargo that
// fails the list in a later batch ends it after the batches before.
TEST(FeedbackList, BatchesGiveTheWholeListAndEndAtAFailure) {
  const auto cargo = addAccepted(8001, 8005);
  Batches whole, batched;
  ASSERT_TRUE(read(whole, 8001, 8005, 1000));
  ASSERT_TRUE(read(batched, 8001, 8005, 2));
  EXPECT_EQ(whole.sizes, std::vector<std::size_t>{5});
  EXPECT_EQ(batched.sizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(batched.entries, whole.entries);
  ASSERT_EQ(whole.entries.size(), 5u);
  EXPECT_NE(whole.entries.front().find(cargo.back()), std::string::npos);  // newest cargo first

  // The oldest cargo has no mirror row: the list fails when its batch is read.
  const std::string route = addRoute(addLadder());
  const std::string broken = vd::utils::NewID();
  seed("route_cargo", {{"id", broken}, {"route_id", route}, {"logyard_id", "ly-any"}, {"date", 8000}});
  addFeedback(broken, 2, "");
  Batches cut;
  auto failed = read(cut, 8000, 8005, 2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "No route cargo found for cargoID: " + broken);
  EXPECT_EQ(cut.sizes, (std::vector<std::size_t>{2, 2}));
  exec("DELETE FROM route_cargo_feedback WHERE cargo_id = ?", broken);
}

// A long list goes out as it is read, in the bytes of the whole answer.
TEST(FeedbackList, ALongListGoesOutAsItIsRead) {
  addAccepted(8101, 8200);
  const Caller boss = admin();
  const std::string target = "/api/fendo/routes/feedback/get?date_from=8101&date_to=8200";
  const Reply whole = list(boss, "?date_from=8101&date_to=8200");
  ASSERT_EQ(whole.status, 200) << whole.body;
  ASSERT_GT(whole.body.size(), std::size_t{64 << 10});
  const Streamed streamed = callStreamed(&MeasuringTickets::getRoutesFeedback, target, boss);
  EXPECT_GE(streamed.pieces, 2);
  EXPECT_EQ(streamed.body, whole.body);
}

// With the caller's places among the heavy answers all held, the list is
// 503 "Server busy"; another caller is served, and so is the caller once
// the places are free.
TEST(FeedbackList, ACallerWithAllPlacesHeldIsServerBusy) {
  addAccepted(8301, 8302);
  const Caller boss = admin();
  {
    std::vector<vd::api::StreamPlace> held;
    for (auto p = vd::api::StreamPlaces::process().take(boss.user_id); p;
         p = vd::api::StreamPlaces::process().take(boss.user_id)) {
      held.push_back(std::move(p));
    }
    ASSERT_EQ(held.size(), std::size_t{vd::domain::kDefaultMaxStreamedAnswersPerUser});
    const Reply busy = list(boss, "?date_from=8301&date_to=8302");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, "Server busy\n");
    EXPECT_EQ(list(admin(), "?date_from=8301&date_to=8302").status, 200);
  }
  EXPECT_EQ(list(boss, "?date_from=8301&date_to=8302").status, 200);
}

}  // namespace measuring_tickets_test

}  // namespace integration_measuring_tickets
