// Effective volumes and the split of a route's costs onto one cargo's lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/reports.hpp"

namespace unit_domain {

namespace reports_test {

using vd::domain::FeedbackAssortment;
using vd::domain::ReportRoute;

// In these tests -1 for loaded or accepted stands for a volume not yet known. The fixed ID "a" is
// what the error text is searched for.
FeedbackAssortment line(double planned, double loaded, double accepted, double price = 0) {
  FeedbackAssortment a;
  a.ID = "a";
  a.Amount = planned;
  a.AmountLoaded = loaded;
  a.AmountAccepted = accepted;
  a.Price = price;
  return a;
}

// An accepted volume of 0 or more wins, even over a loaded one of -0.5; then comes the loaded
// volume, and -1 for both falls back to the planned 7. The sums differ in that last case only: a
// line with neither volume adds 0 instead of its plan. Values such as -2 that are not covered by
// these rules give an error.
TEST(ReportAmounts, StateRulesOfOneLineAndOfTheSums) {
  struct Case {
    double loaded, accepted;
    bool valid;
    double one, summed;  // GetAssortmentAmount with planned 7; the line's share of the sums
  };
  const Case cases[] = {
      {-1, -1, true, 7, 0}, {3, -1, true, 3, 3},   {-1, 2, true, 2, 2},  {3, 0, true, 0, 0},
      {0, -1, true, 0, 0},  {-2, -1, false, 0, 0}, {3, -2, false, 0, 0}, {-0.5, 1, true, 1, 1},
  };
  for (const Case& c : cases) {
    const auto a = line(7, c.loaded, c.accepted);
    auto one = vd::domain::GetAssortmentAmount(a);
    // The first line always adds its loaded 1, which explains the 1 + in the expected sum below.
    auto sum = vd::domain::SumAssortmentsAmount({line(7, 1, -1), a});
    vd::domain::Route route;
    route.ID = "r";
    vd::domain::RouteCargo cargo;
    vd::domain::RouteCargoAssortment stored;
    stored.AmountLoaded = c.loaded;
    stored.AmountAccepted = c.accepted;
    stored.Amount = 7;
    // The same line is stored twice, so the route's sum has to be twice the line's share.
    cargo.RouteCargoAssortments = std::vector{stored, stored};
    route.Cargo = std::vector{cargo};
    auto route_sum = vd::domain::SumRouteAmounts(route);
    // Asserted before the values are read, since a result that holds an error must not be
    // dereferenced.
    ASSERT_EQ(one.has_value(), c.valid) << c.loaded << " " << c.accepted;
    ASSERT_EQ(sum.has_value(), c.valid);
    ASSERT_EQ(route_sum.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_TRUE(one.error().starts_with("invalid assortment state: {ID:a ")) << one.error();
      // The cast gives "-2", the way the error text writes it, where std::to_string of a double
      // would give "-2.000000". It loses nothing, as the accepted volumes of the invalid rows are
      // whole numbers.
      EXPECT_NE(one.error().find("AmountAccepted:" + std::to_string(static_cast<int>(c.accepted))), std::string::npos)
          << one.error();
      continue;
    }
    EXPECT_EQ(*one, c.one);
    EXPECT_EQ(*sum, 1 + c.summed);
    EXPECT_EQ(*route_sum, 2 * c.summed);
  }
  // A route without a cargo list and an empty list of lines both sum to 0 and are no error.
  vd::domain::Route empty;
  EXPECT_EQ(vd::domain::SumRouteAmounts(empty).value(), 0);
  EXPECT_EQ(vd::domain::SumAssortmentsAmount({}).value(), 0);
}

// Worked through, 30 minutes x 0.5 / 8 x 2 = 3.75. With amounts of 0 the share is 0 rather than
// the result of a division by zero.
TEST(ReportAmounts, TimeShareIsMinutesTimesRateOverAmountsTimesAmount) {
  EXPECT_EQ(vd::domain::GetTransportReportMinEur(30, 0.5, 2, 0), 0);
  EXPECT_EQ(vd::domain::GetTransportReportMinEur(30, 0.5, 2, 8), 3.75);
  // The expected value repeats the order of the operations, because EXPECT_EQ compares doubles
  // exactly and another order may round differently.
  EXPECT_EQ(vd::domain::GetTransportReportMinEur(10, 0.7, 3, 9.5), 10 * 0.7 / 9.5 * 3);
}

// A route of 20 km empty and 50 km loaded, price 200, 30 sorting and 30
// idling minutes, carrying one cargo of the given lines.
ReportRoute cargoRow(std::vector<FeedbackAssortment> lines) {
  // The round numbers make the shares easy to follow: over 10 m3 the price is 20 for each m3.
  // Fotoweb, the snapshot and the e-invoice fields are left at their defaults for the tests to
  // set.
  ReportRoute in;
  in.RouteID = "route";
  in.InvoiceNR = "INV-1";
  in.RouteRecord.DistanceEmpty = 20;
  in.RouteRecord.DistanceLoaded = 50;
  in.RouteRecord.Price = 200;
  in.RouteRecord.SortingMinutes = 30;
  in.RouteRecord.IdlingMinutes = 30;
  in.RouteCargoAssortments = std::move(lines);
  return in;
}

// Collects the rows that SplitCargoCosts hands to its callback one at a time. Rows delivered
// before an error stay in the result, so a caller that cares about failure has to pass ok; the
// others may leave it null.
std::vector<ReportRoute> split(const ReportRoute& in, vd::domain::CargoCostContext ctx, bool* ok = nullptr) {
  std::vector<ReportRoute> out;
  auto r = vd::domain::SplitCargoCosts(in, ctx, [&](ReportRoute&& row) { out.push_back(std::move(row)); });
  if (ok) *ok = r.has_value();
  return out;
}

// Each line takes its part of the route by its loaded volume, not by the planned 5. The first has
// 4 of 10 m3: 20 / 10 x 4 = 8 km empty, 50 / 10 x 4 = 20 km loaded and 200 / 10 x 4 = 80 of the
// price.
TEST(CargoCostSplit, SharesOfALoadedRouteInDoublePrecision) {
  const auto in = cargoRow({line(5, 4, -1), line(5, 6, -1)});
  auto rows = split(in, {.RouteVolume = 10, .CargoVolume = 10, .RatePerMinute = 1});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].AmountAssortment, 4);
  EXPECT_EQ(rows[1].AmountAssortment, 6);
  EXPECT_EQ(rows[0].KmEmptyPerAssortment, 8);
  EXPECT_EQ(rows[1].KmEmptyPerAssortment, 12);
  EXPECT_EQ(rows[0].KmLoadedPerAssortment, 20);
  EXPECT_EQ(rows[1].KmLoadedPerAssortment, 30);
  EXPECT_EQ(rows[0].EurM3, 20);
  EXPECT_EQ(rows[0].EurRoute, 80);
  EXPECT_EQ(rows[1].EurRoute, 120);
  EXPECT_EQ(rows[0].EurKmLoaded, 4);
  EXPECT_EQ(rows[0].Sorting, 12);
  EXPECT_EQ(rows[1].Sorting, 18);
  // Idling costs half of what sorting does: the same 30 minutes give 12 for sorting but 6 here.
  EXPECT_EQ(rows[0].Idling, 6);
  EXPECT_EQ(rows[1].Idling, 9);
  EXPECT_EQ(rows[0].InvoicePriceM3, 0);
  EXPECT_EQ(rows[0].FotowebAmount, 0);
  EXPECT_EQ(rows[0].EInvoiceStatus, "NAV");
  ASSERT_EQ(rows[0].RouteCargoAssortments.size(), 1u);

