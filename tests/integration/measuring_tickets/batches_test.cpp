// The clerk's feedback list read a batch of entries at a time and written as
// it is read.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <tuple>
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

namespace detail_batches_test {

// The receiver's acceptance of the cargo, as its feedback form sends it:
// every live line accepted at `amount` (its specification kept).
void accept(const std::string& cargo, double amount) {
  vd::domain::FeedbackRoute acceptance;
  acceptance.RouteCargoID = cargo;
  auto& lines = acceptance.RouteCargoAssortments.emplace();
  using Line = std::tuple<std::string, std::string>;
  const auto stored = db().query<Line>(
      "SELECT id, specification_id FROM route_cargo_assortments WHERE cargo_id = ? AND deleted_at = 0", cargo);
  ASSERT_TRUE(stored);
  for (const auto& [id, spec] : *stored) {
    auto& line = lines.emplace_back();
    line.ID = id;
    line.SpecificationID = spec;
    line.AmountAccepted = amount;
    line.Price = 30;
  }
  auto accepted = Env::get().store().Routes->PatchRoutesFeedback(acceptance, {"", "Meža SIA"});
  ASSERT_TRUE(accepted) << accepted.error().message;
}

// Entries of status 1 (a ticket applied, the lines not accepted) of cargo
// dated from..to, each with two lines on a route of its own; returns the
// cargo ids by date.
std::map<std::int64_t, std::string> addTicketed(std::int64_t from, std::int64_t to) {
  kpdc();
  const std::string spec = addSpecification("5557");
  const std::string rate = addLadder();
  std::map<std::int64_t, std::string> out;
  for (std::int64_t date = from; date <= to; ++date) {
    const std::string cargo = addCargo(addRoute(rate), {.invoice_nr = "T-" + std::to_string(date), .date = date});
    addLine(cargo, spec, 4);
    addLine(cargo, spec, 6);
    addFeedback(cargo, 1, "");
    out.emplace(date, cargo);
  }
  return out;
}

// The list of the range as a reader takes it, `between` running before each
// piece after the first; the entries by cargo id.
std::map<std::string, vd::domain::FeedbackRoute> readPaused(std::int64_t from, std::int64_t to,
                                                            const std::function<void()>& between) {
  const std::string target =
      "/api/fendo/routes/feedback/get?date_from=" + std::to_string(from) + "&date_to=" + std::to_string(to);
  const Streamed got = callStreamed(&MeasuringTickets::getRoutesFeedback, target, admin(), {}, [&](int piece) {
    if (piece == 0) between();
  });
  EXPECT_EQ(got.status, 200);
  EXPECT_GE(got.pieces, 2);
  EXPECT_FALSE(got.aborted);
  std::vector<vd::domain::FeedbackRoute> entries;
  EXPECT_TRUE(vd::json::decode(got.body, entries)) << got.body.substr(0, 200);
  std::map<std::string, vd::domain::FeedbackRoute> out;
  for (auto& e : entries) out.emplace(e.RouteCargoID, std::move(e));
  return out;
}

}  // namespace detail_batches_test

// The receiver accepts a cargo of the first piece and two of the last while
// the reader pauses after the first piece: each entry's status and accepted
// volumes are of one state, those of the first piece both of before, the
// later ones both of after.
TEST(FeedbackList, EntriesAcceptedWhileTheReaderPausesComeWhole) {
  const auto cargo = addTicketed(12001, 12300);
  const std::string first = cargo.at(12300), last = cargo.at(12001), before_last = cargo.at(12002);
  const auto entries = readPaused(12001, 12300, [&] {
    for (const auto& id : {first, last, before_last}) accept(id, 7.5);
  });
  ASSERT_EQ(entries.size(), 300u);
  for (const auto& [id, e] : entries) {
    ASSERT_TRUE(e.RouteCargoAssortments);
    ASSERT_EQ(e.RouteCargoAssortments->size(), 2u) << id;
    std::size_t accepted = 0;
    for (const auto& line : *e.RouteCargoAssortments) accepted += line.AmountAccepted == 7.5 ? 1 : 0;
    EXPECT_EQ(accepted, e.Status == 2 ? 2u : 0u) << id << " status " << e.Status;
  }
  EXPECT_EQ(entries.at(first).Status, 1);  // made before the acceptance
  EXPECT_EQ(entries.at(last).Status, 2);
  EXPECT_EQ(entries.at(before_last).Status, 2);
}

// Entries whose route, cargo or feedback row goes away between two pieces
// are left out, each named in the log by the line of what went.
TEST(FeedbackList, EntriesGoneBetweenTwoPiecesAreLeftOutWithTheirLines) {
  const auto cargo = addTicketed(13001, 13300);
  auto& routes = *Env::get().store().Routes;
  auto routeOf = [](const std::string& id) {
    return db().scalar<std::string>("SELECT route_id FROM route_cargo WHERE id = ?", id).value_or("");
  };
  struct Case {
    std::int64_t date;  // among the last entries
    const char* what;
    std::function<void(const std::string& cargo)> goes;
    std::string line;
  };
  const Case cases[] = {
      {13001, "route deleted", [&](const std::string& id) { ASSERT_TRUE(routes.DeleteRoute(routeOf(id))); },
       "No route cargo found for cargoID: "},
      {13002, "route row gone",
       [&](const std::string& id) { exec("UPDATE routes SET deleted_at = 7 WHERE id = ?", routeOf(id)); },
       "No route found for cargoID: "},
      {13003, "mirror cargo gone",
       [](const std::string& id) { exec("UPDATE shared_route_cargo SET deleted_at = 7 WHERE id = ?", id); },
       "No route cargo found for cargoID: "},
      {13004, "feedback set aside",
       [](const std::string& id) { exec("UPDATE route_cargo_feedback SET deleted_at = 1 WHERE cargo_id = ?", id); },
       "No route cargo found for cargoID: "},
  };
  ::testing::internal::CaptureStderr();
  const auto entries = readPaused(13001, 13300, [&] {
    for (const Case& c : cases) c.goes(cargo.at(c.date));
  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(entries.size(), 300u - std::size(cases));
  for (const Case& c : cases) {
    const std::string& id = cargo.at(c.date);
    EXPECT_FALSE(entries.contains(id)) << c.what;
    EXPECT_NE(log.find(c.line + id), std::string::npos) << c.what;
  }
}

}  // namespace measuring_tickets_test

}  // namespace integration_measuring_tickets
