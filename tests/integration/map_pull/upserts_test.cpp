// The mirror upserts the map-data pull uses: for each table the insert, the
// update with the columns it keeps, and the JSON texts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/handlers.hpp"
#include "utils/id.hpp"

namespace integration_map_pull {

namespace map_pull_test {

using namespace vd;
using namespace vd::testing::handlers;
namespace domain = vd::domain;

inline vd::store::Store& store() { return Env::get().store(); }

// A template, so that it takes whatever result type an upsert returns. ASSERT_TRUE leaves this
// helper and not the calling test, which goes on after a reported failure.
template <class R>
void ok(const R& r) {
  ASSERT_TRUE(r) << r.error().message;
}

// Runs a query with the id as its one parameter. The tests join several columns with CONCAT, so
// that a single comparison covers them.
std::string text(const std::string& sql, const std::string& id) { return scalar<std::string>(sql, id); }

// Calls each upsert twice for the same id, first as an insert, then as an update with another
// name, a deletion and a new federation name. Between the two a local kpdc_id is set, which the
// update must leave alone.
TEST(MirrorUpserts, RatesAndCarsTakeThePeersStampAndKeepTheLocalKpdcUnit) {
  const std::string rate_id = vd::utils::NewID(), car_id = vd::utils::NewID();
  // RateType is filled although it is not expected in the mirror: the query below finds rate_type
  // empty.
  domain::Rate rate{.ID = rate_id,
                    .RateType = "fixed",
                    .Name = "R",
                    .BasePricePerKmEmpty = 1.5,
                    .FixedKm = 9,
                    .DateFrom = 10,
                    .Crane = true,
                    .CreatedAt = 1,
                    .UpdatedAt = 2};
  // The peer's KpdcID of 77 must not be taken over; a new mirror row starts with 0.
  domain::TransporterCar car{.ID = car_id,
                             .ClientID = "cl",
                             .LicensePlate = "AB-1",
                             .Weight = 40,
                             .UserID = std::vector<std::string>{"u1"},
                             .KpdcID = 77,
                             .CreatedAt = 1,
                             .UpdatedAt = 2};
  ok(store().Administration->UpdateFederationRates({rate}, "fedB", "Bērzi"));
  ok(store().ClientData->UpdateFederationTransporterCars({car}, "fedB", "Bērzi"));
  EXPECT_EQ(text("SELECT CONCAT(name, '|', base_price_per_km_empty, '|', crane, '|', rate_type, '|', federation_id, "
                 "'|', federation_name) FROM shared_rates WHERE id = ?",
                 rate_id),
            "R|1.5|1||fedB|Bērzi");
  EXPECT_EQ(text("SELECT CONCAT(license_plate, '|', kpdc_id, '|', federation_name) FROM shared_transporter_cars "
                 "WHERE id = ?",
                 car_id),
            "AB-1|0|Bērzi");

  // The second pull updates the same rows; this server's own KPDC look-up stays.
  exec("UPDATE shared_transporter_cars SET kpdc_id = 5 WHERE id = ?", car_id);
  // Changes made to the same objects, so the ids stay and the next calls hit the existing rows.
  rate.Name = "R2";
  rate.DeletedAt = 9;
  car.LicensePlate = "AB-2";
  car.DeletedAt = 9;
  ok(store().Administration->UpdateFederationRates({rate}, "fedB", "Bērzi 2"));
  ok(store().ClientData->UpdateFederationTransporterCars({car}, "fedB", "Bērzi 2"));
  // COUNT(*) of 1 shows that the second call updated the row and did not add another under the
  // same id.
  EXPECT_EQ(text("SELECT CONCAT(name, '|', deleted_at, '|', federation_name, '|', COUNT(*)) FROM shared_rates "
                 "WHERE id = ?",
                 rate_id),
            "R2|9|Bērzi 2|1");
  // The 5 written locally is still there, while plate and deletion follow the peer.
  EXPECT_EQ(text("SELECT CONCAT(license_plate, '|', kpdc_id, '|', deleted_at, '|', COUNT(*)) FROM "
                 "shared_transporter_cars WHERE id = ?",
                 car_id),
            "AB-2|5|9|1");
}

TEST(MirrorUpserts, TimbersWriteTheirCodeListsAndAttributesFollowThePeer) {
  struct Case {
    std::optional<std::vector<std::string>> codes;
    std::string stored;
  };
  // A missing list and an empty one are stored differently, as the texts null and []. Neither
  // becomes an SQL NULL.
  const std::vector<Case> cases = {
      {std::vector<std::string>{"1101"}, "[\"1101\"]"}, {std::nullopt, "null"}, {std::vector<std::string>{}, "[]"}};
  for (const auto& c : cases) {
    domain::Product p{.ID = vd::utils::NewID(), .Code = "P", .PapinetAltCodes = c.codes, .CreatedAt = 3};
    ok(store().Products->UpdateFederationTimbers({p}, "fedB", "B"));
    EXPECT_EQ(text("SELECT papinet_alt_codes FROM shared_timbers WHERE id = ?", p.ID), c.stored);
    // The second call brings a new code and a created_at of 4. The code is taken, but created_at
    // keeps the 3 from the insert.
    p.Code = "P2";
    p.CreatedAt = 4;
    ok(store().Products->UpdateFederationTimbers({p}, "fedB", "B"));
    EXPECT_EQ(text("SELECT CONCAT(code, '|', created_at) FROM shared_timbers WHERE id = ?", p.ID), "P2|3");
  }

  // The federation name set on the record must lose against the one passed to the call.
  domain::ProductAttribute a{.ID = vd::utils::NewID(),
                             .ProductID = "t1",
                             .TimberProperties = "old",
                             .Length = 3,
                             .FederationName = "ignored",
                             .CreatedAt = 1};
  ok(store().Products->UpdateFederationTimbersAttributes({a}, "fedB", "B"));
  // The update takes the properties, the length and the renamed federation; created_at stays at 1
  // although the record now says 7.
  a.TimberProperties = "new";
  a.Length = 4;
  a.CreatedAt = 7;
  ok(store().Products->UpdateFederationTimbersAttributes({a}, "fedB", "B renamed"));
  EXPECT_EQ(text("SELECT CONCAT(timber_properties, '|', length, '|', federation_name, '|', created_at) FROM "
                 "shared_timber_attributes WHERE id = ?",
                 a.ID),
            "new|4|B renamed|1");
}

// A destination keeps the federation id it carries, while its federation name comes from the call.
// Its deleted_at is stored as sent, in both directions.
TEST(MirrorUpserts, DestinationsKeepTheirOwnStampAndDeletion) {
  // The id fedC differs from the fedB of the call, so the stored value shows which of the two was
  // used.
  domain::Destination d{.ID = vd::utils::NewID(),
                        .Name = "Osta",
                        .FederationID = "fedC",
                        .FederationName = "not stored",
                        .DeletedAt = 1700000900};
  ok(store().Destinations->UpdateFederationDestinations({d}, "fedB", "From answer"));
  // The lists that were not set are written as the text null, the unset location as an object with
  // both coordinates 0.
  EXPECT_EQ(text("SELECT CONCAT(federation_id, '|', federation_name, '|', working_days, '|', printables, '|', "
                 "waypoints, '|', location, '|', deleted_at) FROM shared_destinations WHERE id = ?",
                 d.ID),
            "fedC|From answer|null|null|null|{\"lat\":0,\"lng\":0}|1700000900");
  // The second call sets the days, takes the deletion back and offers a created_at of 55. That
  // last value is ignored: the insert stored 0 and 0 remains.
  d.Days = std::vector<std::string>{"Mon"};
  d.DeletedAt = 0;
  d.CreatedAt = 55;
  ok(store().Destinations->UpdateFederationDestinations({d}, "fedB", "Renamed"));
  // Selecting by fedC as well makes sure that the update reached the row under its own stamp.
  EXPECT_EQ(text("SELECT CONCAT(working_days, '|', federation_name, '|', deleted_at, '|', created_at) FROM "
                 "shared_destinations WHERE id = ? AND federation_id = 'fedC'",
                 d.ID),
            "[\"Mon\"]|Renamed|0|0");
}

// Cargo and its lines keep their own federation id as destinations do. In addition an update must
// not move them: a cargo keeps its route and destination, a line keeps its cargo.
TEST(MirrorUpserts, CargoAndLinesAreKeyedByTheirOwnStampAndKeepTheirPlace) {
  domain::RouteCargo c{.ID = vd::utils::NewID(),
                       .RouteID = "r1",
                       .LogyardID = "l1",
                       .DestinationID = "d1",
                       .InvoiceNR = "A1",
                       .FederationID = "fedC",
                       .CreatedAt = 1};
  domain::RouteCargoAssortment l{.ID = vd::utils::NewID(),
                                 .RouteCargoID = c.ID,
                                 .Amount = 2,
                                 .AmountLoaded = -1,
                                 .AmountAccepted = -1,
                                 .FederationID = "fedC"};
  ok(store().Routes->UpdateFederationRouteCargo({c}, "fedB", "B"));
  ok(store().Routes->UpdateFederationRouteCargoAssortments({l}, "fedB", "B"));
  // Route and destination are changed together with invoice number and deletion. The first two
  // must be dropped and the other two stored, which gives r1 and d1 next to A2 and 8.
  c.RouteID = "r2";
  c.DestinationID = "d2";
  c.InvoiceNR = "A2";
  c.DeletedAt = 8;
  // An attempt to hang the line on another cargo. The amount of 3 sent along with it is taken, the
  // new cargo id is not.
  l.RouteCargoID = "other";
  l.Amount = 3;
  l.DeletedAt = 8;
  ok(store().Routes->UpdateFederationRouteCargo({c}, "fedB", "B2"));
  ok(store().Routes->UpdateFederationRouteCargoAssortments({l}, "fedB", "B2"));
  EXPECT_EQ(text("SELECT CONCAT(route_id, '|', destination_id, '|', invoice_nr, '|', federation_id, '|', "
                 "federation_name, '|', deleted_at) FROM shared_route_cargo WHERE id = ?",
                 c.ID),
            "r1|d1|A2|fedC|B2|8");
  EXPECT_EQ(text("SELECT CONCAT(cargo_id, '|', amount, '|', federation_id, '|', federation_name, '|', deleted_at) "
                 "FROM shared_route_cargo_assortments WHERE id = ?",
                 l.ID),
            c.ID + "|3|fedC|B2|8");
}

// Here the stamp passed to the call wins: feedback and KPDC answer both say fedX and are stored
// under fedB. The route has no stamp and gets fedB too.
TEST(MirrorUpserts, FeedbackRoutesAndKpdcAnswersUnderTheAnswersStamp) {
  // ConnectedFederationID is a separate column and keeps its fedA; just the owner's id is
  // replaced.
  domain::FeedbackRoute f{.ID = vd::utils::NewID(),
                          .RouteCargoID = "c1",
                          .Status = 1,
                          .FederationID = "fedX",
                          .ConnectedFederationID = "fedA",
                          .MeasuringTicketDate = 5};
  // PricePerKm ends up in the column price_per_km_empty, as the 1.25 in the query below shows.
  domain::Route r{.ID = vd::utils::NewID(), .Number = "20260101-0001", .PricePerKm = 1.25, .Draft = true};
  domain::TpAnswer k{.ID = vd::utils::NewID(),
                     .RouteCargoID = "c1",
                     .Amount = 4.5,
                     .PapinetCode = "x",
                     .IsAccepted = true,
                     .FederationID = "fedX"};
  ok(store().Routes->UpdateFederationRoutesFeedbacks({f}, "fedB", "B"));
  ok(store().Routes->UpdateFederationRoutes({r}, "fedB", "B"));
  ok(store().Routes->UpdateFederationKpdcAnswers({k}, "fedB", "B"));
  // Id lists that were not set are written as empty JSON lists, while an unset snapshot stays an
  // SQL NULL.
  EXPECT_EQ(text("SELECT CONCAT(kva_ids, certificates, eudr_ids, '|', invoice_snapshot IS NULL, '|', federation_id, "
                 "'|', connected_federation_id, '|', measuring_ticket_date) FROM shared_route_cargo_feedback "
                 "WHERE id = ?",
                 f.ID),
            "[][][]|1|fedB|fedA|5");
  EXPECT_EQ(text("SELECT CONCAT(route, '|', waypoints, '|', price_per_km_empty, '|', federation_id) FROM "
                 "shared_routes WHERE id = ?",
                 r.ID),
            "{}|[]|1.25|fedB");
  EXPECT_EQ(text("SELECT CONCAT(amount, '|', federation_id) FROM shared_kpdc_feedback WHERE id = ?", k.ID), "4.5|fedB");

  // The second round fills what was empty at the insert: a list with one id and a snapshot, which
  // even with default values is written as a JSON object.
  f.KvaIDs = {"k1"};
  f.Snapshot = domain::InvoiceSnapshot{};
  f.Status = 2;
  r.Price = 99;
  k.Amount = 5;
  ok(store().Routes->UpdateFederationRoutesFeedbacks({f}, "fedB", "B"));
  ok(store().Routes->UpdateFederationRoutes({r}, "fedB", "B"));
  ok(store().Routes->UpdateFederationKpdcAnswers({k}, "fedB", "B"));
  // Comparing the first character is enough to see an object in place of the earlier NULL, without
  // tying the test to the snapshot's fields.
  EXPECT_EQ(text("SELECT CONCAT(kva_ids, '|', status, '|', LEFT(invoice_snapshot, 1), '|', COUNT(*)) FROM "
                 "shared_route_cargo_feedback WHERE id = ?",
                 f.ID),
            "[\"k1\"]|2|{|1");
  EXPECT_EQ(text("SELECT CONCAT(price, '|', COUNT(*)) FROM shared_routes WHERE id = ?", r.ID), "99|1");
  EXPECT_EQ(text("SELECT CONCAT(amount, '|', COUNT(*)) FROM shared_kpdc_feedback WHERE id = ?", k.ID), "5|1");
}

// An upsert of several records is not undone when one of them fails. It stops at that record, so a
// caller must expect part of the list to be stored.
TEST(MirrorUpserts, AFailedRecordEndsTheListAndKeepsTheOnesBefore) {
  std::vector<domain::Route> routes(3);
  for (auto& r : routes) r.ID = vd::utils::NewID();
  // The bad record sits in the middle so that there is one before it and one after it.
  routes[1].ID = std::string(40, 'x');  // longer than the key column: refused
  auto r = store().Routes->UpdateFederationRoutes(routes, "fedB", "B");
  ASSERT_FALSE(r);
  // rfind with position 0 matches at the start alone, so the text after the prefix is left open.
  EXPECT_EQ(r.error().message.rfind("failed to insert into shared_routes: ", 0), 0u) << r.error().message;
  // Of the two good ids one is found: the first was stored before the failure, the third was not
  // reached.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_routes WHERE id IN (?, ?)", routes[0].ID, routes[2].ID), 1);
}

}  // namespace map_pull_test

}  // namespace integration_map_pull