  // An accepted line: the division comes before the multiplication.
  const auto accepted = cargoRow({line(5, 4, 3.5, 70), line(5, 6, -1)});
  rows = split(accepted, {.RouteVolume = 9.5, .CargoVolume = 9.5, .RatePerMinute = 1});
  ASSERT_EQ(rows.size(), 2u);
  // The line's price of 70 is divided by its accepted 3.5 m3, not by the loaded 4.
  EXPECT_EQ(rows[0].InvoicePriceM3, 20);
  EXPECT_EQ(rows[0].EurRoute, (200 / 9.5) * 3.5);
  EXPECT_EQ(rows[0].KmLoadedPerAssortment, 50 / 9.5 * 3.5);
  EXPECT_EQ(rows[0].Sorting, 30 * 1.0 / 9.5 * 3.5);

  // Nothing loaded or accepted: no shares, the planned volume still shown.
  rows = split(cargoRow({line(5, -1, -1)}), {.RouteVolume = 0, .CargoVolume = 0, .RatePerMinute = 1});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].AmountAssortment, 5);
  // With a route volume of 0 the division would give infinity or NaN, so the shares have to come
  // out as plain zeros.
  EXPECT_EQ(rows[0].EurRoute, 0);
  EXPECT_EQ(rows[0].KmEmptyPerAssortment, 0);
  EXPECT_EQ(rows[0].Sorting, 0);
}

