// The nightly car sync against a fake KPDC service: the daily job writes the
// changed kpdc_id values and logs the summary.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <tuple>

#include "app/kpdc_car_sync.hpp"
#include "support/fake_kpdc.hpp"
#include "support/fake_peer.hpp"
#include "support/handlers.hpp"
#include "support/one_night.hpp"

namespace integration_kpdc_car_sync {

namespace kpdc_car_sync_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::testing::FakeKpdc;
using vd::testing::kpdcTimeFromNow;

constexpr const char* kVat = "LV40003000001";
constexpr std::int64_t kDay = 86400;
// Seeded cars get this as updated_at. A car that still shows 7 after a run was not written, while
// a written one carries a current time.
constexpr std::int64_t kOldStamp = 7;

// The company, the stored token pair of `kpdc` and a service knowing the
// company as organisation 77; no cars.
void world(const FakeKpdc& kpdc, const std::string& vat = kVat) {
  // Env is shared between the tests and a new FakeKpdc comes with its own address, so the setting
  // has to be pointed at it before a run.
  Env::get().services().KpdcSettings.BaseURL = kpdc.baseURL();
  exec("DELETE FROM company");
  seed("company", {{"id", "c0mpany"}, {"name", "Mēs SIA"}, {"vat_nr", vat}, {"created_at", 1}, {"updated_at", 1}});
  exec("DELETE FROM kpdc_access_token");
  // The stored pair is the fake's own, so the bearer header of a recorded request can be compared
  // with kpdc.token() afterwards.
  seed("kpdc_access_token", {{"id", vd::utils::NewID()},
                             {"token", kpdc.token()},
                             {"refresh_token", kpdc.refreshToken()},
                             {"created_at", now()}});
  exec("DELETE FROM transporter_cars");
}

// Adds a live car unless deleted_at is given. The plate is stored as written, because matching
// different spellings of one plate is part of what is tested.
void addCar(const std::string& id, const std::string& plate, std::int64_t kpdc_id, std::int64_t deleted_at = 0) {
  seed("transporter_cars", {{"id", id},
                            {"client_id", "client"},
                            {"license_plate", plate},
                            {"kpdc_id", kpdc_id},
                            {"created_at", 1},
                            {"updated_at", kOldStamp},
                            {"deleted_at", deleted_at}});
}

// kpdc_id and updated_at by car id.
std::map<std::string, std::pair<std::int64_t, std::int64_t>> cars() {
  // There is no filter on deleted_at, so a test can also read back a deleted car and see that the
  // run left it alone.
  auto rows = db().query<std::tuple<std::string, std::int64_t, std::int64_t>>(
      "SELECT id, kpdc_id, updated_at FROM transporter_cars");
  // ASSERT_TRUE cannot be used in a function that returns a value. A failed query is recorded here
  // and gives an empty map, on which a caller's at() then throws.
  EXPECT_TRUE(rows);
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
  if (rows)
    for (auto& [id, kpdc_id, updated] : *rows) out[id] = {kpdc_id, updated};
  return out;
}

// The added newline ties the text to the end of a log line, so a longer message with the same
// beginning does not match. Whatever stands before the text on its line is ignored.
bool holds(const std::string& log, const std::string& line) { return log.find(line + "\n") != std::string::npos; }

using vd::testing::OneNight;

TEST(CarSync, TheDailyJobWritesTheChangedCars) {
  FakeKpdc kpdc;
  world(kpdc);
  kpdc.addOrganisation({kVat, 77, "GLN-77"});
  // The company is organisation 77. Unit 501 is its own. Unit 601 belongs to 88 but has a period
  // for 77 from yesterday to a year ahead, 600 carries the same plate without a period, and the
  // period of 700 ended yesterday.
  kpdc.setUnits({
      {501, 77, "LV-1234", "", {}},
      {600, 88, "AB1", "", {}},
      {601, 88, "AB1", "TR1", {{77, kpdcTimeFromNow(-kDay), kpdcTimeFromNow(365 * kDay)}}},
      {700, 88, "CD2", "", {{77, kpdcTimeFromNow(-2 * kDay), kpdcTimeFromNow(-kDay)}}},
  });
  // The spellings differ from the service's on purpose: "lv 1234" has to match "LV-1234", so case,
  // spaces and hyphens must not count.
  addCar("owned", "lv 1234", 0);
  addCar("shared", "ab 1", 0);
  addCar("closed", "CD-2", 0);
  addCar("unknown", "ZZ 9", 5);
  addCar("hyphens", "---", 42);
  addCar("right", "LV1234", 501);
  addCar("deleted", "lv 1234", 0, 3);

  OneNight clock;
  ::testing::internal::CaptureStderr();
  // Runs the sync as one of the nightly jobs, where the other tests call the operation directly,
  // so this also covers that the job is scheduled.
  vd::testing::runNightlyJobs(Env::get().app(), clock);
  const std::string log = ::testing::internal::GetCapturedStderr();

  const auto after = cars();
  // The current period makes "shared" take 601 and not 600, an ended period gives -1, and an
  // unknown plate replaces 5 with 0. A plate of hyphens alone and a deleted car keep what they
  // had.
  const std::map<std::string, std::int64_t> want = {{"owned", 501},  {"shared", 601}, {"closed", -1}, {"unknown", 0},
                                                    {"hyphens", 42}, {"right", 501},  {"deleted", 0}};
  for (const auto& [id, kpdc_id] : want) EXPECT_EQ(after.at(id).first, kpdc_id) << id;
  // now() is read after the run, so an exact comparison could fail once a second has passed. The
  // 60 seconds of slack still lie far above the old stamp.
  for (const char* id : {"owned", "shared", "closed", "unknown"}) EXPECT_GE(after.at(id).second, now() - 60) << id;
  for (const char* id : {"hyphens", "right", "deleted"}) EXPECT_EQ(after.at(id).second, kOldStamp) << id;

  EXPECT_TRUE(holds(log, "[INFO] Successfully updated: 4 cars")) << log;
  // The two are "closed" and "unknown", which are also among the four updated: not being found is
  // itself written, as -1 or 0.
  EXPECT_TRUE(holds(log, "[INFO] Not found in KPDC: 2 cars")) << log;
  EXPECT_TRUE(holds(log, "[INFO] Executing single UPDATE for 4 cars")) << log;
  const auto seen = kpdc.requests();
  // Has to stop the test on a mismatch, since the next lines index into the list.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].target, std::string("/api/openapi/token/organization_by_reg/") + kVat);
  EXPECT_EQ(seen[2].target, "/api/openapi/token/transports/units");
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer " + kpdc.token());
}

TEST(CarSync, NoVatNumberFailsBeforeAnyRequest) {
  FakeKpdc kpdc;
  world(kpdc, "");
  addCar("car", "lv 1234", 9);
  auto run = Env::get().operations<vd::app::KpdcCarSync>().SyncAllCarsWithKPDCBulk();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "failed to get KPDC company ID: registration number cannot be empty");
  // The empty number is caught before the service is contacted, so nothing is recorded there and
  // the car keeps its 9.
  EXPECT_TRUE(kpdc.requests().empty());
  EXPECT_EQ(cars().at("car").first, 9);
}

