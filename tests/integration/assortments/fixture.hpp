#pragma once

// Deliverable assortments through their handlers, over sources, logyards,
// specifications, forwards and harvests made through their own handlers and
// contracts, lines and partners' rows written with SQL.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/assortments.hpp"
#include "api/destinations.hpp"
#include "domain/destinations.hpp"
#include "integration/harvests/fixture.hpp"

namespace integration_assortments {

namespace assortments_test {

using namespace integration_harvests::harvests_test;

inline constexpr std::int64_t kHour = 3600;

// A consumer contract of the client from `from` to `to`; returns its id.
// Contracts are read in the order of their ids.
inline std::string addContract(const std::string& client, std::int64_t from, std::int64_t to,
                               const std::string& id = vd::utils::NewID()) {
  seed("consumer_contracts", {{"id", id},
                              {"client_id", client},
                              {"contract_nr", "L-1"},
                              {"date_from", from},
                              {"date_to", to},
                              {"created_at", 1},
                              {"updated_at", 1}});
  return id;
}
inline void addContractLine(const std::string& contract, const std::string& attribute, const std::string& destination) {
  seed("consumer_contracts_details", {{"id", vd::utils::NewID()},
                                      {"contract_id", contract},
                                      {"specification_id", attribute},
                                      {"destination_id", destination},
                                      {"amount", 10},
                                      {"price", 20},
                                      {"created_at", 1},
                                      {"updated_at", 1}});
}
// A contract in force now with one line.
inline std::string addActiveLine(const std::string& client, const std::string& attribute,
                                 const std::string& destination) {
  const std::string contract = addContract(client, now() - kHour, now() + kHour);
  addContractLine(contract, attribute, destination);
  return contract;
}

inline Reply deliverable(const std::string& destination, const std::string& client, const std::string& logyard,
                         const std::string& query = "", const Caller& who = boss()) {
  return call(&vd::api::Assortments::getDestinationClientAssortment, "POST",
              "/api/fendo/destinations/" + destination + "/clients/" + client + "/assortment" + query, who,
              R"({"logyard":")" + logyard + R"("})", {{"id", destination}, {"client", client}});
}

inline Reply warehouseAttributes(const std::string& destination, const std::string& client,
                                 const Caller& who = boss()) {
  return call(&vd::api::Assortments::getWarehouseDestinationClientAssortment, "POST",
              "/api/fendo/destinations/" + destination + "/clients/" + client + "/warehouse/assortment", who, "",
              {{"id", destination}, {"client", client}});
}

// An own destination; returns its id.
inline std::string addDestination(const std::string& name) {
  Reply r = call(&vd::api::Destinations::createDestination, "POST", "/api/fendo/destinations/create", boss(),
                 R"({"name":")" + name + R"(","shared":false})");
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<vd::domain::Destination>().ID;
}

}  // namespace assortments_test

}  // namespace integration_assortments
