// What peers read of this server: its departments, its clients of one
// partner type, its series listing, and the draw of a number for a peer's
// cargo loaded at an origin of this server.

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/federation_peer_numbers.hpp"
#include "domain/clients.hpp"
#include "domain/departments.hpp"
#include "domain/waybill_numbers.hpp"
#include "fixture.hpp"

namespace integration_waybill_numbers {

namespace waybill_numbers_test {

// Covers the endpoints other servers call, each through its handler with a caller that holds no
// permission. The listings are checked for what they add to the stored rows: the company as an
// extra entry and the names stamped on it. The last test draws numbers from one series, first in
// sequence and then from many threads, where peer draws and local issues share a single counter.
// The caller is built once and handed out by reference, so the threads can share it.
inline const Caller& peerCaller() {
  static const Caller c = callerWith("");
  return c;
}

TEST(PeerNumberEndpoints, DepartmentsEndWithTheCompany) {
  world();
  // Departments already deleted are part of the listing. A peer can only learn of the deletion if
  // the row still arrives with its deleted_at.
  seedOnce("departments", {{"id", "dClosed"}, {"name", "Slēgta"}, {"deleted_at", 7}});
  auto reply = call(&vd::api::FederationPeerNumbers::getFederationDepartmentData, "GET",
                    "/api/federation/departments/get", peerCaller());
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The raw text is checked as well, because decoding alone would not show that the key is spelled
  // and placed as expected.
  EXPECT_EQ(reply.body.rfind("{\"allDepartments\":[", 0), 0u) << reply.body;
  auto data = reply.as<vd::domain::FederationDepartmentData>();
  EXPECT_EQ(data.FederationID, "ownfed");
  EXPECT_EQ(data.FederationName, "Mēs SIA");
  ASSERT_FALSE(data.AllDepartments.empty());
  // The company is not a row of the departments table. It is added behind them as an entry of its
  // own, stamped with the federation id.
  const auto& company = data.AllDepartments.back();
  EXPECT_EQ(company.ID, "c0mp");
  EXPECT_EQ(company.FederationID, "ownfed");
  EXPECT_EQ(company.FederationName, "Mēs SIA");
  EXPECT_TRUE(std::any_of(data.AllDepartments.begin(), data.AllDepartments.end(),
                          [](const auto& d) { return d.ID == "dClosed" && d.DeletedAt == 7; }));
}

TEST(PeerNumberEndpoints, ClientsOfOnePartnerType) {
  world();
  seedOnce("clients", {{"id", "kCons"}, {"name", "Patērētājs"}, {"vat_nr", "LV5"}});
  seedOnce("clients", {{"id", "kTrans"}, {"name", "Vedējs"}, {"vat_nr", "LV6"}});
  // The type names in the query stand for stored numbers: consumers are found by 4, transporters
  // by 2.
  seedOnce("partner_type", {{"id", "pt1"}, {"type", 4}, {"client_id", "kCons"}, {"created_at", 1}, {"updated_at", 1}});
  seedOnce("partner_type", {{"id", "pt2"}, {"type", 2}, {"client_id", "kTrans"}, {"created_at", 1}, {"updated_at", 1}});
  // This row gives the company itself the consumer role, which is why it joins the clients in the
  // answer below.
  seedOnce("company_role", {{"id", "cr1"}, {"company_role", "consumers"}});
  auto get = [](const std::string& query) {
    return call(&vd::api::FederationPeerNumbers::getFederationClients, "GET", "/api/federation/clients/get" + query,
                peerCaller());
  };
  auto reply = get("?type=consumers");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto clients = reply.as<std::vector<vd::domain::Client>>();
  ASSERT_EQ(clients.size(), 2u) << reply.body;
  EXPECT_EQ(clients[0].ID, "kCons");
  EXPECT_EQ(clients[1].ID, "c0mp");
  // The company has no partner_type row, so its type is filled in to match the one asked for.
  EXPECT_EQ(clients[1].PartnerType, (std::vector<int>{4}));
  EXPECT_EQ(clients[1].CompanyType, "consumers");

  // The company does not play the transporter role: its clients only.
  auto transporters = get("?type=transporters").as<std::vector<vd::domain::Client>>();
  ASSERT_EQ(transporters.size(), 1u);
  EXPECT_EQ(transporters[0].ID, "kTrans");

  // An unknown type, a wrong capital letter and a missing type are each refused. The name has to
  // match exactly.
  for (const char* bad : {"?type=driver", "?type=Consumers", ""}) {
    auto refused = get(bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.body, "Bad request\n") << bad;
  }
}

TEST(PeerNumberEndpoints, SeriesListingStampedWithTheCompany) {
  world();
  // The listing covers all departments, so series left by other tests would change the count.
  exec("DELETE FROM invoice_numbering");
  // Belongs to a subdepartment of this server and is listed with its department id unchanged.
  seed("invoice_numbering", {{"id", "own"},
                             {"prefix", "OWN - "},
                             {"number_start", "0001"},
                             {"number_end", "1000"},
                             {"current_number", "0003"},
                             {"department_id", "dSub"},
                             {"created_at", 1},
                             {"updated_at", 1}});
  // The department exists only in the mirror, so this series is not this server's to offer and
  // must be missing from the answer.
  seed("invoice_numbering", {{"id", "peer"},
                             {"prefix", "PEE - "},
                             {"number_start", "0001"},
                             {"number_end", "1000"},
                             {"current_number", "0001"},
                             {"department_id", "dPeer"},
                             {"created_at", 1},
                             {"updated_at", 1}});
  // "companyCredentials" is a fixed text in place of a department id. Peers cannot resolve it, so
  // the answer gives the company's id instead.
  seed("invoice_numbering", {{"id", "comp"},
                             {"prefix", "CMP - "},
                             {"number_start", "0001"},
                             {"number_end", "1000"},
                             {"current_number", "0001"},
                             {"department_id", "companyCredentials"},
                             {"created_at", 1},
                             {"updated_at", 1}});
  auto reply = call(&vd::api::FederationPeerNumbers::getFederationInvoiceNumbering, "GET",
                    "/api/federation/invoice-numbering/get", peerCaller());
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto rows = reply.as<vd::domain::InvoiceNumberingAnswer>().Rows;
  // Three rows went in and two come out. The company's series comes first although it was inserted
  // last.
  ASSERT_EQ(rows.size(), 2u) << reply.body;
  EXPECT_EQ(rows[0].ID, "comp");
  EXPECT_EQ(rows[0].DepartmentID, "c0mp");
  EXPECT_EQ(rows[1].ID, "own");
  // The example joins the prefix and the current number as it stands; listing a series does not
  // advance it.
  EXPECT_EQ(rows[1].Example, "OWN - 0003");
  for (const auto& row : rows) {
    // Here the federation id is the company's id "c0mp", unlike the department listing, which
    // carries "ownfed".
    EXPECT_EQ(row.FederationID, "c0mp");
    EXPECT_EQ(row.FederationName, "Mēs SIA");
  }
}

TEST(PeerNumberEndpoints, NumberForAPeersCargoFromTheOwnSeries) {
  world();
  // Leaves dA with the one series inserted next, so every draw and the counter below concern the
  // same row.
  exec("DELETE FROM invoice_numbering WHERE department_id = 'dA'");
  // Has a suffix as well as a prefix, so the reply shows that the number is placed between them.
  seed("invoice_numbering", {{"id", "pre"},
                             {"prefix", "PRE"},
                             {"suffix", "SUF"},
                             {"number_start", "0001"},
                             {"number_end", "1000"},
                             {"current_number", "0007"},
                             {"department_id", "dA"},
                             {"mother_department", 1},
                             {"end_date", 4102444800},
                             {"created_at", 1},
                             {"updated_at", 1}});
  // The cargo "x" is not stored here. The origin in the request alone decides the series: lA leads
  // to dA.
  auto draw = [](const std::string& logyard) {
    return call(
        &vd::api::FederationPeerNumbers::generateFederationInvoiceNumber, "POST", "/api/federation/invoice-number",
        peerCaller(),
        R"({"cargo_id":"x","logyard_id":")" + logyard + R"(","warehouse_id":"","client_id":"","server_id":"ownfed"})");
  };
  auto first = draw("lA");
  ASSERT_EQ(first.status, 200) << first.body;
  // The draw advances 0007 to 0008 and returns the new value; the next one returns 0009.
  EXPECT_EQ(first.body, "{\"invoice\":\"PRE0008SUF\"}\n");
  EXPECT_EQ(first.content_type, "application/json");
  EXPECT_EQ(draw("lA").body, "{\"invoice\":\"PRE0009SUF\"}\n");

  // This logyard belongs to another server, so there is no own series to draw from. The refusal
  // leaves the counter at 0009.
  auto third = draw("lPeer");  // mirrored from another server
  EXPECT_EQ(third.status, 400);
  EXPECT_EQ(third.body, "Neizdevās piešķirt pavadzīmes numuru\n");
  EXPECT_EQ(call(&vd::api::FederationPeerNumbers::generateFederationInvoiceNumber, "POST", "/", peerCaller(), "[").body,
            "Bad request\n");
  EXPECT_EQ(counter("dA"), "0009");

  // Twenty peer draws and five local issues on one series at once.
  const Caller local = callerWith("update_routes");
  std::vector<std::string> cargo;
  // One cargo for each local issue, because a cargo takes only one number. They are added before
  // the threads start, so only the issuing itself runs at once.
  for (int i = 0; i < 5; ++i) cargo.push_back(addCargo(addRoute()));
  // Sized in advance: each thread writes its own element, so no lock is needed and the vector must
  // not grow meanwhile.
  std::vector<std::string> numbers(25);
  // Holds the threads until all 25 have arrived, so that the draws really overlap. The count must
  // equal the number of threads, or they would wait forever.
  std::latch start(25);
  std::vector<std::thread> threads;
  for (int i = 0; i < 25; ++i) {
    // The index is captured by value because the loop changes it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Threads 0 to 19 draw as a peer and 20 to 24 issue locally, using cargo 0 to 4.
      if (i < 20) {
        auto reply = draw("lA");
        // On failure the error text takes the place of the number, so it appears in the comparison
        // below instead of being lost.
        numbers[i] = reply.status == 200 ? reply.as<vd::domain::FederationInvoiceResponse>().Invoice : reply.body;
      } else {
        auto reply = call(&WaybillNumbers::generateInvoiceNumber, "POST", "/api/fendo/generate-invoice-number", local,
                          R"({"CargoID":")" + cargo[i - 20] + R"("})");
        numbers[i] = reply.status == 200 ? reply.as<std::string>() : reply.body;
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> expected;
  // The counter stood at 0009, so 25 draws give 0010 to 0034. The fixed "00" is enough because
  // each n has two digits.
  for (int n = 10; n <= 34; ++n) expected.insert("PRE00" + std::to_string(n) + "SUF");
  // A number issued twice would leave the set with fewer than 25 entries, and a skipped one would
  // be missing from it. The order in which threads got their numbers does not matter.
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()), expected);
  EXPECT_EQ(counter("dA"), "0034");
}

}  // namespace waybill_numbers_test

}  // namespace integration_waybill_numbers
