// Transporter cars and trailers through their handlers: the KPDC unit id of a
// car's plate, the failures of the KPDC service, and the drivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/fleet.hpp"
#include "fixture.hpp"

namespace integration_fleet {

namespace fleet_test {

// Each test gets the company's row, its stored token and a fake KPDC service with six units. Car
// handlers called in-process then look their plates up there, so the stored kpdc_id can be
// compared with a known unit.
class Cars : public ::testing::Test {
 protected:
  void SetUp() override {
    companyAtKpdc(kpdc);
    // A loan gives the borrower, its start and its end, the times in seconds from now: 86400 is
    // one day. Unit 601 lists a loan to organisation 99 before the company's, so reading the first
    // loan alone would miss it. Unit 901 is listed before 902 with the same plate for the same
    // reason.
    kpdc.setUnits({
        {501, kOrganisation, "LV-1234", "TR-1", {}},
        // Lent to the company now, by another organisation.
        {601,
         88,
         "AB 777",
         "",
         {{99, vd::testing::kpdcTimeFromNow(-3600), vd::testing::kpdcTimeFromNow(3600)},
          {kOrganisation, vd::testing::kpdcTimeFromNow(-3600), vd::testing::kpdcTimeFromNow(3600)}}},
        // Lent to the company until yesterday.
        {701,
         88,
         "CD-888",
         "",
         {{kOrganisation, vd::testing::kpdcTimeFromNow(-172800), vd::testing::kpdcTimeFromNow(-86400)}}},
        // Lent to the company from tomorrow, then a unit of another organisation only.
        {801,
         88,
         "EF-999",
         "",
         {{kOrganisation, vd::testing::kpdcTimeFromNow(86400), vd::testing::kpdcTimeFromNow(172800)}}},
        {901, 88, "GH-100", "", {{99, vd::testing::kpdcTimeFromNow(-3600), vd::testing::kpdcTimeFromNow(3600)}}},
        // A unit lent to another organisation only, then the same plates owned by the company.
        {902, kOrganisation, "GH-100", "", {}},
    });
  }