// An empty units list sends every car with a usable plate to 0; more cars
// than one statement carries are written in several, in one run.
TEST(CarSync, EmptyUnitsListClearsEveryUsablePlate) {
  FakeKpdc kpdc;
  world(kpdc);
  kpdc.addOrganisation({kVat, 77, "GLN-77"});
  // One more than two full statements: at 1000 cars a statement, 2001 cars are written as 1000,
  // 1000 and 1.
  constexpr int kCars = 2001;
  for (int i = 0; i < kCars; ++i) {
    seed("transporter_cars", {{"id", "car" + std::to_string(i)},
                              {"client_id", "client"},
                              {"license_plate", "P " + std::to_string(i)},
                              {"kpdc_id", 5},
                              {"created_at", 1},
                              {"updated_at", 7}});
  }
  addCar("hyphens", "-", 42);

  ::testing::internal::CaptureStderr();
  auto run = Env::get().operations<vd::app::KpdcCarSync>().SyncAllCarsWithKPDCBulk();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->Updated, kCars);
  EXPECT_EQ(run->UpdatedIDs.front(), "car0");
  EXPECT_EQ(run->NotFound, kCars);  // the plate-format error is no "not found"
  // A stamp above the seeded 7 shows that the row was really written, and 5 was seeded as kpdc_id
  // so that 0 is a change.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transporter_cars WHERE kpdc_id = 0 AND updated_at > 7"), kCars);
  EXPECT_EQ(cars().at("hyphens").first, 42);
  EXPECT_TRUE(holds(log, "[WARN] KPDC API returned empty units list")) << log;
  EXPECT_EQ(log.find("[INFO] KPDC Response Statistics:"), std::string::npos);
  EXPECT_TRUE(holds(log, "[INFO] Executing single UPDATE for 1000 cars")) << log;
  EXPECT_TRUE(holds(log, "[INFO] Executing single UPDATE for 1 cars")) << log;
  EXPECT_TRUE(holds(log, "[DEBUG] Prepared 2000/2001 cars")) << log;
  EXPECT_TRUE(holds(log, "[INFO] Successfully updated: 2001 cars")) << log;
}