// A fixed ten minutes are charged, and the 99 stored on the route must not count. They are spread
// over the cargo's 5 m3: 10 x 1 / 5 x 2 = 4 for the first line. Dividing by the route's 20 m3
// would give 1 instead.
TEST(CargoCostSplit, FotowebTenMinutesOverTheCargosOwnVolume) {
  auto in = cargoRow({line(2, 2, -1), line(3, 3, -1)});
  in.Fotoweb = true;
  in.RouteRecord.FotowebMinutes = 99;
  auto rows = split(in, {.RouteVolume = 20, .CargoVolume = 5, .RatePerMinute = 1});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].FotowebAmount, 4);
  EXPECT_EQ(rows[1].FotowebAmount, 6);
}

// The third line has a loaded volume of -3. The two rows before it have already been handed out by
// then, and the valid fourth line is not reached. A caller must therefore check the result before
// it uses the rows as a complete cargo.
TEST(CargoCostSplit, AnInvalidLineStopsTheCargoAfterTheEarlierRows) {
  auto in = cargoRow({line(1, 1, -1), line(2, 2, -1), line(3, -3, -1), line(4, 4, -1)});
  bool ok = true;
  auto rows = split(in, {.RouteVolume = 7, .CargoVolume = 7, .RatePerMinute = 1}, &ok);
  EXPECT_FALSE(ok);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].AmountAssortment, 2);
}

TEST(CargoCostSplit, EInvoiceStateAndNamesFromTheSnapshot) {
  auto in = cargoRow({line(1, 1, -1)});
  in.ConsumerEInvoice = true;
  in.ConsumerName = "Own name";
  in.ConsumerRegNr = "R0";
  in.InvoiceCertificates = {"FSC-1", "PEFC-2"};
  struct Case {
    std::string invoice, tdu;
    std::vector<std::string> kva;
    bool supported;
    std::string want;
  };
  // "IR" needs the invoice, the TduID and at least one entry in KvaIDs. If either of the latter
  // two is missing the state is "Nav izveidota", a destination without e-invoices gives "NAV", and
  // an empty invoice number leaves the state empty.
  const Case cases[] = {
      {"INV", "tdu", {"k"}, true, "IR"},
      {"INV", "tdu", {}, true, "Nav izveidota"},
      {"INV", "", {"k"}, true, "Nav izveidota"},
      {"INV", "tdu", {"k"}, false, "NAV"},
      {"", "tdu", {"k"}, true, ""},
  };
  for (const Case& c : cases) {
    in.InvoiceNR = c.invoice;
    in.TduID = c.tdu;
    in.KvaIDs = c.kva;
    auto rows = split(in, {.DestinationEInvoice = c.supported, .RouteVolume = 1, .CargoVolume = 1});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].EInvoiceStatus, c.want) << c.invoice << c.tdu << c.kva.size() << c.supported;
  }
  auto rows = split(in, {.RouteVolume = 1, .CargoVolume = 1});
  EXPECT_EQ(rows[0].ConsumerName, "Own name");
  EXPECT_EQ(rows[0].CertificatesString, "FSC-1, PEFC-2");
  vd::domain::InvoiceSnapshot snapshot;
  snapshot.Recipient.Name = "Recipient";
  snapshot.Recipient.RegNo = "R9";
  snapshot.CadastreNr = "123";
  // Once a snapshot is set, its recipient replaces the name and number stored on the row itself,
  // which were used in the split just before.
  in.Snapshot = std::make_shared<const vd::domain::InvoiceSnapshot>(snapshot);
  rows = split(in, {.RouteVolume = 1, .CargoVolume = 1});
  EXPECT_EQ(rows[0].ConsumerName, "Recipient");
  EXPECT_EQ(rows[0].ConsumerRegNr, "R9");
  EXPECT_EQ(rows[0].CadastreNr, "123");
  // The snapshot still holds "123", so this shows that a LogyardID takes precedence over its
  // cadastre number.
  in.LogyardID = "warehouse";
  rows = split(in, {.RouteVolume = 1, .CargoVolume = 1});
  EXPECT_EQ(rows[0].CadastreNr, "Noliktava");
}

}  // namespace reports_test

}  // namespace unit_domain
