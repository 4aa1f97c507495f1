// Creations guarded by a rule of uniqueness, each sent many times at once:
// one row is stored and every other request gets the refusal that a later
// request gets one at a time.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "api/harvests.hpp"
#include "api/roles.hpp"
#include "fixture.hpp"
#include "integration/certificates/fixture.hpp"
#include "integration/clients/fixture.hpp"
#include "integration/harvesters/fixture.hpp"
#include "integration/logyards/fixture.hpp"

namespace integration_races {

namespace races_test {

namespace {

namespace ce = integration_certificates::certificates_test;
namespace cl = integration_clients::clients_test;
namespace hv = integration_harvesters::harvesters_test;
namespace ly = integration_logyards::logyards_test;

// Returns the count as text, so that several counts can be joined with spaces and compared in one
// go with a string such as "1 1 10".
template <class... A>
std::string count(std::string_view statement, const A&... args) {
  return std::to_string(scalar(statement, args...));
}

// One row of the table below: what to send at once, what the database must hold afterwards and how
// the replies must divide. The functions capture the test's locals by reference, so a Race must
// not outlive them.
struct Race {
  std::string endpoint;
  // The counts in replies must add up to this number, as 1 + 19 or 10 + 10 do for 20.
  int n;
  std::function<Reply(int)> request;    // the i-th of the requests sent at once
  std::function<std::string()> stored;  // the counts of the rows the rule allows one of
  // Compared as a whole string, so it needs the same order of counts and the same single spaces
  // that stored puts between them.
  std::string want_stored;
  // A success is keyed as "200 " with nothing after the space, while a refusal carries its full
  // text up to the closing newline.
  std::map<std::string, int> replies;  // "status body" -> how many
};

// The set-up gives each race rows of its own, then the table is run from top to bottom. Requests
// within a race overlap, but the races themselves follow one another.
TEST(ParallelCreations, StoreOneRowAndRefuseTheRestAsOneAtATime) {
  cl::setCompany();
  const Caller boss = admin();

  const vd::domain::Client client = cl::clientBody("Dubultklikšķis", {vd::domain::kPartnerTransporters});
  // Just an id to hang certificates on; this test creates no client row for it.
  const std::string partner = "partner-" + vd::utils::NewID().substr(0, 8);
  // The two certificates must differ in number: the company race counts client_certificates by
  // number alone, so a shared number would also count the partner's row.
  const vd::domain::Certificate client_cert = ce::body(ce::addType(), ce::fresh("K-"));
  const vd::domain::Certificate company_cert = ce::body(ce::addType(), ce::fresh("U-"));
  const vd::domain::Source source = ly::created(ly::request("Ozoli"));
  const std::string attribute = ly::addAttribute("OZ", "Ozols");
  const std::string logger = vd::utils::NewID();
  const vd::domain::Source logged = hv::sourceOf(logger);
  const std::string harvester = hv::addMachine(logger, "harvester");
  const std::string forecast_source = vd::utils::NewID();
  const std::string forecast =
      R"([{"id":"","species":"ozols","sortimentu_grupa":"zāģbaļķi","papinet_prefix":"P","percentage":50,"m3":10}])";
  // Holds a single permission instead of being an administrator, so the employee race also shows
  // that this permission is enough to create employees.
  const Caller hirer = callerWith("create_client_employees");
  // A fresh address, because the employee race counts users and employees by it and must see no
  // rows but its own.
  const std::string email = "e" + vd::utils::NewID().substr(0, 12) + "@darbs.lv";
  const std::string employer[] = {"emp-a-" + vd::utils::NewID().substr(0, 8),
                                  "emp-b-" + vd::utils::NewID().substr(0, 8)};

  const Race races[] = {
      {"POST /api/fendo/clients/create",
       20,
       [&](int) { return cl::createClient(client, boss); },
       [&] { return count("SELECT COUNT(*) FROM clients WHERE name = ? AND deleted_at = 0", client.Name); },
       "1",
       {{"200 ", 1}, {"400 klients ar šādu nosaukumu jau eksistē\n", 19}}},
      {"POST /api/fendo/clients/{id}/certificates/create",
       20,
       [&](int) { return ce::createClientCert(partner, client_cert, boss); },
       [&] {
         // Counts by client and not by number, so a second live certificate of this partner would
         // show up whatever its number.
         return count("SELECT COUNT(*) FROM client_certificates WHERE client_id = ? AND deleted_at = 0", partner);
       },
       "1",
       {{"200 ", 1}, {"400 šāds numurs jau eksistē\n", 19}}},
      // The company's certificate with its client certificate and their link.
      {"POST /api/fendo/company/certificates/create",
       20,
       [&](int) { return ce::createCompanyCert(company_cert, boss); },
       [&] {
         // One creation writes to three tables, and a refused request must leave nothing in any of
         // them. Were a loser to keep its client certificate after failing on the company one, the
         // result would read "1 2 1".
         return count("SELECT COUNT(*) FROM company_certificates WHERE cert_number = ?", company_cert.CertNumber) +
                " " + count("SELECT COUNT(*) FROM client_certificates WHERE cert_number = ?", company_cert.CertNumber) +
                " " +
                count(
                    "SELECT COUNT(*) FROM clients_company_certificates l JOIN company_certificates c "
                    "ON c.id = l.company_cert_id WHERE c.cert_number = ?",
                    company_cert.CertNumber);
       },
       "1 1 1",
       {{"200 ", 1}, {"400 Bad request\n", 19}}},
      {"POST /api/fendo/sources/{id}/specifications/add",
       20,
       [&](int) { return ly::addSpecification(source.ID, attribute, boss); },
       [&] {
         // The rule covers the pair of source and attribute, so both ids are in the condition, and
         // deleted rows are left out.
         return count(
             "SELECT COUNT(*) FROM source_specifications WHERE source_id = ? AND attributes_id = ? "
             "AND deleted_at = 0",
             source.ID, attribute);
       },
       "1",
       {{"200 ", 1}, {"400 specifikācija ar šādu atribūtu jau eksistē\n", 19}}},
      {"POST /api/fendo/sources/{id}/harvesters/add",
       20,
       [&](int) { return hv::addHarvesters(logged.ID, R"({"harvesters":)" + hv::idList({harvester}) + "}", boss); },
       [&] { return count("SELECT COUNT(*) FROM source_harvesters WHERE source_id = ?", logged.ID); },
       "1",
       {{"200 ", 1}, {"400 Bad request\n", 19}}},
      {"POST /api/fendo/sources/{id}/felling-forecast/upsert",
       20,
       [&](int) {
         // The source id is given twice, in the URL and as the path value "id", and both have to
         // name the same source.
         return call(&vd::api::Harvests::upsertSourceFellingForecast, "POST",
                     "/api/fendo/sources/" + forecast_source + "/felling-forecast/upsert", boss, forecast,
                     {{"id", forecast_source}});
       },
       [&] {
         return count("SELECT COUNT(*) FROM source_felling_forecasts WHERE source_id = ? AND deleted_at = 0",
                      forecast_source);
       },
       "1",
       {{"200 ", 1}, {"409 Šī suga jau ir pievienota šai cirsmai.\n", 19}}},
      // One address for two clients, ten requests each: the first client
      // to store its employee keeps the user, and as one at a time each of
      // its requests stores another employee row of it.
      {"POST /api/fendo/clients/{id}/employee/create",
       20,
       [&](int i) {
         // Even i go to the first client and odd i to the second, so 20 requests split into ten
         // for each.
         const std::string& c = employer[i % 2];
         return call(&vd::api::Roles::createEmployee, "POST", "/api/fendo/clients/" + c + "/employee/create", hirer,
                     R"({"name":"Ada","lastname":"Koka","email":")" + email + R"("})", {{"id", c}});
       },
       [&] {
         // Counts the users with the address, the clients that employ them and the employee rows.
         // Which client wins is left to chance, so the check is that there is one distinct client
         // with ten rows, not which one it is.
         return count("SELECT COUNT(*) FROM users WHERE email = ?", email) + " " +
                count(
                    "SELECT COUNT(DISTINCT e.client_id) FROM employees e JOIN users u ON u.id = e.user_id "
                    "WHERE u.email = ? AND e.deleted_at = 0",
                    email) +
                " " +
                count(
                    "SELECT COUNT(*) FROM employees e JOIN users u ON u.id = e.user_id "
                    "WHERE u.email = ? AND e.deleted_at = 0",
                    email);
       },
       "1 1 10",
       {{"200 ", 10}, {"409 Lietotājs jau ir reģistrēts citā uzņēmumā\n", 10}}},
  };
  for (const Race& race : races) {
    const auto replies = parallel(race.n, race.request);
    // The rows are counted after parallel has handed back the replies, so no request of this race
    // is still writing.
    EXPECT_EQ(race.stored(), race.want_stored) << race.endpoint;
    // The maps must match exactly: a single reply with another status or text adds a key and fails
    // the race, even when the stored rows are right.
    EXPECT_EQ(tally(replies), race.replies) << race.endpoint;
  }
}

// Every pair of a logyard and a specification of one source carries one
// zero forward, seeded by whichever of the two is made second.
TEST(ParallelCreations, ALogyardAndASpecificationMadeTogetherGetOneZeroForward) {
  cl::setCompany();
  const Caller boss = admin();
  // How the two requests interleave is up to the scheduler, so the race is repeated, with a new
  // source and attribute each time.
  for (int round = 0; round < 5; ++round) {
    const vd::domain::Source source = ly::created(ly::request("Bērzi"));
    const std::string attribute = ly::addAttribute("BZ", "Bērzs");
    // Replies are read by request index below: 0 is the logyard and 1 the specification.
    const auto replies = parallel(2, [&](int i) {
      return i == 0 ? ly::createLogyard(ly::logyardOf(source.ID), boss)
                    : ly::addSpecification(source.ID, attribute, boss);
    });
    // Stops the test here, since the ids decoded next would mean nothing in a refused reply.
    ASSERT_EQ(replies[0].status, 200) << replies[0].body;
    ASSERT_EQ(replies[1].status, 200) << replies[1].body;
    const std::string logyard = replies[0].as<vd::domain::SourceLogyard>().ID;
    const std::string specification = replies[1].as<vd::domain::SourceSpecification>().ID;
    // A count of 0 would mean that neither request saw the other's row, and 2 that both seeded the
    // pair.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_forwards WHERE logyard_id = ? AND specification_id = ? "
                     "AND amount = 0 AND deleted_at = 0",
                     logyard, specification),
              1)
        << "round " << round;
  }
}

}  // namespace

}  // namespace races_test

}  // namespace integration_races
