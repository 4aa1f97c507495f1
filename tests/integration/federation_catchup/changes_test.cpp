// Changes that a caught-up partner's copy shows, made by the owner after the
// partner's last pull: a rate version cut short, a client that is no longer a
// transporter, an EUDR code entered again under its number, a certificate
// type deleted. Each reaches the partner through its cursor, so that its copy
// ends as the owner holds it.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "app/assortments.hpp"
#include "app/federation_pull.hpp"
#include "domain/certificates.hpp"
#include "domain/clients.hpp"
#include "domain/rates.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"

namespace integration_federation_catchup {

namespace federation_catchup_test {

namespace {

constexpr std::int64_t kDay = 86400;

// A rate version's period and stamps as B holds it and as A mirrors it.
std::pair<std::string, std::string> rateAsHeld(const std::string& id) {
  const std::string columns = "COALESCE(MAX(CONCAT_WS('|', date_from, date_to, updated_at, deleted_at)), '')";
  return {CatchUp::owner().scalar<std::string>("SELECT " + columns + " FROM rates WHERE id = ?", id).value_or("?"),
          scalar<std::string>("SELECT " + columns + " FROM shared_rates WHERE id = ? AND federation_id = ?", id,
                              CatchUp::ownerID())};
}

std::string rateBody(const std::string& name, std::int64_t from, std::int64_t to) {
  return R"({"name":")" + name + R"(","rate_type":"default","date_from":)" + std::to_string(from) + R"(,"date_to":)" +
         std::to_string(to) + R"(,"hourly_rate":30})";
}

// B's live EUDR volume of a source, and A's copy of it.
std::pair<double, double> declaredVolume(const std::string& source) {
  return {CatchUp::owner()
              .scalar<double>(
                  "SELECT COALESCE(SUM(eudr_amount), 0) FROM source_eudr_codes WHERE source_id = ? AND deleted_at = 0",
                  source)
              .value_or(-1),
          scalar<double>("SELECT COALESCE(SUM(eudr_amount), 0) FROM shared_source_eudr_codes WHERE source_id = ? AND "
                         "federation_id = ? AND deleted_at = 0",
                         source, CatchUp::ownerID())};
}

// A pulls B's assortments of a logyard of `source` (EUDR codes included);
// "" when it ended well.
std::string pullAssortments(const std::string& source) {
  const std::string endpoint = vd::app::AssortmentsEndpoint(source, "L" + source.substr(0, 8), "K1");
  auto pulled = Env::get().operations<vd::app::Assortments>().pullAssortments(endpoint, true);
  return pulled ? std::string() : pulled.error().message;
}

struct Change {
  const char* what;
  std::function<void()> setup;  // B's rows, which A then pulls
  std::function<void()> write;  // B's change once A caught up
  // A's copy of the changed row against B's: before the change (held) and after it.
  std::function<void(bool changed)> check;
};

}  // namespace

// Each change is made after A caught up; A's next map-data pull brings it.
TEST_F(CatchUp, ACutRateVersionAndAClientNoLongerATransporterReachACaughtUpPartner) {
  const std::int64_t today = ownerNow() / kDay * kDay;
  const std::string tariff = "Tarifs " + vd::utils::NewID().substr(0, 8);
  const std::string carrier_name = "Vedejs " + vd::utils::NewID().substr(0, 8);
  const std::string mixed_name = "Pircejs " + vd::utils::NewID().substr(0, 8);
  std::string running, carrier, mixed;
  auto transporter = [](const std::string& id) {
    return [at = &id](bool changed) { EXPECT_EQ(copyOf("shared_clients", *at), changed ? 0 : 1); };
  };
  const Change changes[] = {
      {"a rate version cut short by a new version of its name",
       [&] {
         running = answeredID<vd::domain::Rate>(
             post("/api/fendo/rates/create", rateBody(tariff, today - 10 * kDay, today + 100 * kDay)));
       },
       [&] {
         EXPECT_EQ(post("/api/fendo/rates/create", rateBody(tariff, today + 5 * kDay, today + 200 * kDay)).first, 200);
       },
       [&](bool changed) {
         const auto [held, mirror] = rateAsHeld(running);
         const std::string date_to = std::to_string(changed ? today + 4 * kDay : today + 100 * kDay);
         EXPECT_NE(held.find("|" + date_to + "|"), std::string::npos) << held;
         EXPECT_EQ(mirror, held);
       }},
      {"a transporter's type removed",
       [&] {
         carrier = answeredID<vd::domain::Client>(
             post("/api/fendo/clients/create?source=transporters", clientBody("", carrier_name, "[2]")));
       },
       [&] { EXPECT_EQ(post("/api/fendo/clients/2/delete/" + carrier + "?source=transporters", "").first, 200); },
       transporter(carrier)},
      {"a transporter and consumer left a consumer only",
       [&] {
         mixed = answeredID<vd::domain::Client>(
             post("/api/fendo/clients/create?source=transporters", clientBody("", mixed_name, "[2,4]")));
       },
       [&] {
         EXPECT_EQ(
             post("/api/fendo/clients/" + mixed + "/update?source=transporters", clientBody(mixed, mixed_name, "[4]"))
                 .first,
             200);
       },
       transporter(mixed)},
      {"the company no longer a transporter",
       [] { EXPECT_EQ(post("/api/fendo/roles/company/update", R"({"Roles":["transporters"]})").first, 200); },
       [] { EXPECT_EQ(post("/api/fendo/roles/company/update", R"({"Roles":[]})").first, 200); },
       [](bool changed) { EXPECT_EQ(copyOf("shared_clients", kOwnerCompany), changed ? 0 : 1); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.setup();
    caughtUp(pull);
    c.check(false);
    c.write();
    ASSERT_EQ(pull(), "");
    c.check(true);
  }
}

// The assortments answer brings a source's EUDR codes and the certificate
// types. Whatever codes a source holds under one number (deleted and entered
// again, or spelt otherwise), the partner holds the owner's declared volume,
// caught up or pulling from scratch; a deleted type is no longer live in its
// copy.
TEST_F(CatchUp, AnEudrCodeEnteredAgainAndADeletedCertificateTypeReachACaughtUpPartner) {
  struct Codes {
    const char* what;
    std::function<void(const std::string& source, const std::string& old_code)> write;
    double declared;
  } codes[] = {
      {"the code deleted and entered again",
       [](const std::string& source, const std::string& old_code) {
         EXPECT_EQ(post("/api/fendo/sources/" + source + "/eudr/" + old_code + "/delete", "").first, 200);
         EXPECT_EQ(post("/api/fendo/sources/" + source + "/eudr/create", R"({"eudr_nr":"E1","eudr_amount":20})").first,
                   200);
       },
       20},
      {"a second code under the number, spelt otherwise",
       [](const std::string& source, const std::string&) {
         EXPECT_EQ(post("/api/fendo/sources/" + source + "/eudr/create", R"({"eudr_nr":" e1","eudr_amount":5})").first,
                   200);
       },
       15},
  };
  for (const Codes& c : codes) {
    SCOPED_TRACE(c.what);
    const std::string source = vd::utils::NewID(), old_code = vd::utils::NewID();
    ASSERT_TRUE(seed(owner(), "source_eudr_codes",
                     {{"id", old_code},
                      {"source_id", source},
                      {"eudr_nr", "E1"},
                      {"eudr_amount", 10.0},
                      {"created_at", 100},
                      {"updated_at", 100}}));
    caughtUp([&] { return pullAssortments(source); });
    EXPECT_EQ(declaredVolume(source), std::pair(10.0, 10.0));

    c.write(source, old_code);
    ASSERT_EQ(pullAssortments(source), "");
    EXPECT_EQ(declaredVolume(source), std::pair(c.declared, c.declared)) << "caught up";

    exec("DELETE FROM shared_source_eudr_codes WHERE source_id = ?", source);
    exec("DELETE FROM federation_sync_state WHERE endpoint LIKE ?", "%" + source + "%");
    ASSERT_EQ(pullAssortments(source), "");
    EXPECT_EQ(declaredVolume(source), std::pair(c.declared, c.declared)) << "from scratch";
  }

  const std::string source = vd::utils::NewID();
  const std::string type = answeredID<vd::domain::CertificateType>(
      post("/api/fendo/certificates/create", R"({"name":"FSC )" + source.substr(0, 6) + R"(","code":"FSC"})"));
  caughtUp([&] { return pullAssortments(source); });
  EXPECT_EQ(copyOf("shared_certificate_types", type), 1);
  EXPECT_EQ(post("/api/fendo/certificates/" + type + "/delete", "").first, 200);
  ASSERT_EQ(pullAssortments(source), "");
  EXPECT_EQ(copyOf("shared_certificate_types", type), 0);
}

}  // namespace federation_catchup_test

}  // namespace integration_federation_catchup