  // GoogleTest builds a new fixture object for each test, so each has its own client and its
  // counts and lists hold no cars of other tests.
  std::string client = vd::utils::NewID();
  vd::testing::FakeKpdc kpdc;
};

TEST_F(Cars, CreateStoresTheUnitOfThePlateThatTheCompanyMayUseNow) {
  struct Case {
    const char* plate;
    // The result tells two failures apart: -1 when a unit has the plate but the company may not
    // use it now, 0 when no unit was found.
    std::int64_t kpdc_id;
  } cases[] = {
      {"LV-1234", 501},  // owned by the company
      {"lv 1234", 501},  // the same plate after normalising
      {"ab777", 601},    // lent to the company now
      {"CD-888", -1},    // lent only in the past
      {"EF 999", -1},    // lent only in the future
      {"GH-100", 902},   // a unit of another organisation is passed over
      {"ZZ-000", 0},     // no unit
      {"", 0},           // no plate
  };
  for (const Case& c : cases) {
    Reply r = createCar(client, R"({"LicensePlate":")" + std::string(c.plate) + R"(","Weight":40,"Crane":true})");
    ASSERT_EQ(r.status, 200) << c.plate << ": " << r.body;
    const auto car = r.as<vd::domain::TransporterCar>();
    EXPECT_EQ(car.KpdcID, c.kpdc_id) << c.plate;
    // Normalising serves the look-up alone: "lv 1234" finds unit 501, yet the car keeps the plate
    // as it was typed.
    EXPECT_EQ(car.LicensePlate, c.plate);
    EXPECT_EQ(scalar("SELECT kpdc_id FROM transporter_cars WHERE id = ?", car.ID), c.kpdc_id) << c.plate;
  }
  // The organisation was asked for by the company's VAT number, with the stored token.
  const auto seen = kpdc.requests();
  // This must be an ASSERT, since front() on an empty vector is undefined behaviour.
  ASSERT_FALSE(seen.empty());
  // The first request belongs to the first case, which shows that the organisation is looked up
  // before the unit.
  EXPECT_EQ(seen.front().target, "/api/openapi/token/organization_by_reg/" + std::string(kCompanyVat));
  EXPECT_EQ(seen.front().header("Authorization"), "Bearer " + kpdc.token());
}

TEST_F(Cars, UpdateStoresTheLookedUpUnitAndNeverTheSentOne) {
  Reply r = createCar(client, R"({"LicensePlate":"ZZ-000"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto car = r.as<vd::domain::TransporterCar>();
  // The second plate has no unit, so the row has to go from 501 back to 0 and a kept old id would
  // fail.
  for (const auto& [plate, expected] :
       std::vector<std::pair<std::string, std::int64_t>>{{"LV1234", 501}, {"ZZ-1", 0}}) {
    car.LicensePlate = plate;
    // No unit of the fake service has the id 55, so finding it afterwards would mean that the
    // handler took the value from the body.
    car.KpdcID = 55;
    Reply u = updateCar(car);
    ASSERT_EQ(u.status, 200) << u.body;
    EXPECT_EQ(u.as<vd::domain::TransporterCar>().KpdcID, expected) << plate;
    EXPECT_EQ(scalar("SELECT kpdc_id FROM transporter_cars WHERE id = ?", car.ID), expected) << plate;
  }
}

// Without a usable KPDC answer about the company, a car is not created and an
// update stores no unit.
TEST_F(Cars, WithoutTheCompanysOrganisationCreateIsRefusedAndUpdateStoresZero) {
  // The car is made while the service still works, because creating one is refused in each
  // situation below. The updates need an existing car.
  Reply made = createCar(client, R"({"LicensePlate":"LV-1234"})");
  ASSERT_EQ(made.status, 200) << made.body;
  auto car = made.as<vd::domain::TransporterCar>();

  // Each arrange step breaks one thing in an otherwise working setup, so a refusal can be put down
  // to that one cause.
  struct Situation {
    const char* what;
    std::function<void()> arrange;
  } situations[] = {
      {"no stored token", [&] { setKpdcToken(""); }},
      {"a VAT number the service does not know", [&] { setCompany("LV49999999999"); }},
      {"no company VAT number", [&] { setCompany(""); }},
      {"no KPDC service configured", [&] { useKpdc(""); }},
      {"a service that is not listening",
       [&] { useKpdc("http://127.0.0.1:" + std::to_string(vd::testing::freePort())); }},
      {"a service that never answers",
       [&] {
         // The limit is cut from the default 30 seconds to 500 ms, otherwise waiting for the
         // silent service could outlast the five seconds allowed below.
         kpdc.hang();
         useKpdc(kpdc.baseURL(), std::chrono::milliseconds(500));
       }},
  };
  for (const Situation& s : situations) {
    // Running SetUp again puts back the company, token, address and time limit that the previous
    // situation changed.
    SetUp();
    // The previous round left 0 in the row. Without 501 put back, the check for 0 below would pass
    // even if the update wrote nothing.
    exec("UPDATE transporter_cars SET kpdc_id = 501 WHERE id = ?", car.ID);
    s.arrange();
    // The clock covers the create and the update together, so the five seconds bound both
    // look-ups.
    const auto started = std::chrono::steady_clock::now();
    // Counting the client's rows before and after shows that a refused create leaves nothing
    // behind, which the status alone would not prove.
    const std::int64_t before = scalar("SELECT COUNT(*) FROM transporter_cars WHERE client_id = ?", client);
    Reply refused = createCar(client, R"({"LicensePlate":"LV-1234"})");
    EXPECT_EQ(refused.status, 400) << s.what;
    EXPECT_EQ(refused.body, "Bad request\n") << s.what;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transporter_cars WHERE client_id = ?", client), before) << s.what;

    // Neither the stored 501 nor the sent 55 may survive: the update succeeds but stores 0.
    car.KpdcID = 55;
    Reply updated = updateCar(car);
    EXPECT_EQ(updated.status, 200) << s.what << ": " << updated.body;
    EXPECT_EQ(scalar("SELECT kpdc_id FROM transporter_cars WHERE id = ?", car.ID), 0) << s.what;
    // Each look-up ends within its time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << s.what;
  }
}

TEST_F(Cars, TheTokenAppearsInNoLogLineNorErrorEvenWhenTheServiceEchoesIt) {
  // The failure body repeats the token, so code that copied the service's answer into a log line
  // or an error would be caught.
  kpdc.failWith(500, "{\"error\":\"bad token " + kpdc.token() + "\"}");
  ::testing::internal::CaptureStderr();
  // The capture spans the handler call and both direct calls, and it ends before the assertions so
  // that their own output stays visible.
  Reply refused = createCar(client, R"({"LicensePlate":"LV-1234"})");
  // The operations are called directly as well, because the handler answers only "Bad request" and
  // hides the error text that has to be checked.
  auto organization = Env::get().operations<vd::app::Kpdc>().GetKpdcGlobalIDByRegNo(kCompanyVat);
  auto unit = Env::get().operations<vd::app::Kpdc>().getKpdcVehicleIDByRegNo("LV-1234", "", "77");
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(refused.status, 400);
  ASSERT_FALSE(organization);
  ASSERT_FALSE(unit);
  // A failed look-up carries 0, not the -1 that stands for a unit the company may not use.
  EXPECT_EQ(unit.error().result, 0);
  for (const std::string& text : {log, organization.error(), unit.error().message}) {
    // This search guards the next one: an empty text would hold no token either, so the failure
    // must first be seen to be reported.
    EXPECT_NE(text.find("API returned error status: 500"), std::string::npos) << text;
    EXPECT_EQ(text.find(kpdc.token()), std::string::npos) << text;
  }
}

TEST_F(Cars, CreateBodiesTakeTheirOwnKeysInAnyLetterCaseButNoSnakeCase) {
  const std::string driver = vd::utils::NewID();
  Reply camel =
      createCar(client, R"({"licensePlate":"LV-1234","weight":12,"crane":true,"userId":[")" + driver + "\"]}");
  ASSERT_EQ(camel.status, 200) << camel.body;
  auto car = camel.as<vd::domain::TransporterCar>();
  EXPECT_EQ(car.LicensePlate, "LV-1234");
  EXPECT_EQ(car.Weight, 12);
  EXPECT_TRUE(car.Crane);
  EXPECT_EQ(car.UserID, (std::vector<std::string>{driver}));

  // Letter case is ignored in keys but an underscore is not, so license_plate and user_id match
  // nothing. They are dropped without an error and the car is still created.
  Reply snake = createCar(client, R"({"license_plate":"LV-1234","weight":12,"crane":true,"user_id":["x"]})");
  ASSERT_EQ(snake.status, 200) << snake.body;
  const auto bare = entryOf<vd::domain::TransporterCar>(listCars(client), snake.as<vd::domain::TransporterCar>().ID);
  EXPECT_EQ(bare.LicensePlate, "");
  EXPECT_EQ(bare.Weight, 12);  // "weight" is the key Weight in another letter case
  EXPECT_EQ(bare.UserID, std::nullopt);

  // A body that does not decode is refused before the permission is checked.
  Reply fractional = createCar(client, R"({"Weight":1.5})", callerWith(""));
  // The caller has no rights, so 400 instead of 403 shows that decoding comes first.
  EXPECT_EQ(fractional.status, 400);
  EXPECT_EQ(fractional.body, "Bad request\n");
}

TEST_F(Cars, DriversFollowTheUpdatesList) {
  const std::string a = vd::utils::NewID(), b = vd::utils::NewID(), c = vd::utils::NewID();
  Reply none = createCar(client, R"({"LicensePlate":"LV-1234"})");
  ASSERT_EQ(none.status, 200);
  const std::string bare_id = none.as<vd::domain::TransporterCar>().ID;
  // The raw text is searched because decoding would hide the key names and their order. It also
  // pins null, not an empty list, for a car without drivers.
  EXPECT_NE(listCars(client).body.find(R"("id":")" + bare_id + R"(","client_id":")" + client +
                                       R"(","license_plate":"LV-1234","weight":0,"crane":false,"user_id":null)"),
            std::string::npos);