TEST(CarSync, NothingToChangeWritesNothing) {
  FakeKpdc kpdc;
  world(kpdc);
  kpdc.addOrganisation({kVat, 77, "GLN-77"});
  kpdc.setUnits({{501, 77, "LV-1234", "", {}}});
  // The plate matches unit 501 and the car already holds 501, so the run finds it but has nothing
  // to write.
  addCar("right", "lv 1234", 501);
  ::testing::internal::CaptureStderr();
  auto run = Env::get().operations<vd::app::KpdcCarSync>().SyncAllCarsWithKPDCBulk();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->Updated, 0);
  EXPECT_TRUE(holds(log, "[INFO] No updates to perform")) << log;
  EXPECT_EQ(log.find("Updating KPDC IDs"), std::string::npos) << log;
  EXPECT_EQ(cars().at("right").second, kOldStamp);
}

TEST(CarSync, AFailedUnitsFetchEndsTheRunWithNothingWritten) {
  struct Case {
    int status;
    std::string body, error;
  };
  // The first case fails on the status, whatever the body says. The second answers 200 with an
  // object where a list of units is expected, so it fails in parsing.
  const Case cases[] = {
      {500, "boom", "failed to get KPDC vehicles: KPDC API returned error status: 500"},
      {200, R"({"units":{}})", "failed to get KPDC vehicles: failed to parse KPDC JSON response: "},
  };
  for (const Case& c : cases) {
    FakeKpdc kpdc;
    world(kpdc);
    addCar("car", "lv 1234", 9);
    // A service that knows the organisation and fails the units.
    vd::testing::FakePeer service;
    service.on("GET", std::string("/api/openapi/token/organization_by_reg/") + kVat,
               {200, R"({"organizations":{"id":77,"global_id":"G"}})"});
    service.on("GET", "/api/openapi/token/transports/units", {c.status, c.body});
    // Must come after world(), which sets the address to that of kpdc. From here on the run talks
    // to the peer, which answers the organisation lookup and fails the units.
    Env::get().services().KpdcSettings.BaseURL = "http://127.0.0.1:" + std::to_string(service.port());
    auto run = Env::get().operations<vd::app::KpdcCarSync>().SyncAllCarsWithKPDCBulk();
    ASSERT_FALSE(run) << c.body;
    // Only the beginning is compared, because the parse error goes on with the parser's own
    // details.
    EXPECT_TRUE(run.error().starts_with(c.error)) << run.error();
    EXPECT_EQ(cars().at("car").first, 9) << c.body;
  }
}

}  // namespace kpdc_car_sync_test

}  // namespace integration_kpdc_car_sync
