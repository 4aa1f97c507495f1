// The matching of the nightly car sync: plates, the unit a company may use
// now, and the new kpdc_id of each car.

#include "app/kpdc_car_sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_kpdc.hpp"

namespace unit_app_kpdc {

namespace {

using vd::domain::CarError;
using vd::domain::CarUpdate;
using vd::domain::KPDCUnit;
using vd::domain::TransporterCar;
using vd::testing::kpdcTimeFromNow;

// The same company in two forms: sharing entries and unit owners hold the number, while the
// matching functions take the text. The two must change together, or none of the owned or shared
// cases would match.
constexpr std::int64_t kOwn = 77;
constexpr std::string_view kOwnID = "77";

// Builds a unit with the fields these tests vary and leaves the others at their defaults. Without
// the last argument the unit is shared with nobody, so only its owner can match.
KPDCUnit unit(std::int64_t id, std::int64_t owner, std::string plate,
              std::vector<vd::domain::KpdcUnitSharing> sharing = {}) {
  KPDCUnit u;
  u.ID = id;
  u.OrganisationID = owner;
  u.Vehicle.RegNo = std::move(plate);
  u.TransportUnitSharing = std::move(sharing);
  return u;
}

TEST(CarSyncMatching, PlatesNormalise) {
  // Letters are upper-cased before the filter that keeps A-Z and 0-9. That is why the dotless i
  // (bytes C4 B1), whose capital is a plain I, survives as "IZ9", while ā becomes Ā and is
  // dropped, leaving "B1". A plate with nothing usable gives an empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"lv 1234", "LV1234"}, {"LV-1234", "LV1234"}, {"ab-123", "AB123"}, {"AB 123", "AB123"}, {"---", ""}, {"", ""},
      {"āb1", "B1"},         {"\xC4\xB1z9", "IZ9"},
  };
  for (const auto& [plate, normalised] : cases) EXPECT_EQ(vd::app::normalizeLicensePlate(plate), normalised) << plate;
}

TEST(CarSyncMatching, AccessibleUnitByOwnerAndOpenWindow) {
  // The moment of the sync, in whole seconds as the service writes its windows.
  const std::string now_text = kpdcTimeFromNow(0);
  // Parsed back from the text instead of read from the clock, so that it equals the bounds in
  // from_now and until_now exactly. A clock value with a fraction of a second would lie just past
  // now_text and turn the "opens exactly now" case into an open window.
  const auto now = std::chrono::system_clock::time_point(*vd::domain::ParseKpdcTime(now_text));
  const vd::domain::KpdcUnitSharing open{kOwn, kpdcTimeFromNow(-86400), kpdcTimeFromNow(365 * 86400)};
  const vd::domain::KpdcUnitSharing closed{kOwn, kpdcTimeFromNow(-2 * 86400), kpdcTimeFromNow(-86400)};
  // Both bounds are exclusive: a window that starts at now is not open yet, and one that ends at
  // now is already closed.
  const vd::domain::KpdcUnitSharing from_now{kOwn, now_text, kpdcTimeFromNow(86400)};
  const vd::domain::KpdcUnitSharing until_now{kOwn, kpdcTimeFromNow(-86400), now_text};
  const vd::domain::KpdcUnitSharing no_end{kOwn, kpdcTimeFromNow(-86400), ""};
  const vd::domain::KpdcUnitSharing to_other{88, kpdcTimeFromNow(-86400), kpdcTimeFromNow(86400)};
  struct Case {
    const char* what;
    std::vector<KPDCUnit> units;
    std::int64_t want;
  };
  // A result of -1 means that no unit is usable. In the second case unit 1 is passed over because
  // 88 owns it and shares it with nobody. Unit 2 is then found through its second sharing entry,
  // since the first names company 88.
  const Case cases[] = {
      {"owned", {unit(501, kOwn, "X")}, 501},
      {"another's, then one shared now", {unit(1, 88, "X"), unit(2, 88, "X", {to_other, open})}, 2},
      {"window closed", {unit(3, 88, "X", {closed})}, -1},
      {"window opens exactly now", {unit(4, 88, "X", {from_now})}, -1},
      {"window closes exactly now", {unit(8, 88, "X", {until_now})}, -1},
      {"unreadable end skipped", {unit(5, 88, "X", {no_end})}, -1},
      {"unreadable entry skipped, a later one open", {unit(6, 88, "X", {no_end, open})}, 6},
      {"shared to another only", {unit(7, 88, "X", {to_other})}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(vd::app::findAccessibleUnitID(c.units, kOwnID, now), c.want) << c.what;
}

TEST(CarSyncMatching, EachCarGetsItsValue) {
  // Six units give three keys: LV1234, AB1 and CD2. "AB 1" and "ab1" normalise to the same key, so
  // AB1 keeps both units, and the search has to get past 600, which is not shared, to reach 601.
  const std::vector<KPDCUnit> units = {
      unit(501, kOwn, "LV-1234"),
      unit(600, 88, "AB 1"),
      unit(601, 88, "ab1", {{kOwn, kpdcTimeFromNow(-86400), kpdcTimeFromNow(365 * 86400)}}),
      unit(700, 88, "CD2", {{kOwn, kpdcTimeFromNow(-2 * 86400), kpdcTimeFromNow(-86400)}}),
      unit(800, 88, "", {}),    // no truck plate: not in the map
      unit(801, 88, "--", {}),  // a plate of nothing: not in the map
  };
  const auto map = vd::app::CreateKPDCLookupMap(units);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("AB1").size(), 2u);

  struct Car {
    std::string id, plate;
    std::int64_t kpdc_id;
  };
  // The last number is the kpdc_id the car has before the sync. An update is expected when the new
  // value differs from it: ZZ 9 goes from 5 to 0, while QQ already has 0 and yields an error
  // without an update. Cars with an unusable plate keep their 42 and 43.
  const Car cars[] = {
      {"owned", "lv 1234", 0}, {"shared", "AB-1", 0}, {"closed", "cd 2", 0},        {"unknown", "ZZ 9", 5},
      {"hyphens", "---", 42},  {"empty", "", 43},     {"unchanged", "LV1234", 501}, {"unknown-unchanged", "QQ", 0},
  };
  std::vector<TransporterCar> list;
  for (const Car& c : cars) {
    TransporterCar t;
    t.ID = c.id;
    t.LicensePlate = c.plate;
    t.KpdcID = c.kpdc_id;
    list.push_back(t);
  }
  const auto [updates, errors] = vd::app::ProcessAllCars(list, kOwnID, map);
  // Flattened to pairs so that one comparison covers the values, the order of the cars and the
  // absence of extra updates.
  std::vector<std::pair<std::string, std::int64_t>> written;
  for (const CarUpdate& u : updates) written.emplace_back(u.CarID, u.KpdcID);
  EXPECT_EQ(written, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"owned", 501}, {"shared", 601}, {"closed", -1}, {"unknown", 0}}));
  // The texts quote the plate as stored on the car ('cd 2'), not its normalised form. Of these
  // five errors the count below takes three: closed, unknown and unknown-unchanged, so "not
  // accessible" counts as not found too.
  std::vector<std::string> texts;
  for (const CarError& e : errors) texts.push_back(e.CarID + ": " + e.Error);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "closed: vehicle 'cd 2' not accessible for company 77",
                       "unknown: vehicle 'ZZ 9' not found in KPDC",
                       "hyphens: invalid license plate format",
                       "empty: empty license plate",
                       "unknown-unchanged: vehicle 'QQ' not found in KPDC",
                   }));
  // The plate-format errors do not count as not found.
  EXPECT_EQ(vd::app::countNotFoundErrors(errors), 3);
}

TEST(CarSyncMatching, SummaryShowsAFailedBulkWriteWithoutCar) {
  vd::domain::SyncResult result;
  // The second entry stands for the whole bulk write, with "0" as car ID and BULK_UPDATE in place
  // of a plate. Its log line must carry the message alone, without the "Car ID ... (...)" prefix
  // that c1 gets.
  result.Errors = {{"c1", "lv 1", "vehicle 'lv 1' not found in KPDC"}, {"0", "BULK_UPDATE", "Bulk update failed: x"}};
  result.NotFound = 1;
  ::testing::internal::CaptureStderr();
  // The summary goes to stderr, so the capture has to start before this call and be read after it.
  vd::app::logSyncSummary(result, "Mēs SIA");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[INFO] Company: Mēs SIA\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR]   Car ID c1 (lv 1): vehicle 'lv 1' not found in KPDC\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR]   Bulk update failed: x\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[WARN] 1 cars were not found in KPDC system\n"), std::string::npos) << log;
}

}  // namespace

}  // namespace unit_app_kpdc
