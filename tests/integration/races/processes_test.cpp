// Two server processes on one database: the measuring-ticket import runs in
// one of them at a time, and each night's jobs run once.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "fixture.hpp"
#include "integration/measuring_tickets/fixture.hpp"
#include "support/app.hpp"
#include "support/fake_kpdc.hpp"
#include "support/http_client.hpp"
#include "support/one_night.hpp"
#include "support/workdir.hpp"

namespace integration_races {

namespace races_test {

namespace {

namespace mt = integration_measuring_tickets::measuring_tickets_test;
using vd::testing::FakeKpdc;

// The company, whose VAT number the car sync looks up, and the stored KPDC
// pair, `age` seconds old.
void kpdcWorld(const FakeKpdc& kpdc, std::int64_t age) {
  exec("DELETE FROM company");
  seed("company", {{"id", "c0mpany"}, {"name", "Meža SIA"}, {"vat_nr", "LV1"}, {"created_at", 1}, {"updated_at", 1}});
  exec("DELETE FROM kpdc_access_token");
  seed("kpdc_access_token", {{"id", vd::utils::NewID()},
                             {"token", kpdc.token()},
                             {"refresh_token", kpdc.refreshToken()},
                             {"created_at", now() - age}});
}

std::size_t requestsTo(const FakeKpdc& kpdc, const std::string& method, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : kpdc.requests()) n += r.method == method && r.target.rfind(path, 0) == 0;
  return n;
}

// `verdane start` in a folder of its own over this binary's database, its
// KPDC service the fake.
struct Server {
  explicit Server(const FakeKpdc& kpdc) : port(vd::testing::freePort()) {
    dir.write("config/services.json", R"({"KpdcSettings":{"BaseURL":")" + kpdc.baseURL() + R"(/"}})");
    process = std::make_unique<vd::testing::ServerProcess>(
        dir.path(), std::vector<std::string>{"start", "--port", std::to_string(port)});
  }
  vd::testing::WorkDir dir;
  int port;
  std::unique_ptr<vd::testing::ServerProcess> process;
};

TEST(TwoServerProcesses, ImportEachMeasuringTicketOnce) {
  db();
  FakeKpdc kpdc;
  kpdcWorld(kpdc, 0);
  mt::setCursor(0);
  seedOnce(
      "source_logyards",
      {{"id", "ly-any"}, {"name", "Krautuve"}, {"location", "{}"}, {"source_id", "no-source"}, {"waypoints", "null"}});
  const std::string cargo = mt::addCargo(mt::addRoute(mt::addLadder()), {.invoice_nr = "W-77"});
  const std::string line = mt::addLine(cargo, mt::addSpecification("7777"), 8);
  mt::addFeedback(cargo);
  kpdc.setDocuments({{101, "W-77", "2024-03-02 10:00:00"}});
  // The ticket takes a while to fetch, so that two imports at once overlap.
  kpdc.setTicket(101, {200, mt::ticket({{"7777", "6"}}), false, {}, std::chrono::milliseconds(300)});

  Server first(kpdc), second(kpdc);
  ASSERT_TRUE(first.process->waitForPort(first.port)) << first.process->err();
  ASSERT_TRUE(second.process->waitForPort(second.port)) << second.process->err();
  const Caller clerk = callerWith("view_route_cargo_feedback");
  std::vector<vd::testing::HttpResponse> answers(2);
  std::vector<std::thread> clerks;
  for (int i = 0; i < 2; ++i) {
    clerks.emplace_back([&, i] {
      vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>((i == 0 ? first : second).port));
      answers[i] = client.get("/api/fendo/routes/feedback/get", {{"Authorization", "Bearer " + clerk.token}});
    });
  }
  for (std::thread& t : clerks) t.join();

  for (const auto& answer : answers) EXPECT_EQ(answer.status, 200) << answer.body << first.process->err();
  EXPECT_EQ(requestsTo(kpdc, "POST", "/api/soap"), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kpdc_feedback WHERE cargo_id = ? AND deleted_at = 0", cargo), 1);
  EXPECT_EQ(scalar<double>("SELECT amount_accepted FROM route_cargo_assortments WHERE id = ?", line), 6);
  EXPECT_EQ(scalar("SELECT status FROM route_cargo_feedback WHERE cargo_id = ?", cargo), 1);
  EXPECT_EQ(mt::cursor(), 101);
}

// The application as a server process builds it over its folder, with its
// own pool, so its database locks are its own.
vd::testing::AppPtr serverApp(const vd::testing::WorkDir& dir, const FakeKpdc& kpdc) {
  auto cfg = vd::config::LoadConfig(dir.path());
  EXPECT_TRUE(cfg);
  auto st = vd::store::NewNewStore(*(*cfg)->Get());
  EXPECT_TRUE(st);
  auto a = vd::testing::makeApp(std::move(*st), std::move(*cfg));
  vd::testing::servicesOf(*a).KpdcSettings.BaseURL = kpdc.baseURL();
  return a;
}

TEST(TwoServerProcesses, RunEachNightsJobsOnce) {
  db();
  FakeKpdc kpdc;
  kpdcWorld(kpdc, 8 * 24 * 3600);  // old enough for the token job to renew it
  kpdc.addOrganisation({"LV1", 77, "GLN-77"});
  seed("transporter_cars", {{"id", vd::utils::NewID()},
                            {"client_id", "client"},
                            {"license_plate", "LV-1"},
                            {"created_at", 1},
                            {"updated_at", 1}});
  vd::testing::WorkDir dir;
  auto one = serverApp(dir, kpdc), other = serverApp(dir, kpdc), late = serverApp(dir, kpdc);

  // Both wake for the same night; then a third that wakes after they ended.
  const auto start = vd::testing::OneNight::nextStart();
  std::vector<std::thread> nights;
  for (vd::app::App* a : {one.get(), other.get()}) {
    nights.emplace_back([a, start] {
      vd::testing::OneNight clock(start);
      vd::testing::runNightlyJobs(*a, clock);
    });
  }
  for (std::thread& t : nights) t.join();
  vd::testing::OneNight clock(start);
  vd::testing::runNightlyJobs(*late, clock);

  EXPECT_EQ(requestsTo(kpdc, "POST", "/oauth/token"), 1u);
  EXPECT_EQ(requestsTo(kpdc, "GET", "/api/openapi/token/organization_by_reg/"), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM nightly_job_runs"), 1);
}

}  // namespace

}  // namespace races_test

}  // namespace integration_races