  Reply made = createCar(client, R"({"LicensePlate":"LV-1234","UserID":[")" + b + "\",\"" + c + "\"]}");
  ASSERT_EQ(made.status, 200);
  auto car = made.as<vd::domain::TransporterCar>();
  // The id of b's link is remembered to show later that the update keeps this row and does not
  // replace it with a new one.
  const std::string b_link =
      scalar<std::string>("SELECT id FROM car_users WHERE car_id = ? AND user_id = ?", car.ID, b);

  // Going from {b, c} to {a, b} covers three outcomes at once: a is added, b stays and c is ended.
  car.UserID = std::vector<std::string>{a, b};
  ASSERT_EQ(updateCar(car).status, 200);
  // The ids are generated, so it is not known whether a or b sorts first. Sorting in SQL and using
  // min and max here gives both sides the same order.
  EXPECT_EQ(scalar<std::string>("SELECT GROUP_CONCAT(user_id ORDER BY user_id) FROM car_users WHERE car_id = ? AND "
                                "deleted_at = 0",
                                car.ID),
            std::min(a, b) + "," + std::max(a, b));
  EXPECT_EQ(
      scalar<std::string>("SELECT id FROM car_users WHERE car_id = ? AND user_id = ? AND deleted_at = 0", car.ID, b),
      b_link);
  // An ended link stays in the table with its time of deletion, so c's row can still be read.
  EXPECT_GT(scalar("SELECT deleted_at FROM car_users WHERE car_id = ? AND user_id = ?", car.ID, c), 0);
  // A missing list becomes an empty one, which fails the comparison below instead of reading an
  // optional without a value.
  auto listed =
      entryOf<vd::domain::TransporterCar>(listCars(client), car.ID).UserID.value_or(std::vector<std::string>{});
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{std::min(a, b), std::max(a, b)}));

  // Deleting the car ends the car and every link to it.
  Reply gone = call(&Fleet::deleteTransporterCar, "POST", path(client, "/transporters/cars/" + car.ID + "/delete"),
                    admin(), "", {{"id", client}, {"car_id", car.ID}});
  EXPECT_EQ(gone.status, 200);
  // entryOf returns an empty record when the id is not listed, so an empty ID means that the car
  // is gone from the list.
  EXPECT_EQ(entryOf<vd::domain::TransporterCar>(listCars(client), car.ID).ID, "");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM car_users WHERE car_id = ? AND deleted_at = 0", car.ID), 0);
}

TEST_F(Cars, ListsArePermittedByTheRoutePagesOrTheirOwnRight) {
  ASSERT_EQ(createCar(client, R"({"LicensePlate":"LV-1234"})").status, 200);
  const Caller routes = callerWith("view_routes");
  const Caller trailers = callerWith("view_client_transporter_trailers");
  struct Case {
    const char* source;
    const Caller* who;
    // The expected statuses of the two lists. With view_routes, copy-route opens both and
    // transporters-data neither; without a source, the trailers right opens the trailers alone.
    int cars, trailers;
  } cases[] = {
      {"copy-route", &routes, 200, 200},
      {"transporters-data", &routes, 403, 403},
      {"", &trailers, 403, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listCars(client, c.source, *c.who).status, c.cars) << c.source;
    Reply t =
        call(&Fleet::getTransporterTrailers, "GET",
             path(client, "/transporters/trailers?source=" + std::string(c.source)), *c.who, "", {{"id", client}});
    EXPECT_EQ(t.status, c.trailers) << c.source;
  }
  // A client without cars gets an empty array, not null.
  EXPECT_EQ(listCars(vd::utils::NewID()).body, "[]\n");
}

TEST_F(Cars, TrailersAreCreatedRenamedAndEnded) {
  Reply made = call(&Fleet::createTransporterTrailer, "POST", path(client, "/transporters/trailers/create"), admin(),
                    R"({"licensePlate":"TR-77","license_plate":"ignored"})", {{"id", client}});
  ASSERT_EQ(made.status, 200) << made.body;
  auto trailer = made.as<vd::domain::TransporterTrailer>();
  EXPECT_EQ(trailer.LicensePlate, "TR-77");

  trailer.LicensePlate = "TR-78";
  // The path names the trailer "x" while the body holds the real id. The rename still reaches the
  // trailer, so the body decides which record changes.
  Reply renamed = call(&Fleet::updateTransporterTrailer, "POST", path(client, "/transporters/trailers/x/update"),
                       admin(), vd::json::encode(trailer).value(), {{"id", client}, {"trailer_id", "x"}});
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  // Both times may fall on the same clock tick, so equal values are accepted.
  EXPECT_GE(renamed.as<vd::domain::TransporterTrailer>().UpdatedAt, trailer.UpdatedAt);

  auto list = [&] {
    return call(&Fleet::getTransporterTrailers, "GET", path(client, "/transporters/trailers"), admin(), "",
                {{"id", client}});
  };
  EXPECT_EQ(entryOf<vd::domain::TransporterTrailer>(list(), trailer.ID).LicensePlate, "TR-78");
  for (const std::string& id : {trailer.ID, vd::utils::NewID()}) {  // an unknown trailer is no error
    Reply gone =
        call(&Fleet::deleteTransporterTrailer, "POST", path(client, "/transporters/trailers/" + id + "/delete"),
             admin(), "", {{"id", client}, {"trailer_id", id}});
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(gone.body, "");
  }
  // Both ended and unknown trailers are out of the way by now, and the fresh client never had
  // another, so the list is exactly empty.
  EXPECT_EQ(list().body, "[]\n");
}

}  // namespace fleet_test

}  // namespace integration_fleet
