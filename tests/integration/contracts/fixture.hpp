/*
 * Seeds rows and wraps handler calls so that integration tests can exercise consumer contracts and
 * their detail lines without a network. The seeding helpers write straight to tables and hand back
 * ids or a client record, which the request helpers then put into paths, route parameters and JSON
 * bodies. A usual order is client, attribute and destination first, then a contract, then its
 * lines, because each later step needs ids from the earlier ones. Request helpers that return the
 * raw reply let a test check failures, while those that return a decoded record expect status 200.
 * State lives in the database, so rows stay visible to later calls until something removes them.
 */
#pragma once

// Consumer contracts through their handlers, in-process: clients, product
// attributes and destinations are inserted straight into their tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/clients.hpp"
#include "api/consumer_contracts.hpp"
#include "domain/clients.hpp"
#include "domain/consumer_contracts.hpp"
#include "support/handlers.hpp"

namespace integration_contracts {

namespace contracts_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::ConsumerContracts;
using vd::domain::ConsumerContract;
using vd::domain::ConsumerContractDetails;

// Kept as a constant so that expectations can use the same text setCompany stores.
inline constexpr const char* kCompanyName = "Meža SIA";

// Deletes before inserting, so repeated calls still leave one company row, with the same fixed
// values.
inline void setCompany() {
  exec("DELETE FROM company");
  seed("company", {{"id", "c0mpany"},
                   {"name", kCompanyName},
                   {"vat_nr", "LV40000000001"},
                   {"city", "Rīga"},
                   {"zip_code", "LV-1050"},
                   {"county", "Rīgas"},
                   {"country", "LV"},
                   {"line1", "Iela 1"},
                   {"bank_id", "B1"},
                   {"account", "A1"},
                   {"e_invoice", 1},
                   {"global_id", "G-COMPANY"},
                   {"phone", "+371"},
                   {"email", "info@meza.lv"},
                   {"created_at", 11},
                   {"updated_at", 12}});
}

// This server's federation identity: a live token with this id, or none.
inline void setFederationToken(const std::string& id) {
  // Clearing first means the new id replaces the old identity instead of joining it. An empty id
  // stops after this step and leaves the table with no token.
  exec("DELETE FROM federation_access_tokens");
  if (!id.empty())
    seed("federation_access_tokens", {{"id", id}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
}

// A consumer client as stored, with a unique name and registration number.
inline vd::domain::Client addClient(bool shared = false) {
  // The returned record is built here, not read back from the tables, so it must be kept in step
  // with the rows seeded below. Uniqueness comes from NewID: the name carries its first 8
  // characters, the registration number all of it.
  vd::domain::Client c;
  c.ID = vd::utils::NewID();
  c.Name = "Pircējs " + c.ID.substr(0, 8);
  c.RegistartionNr = "R" + c.ID;
  c.PartnerType = std::vector<int>{vd::domain::kPartnerConsumers};
  c.Shared = shared;
  seed("clients", {{"id", c.ID}, {"name", c.Name}, {"reg_no", c.RegistartionNr}, {"shared", shared}});
  // The partner type sits in its own table, tied to the client by client_id. The literal 4 is the
  // stored side of the kPartnerConsumers set on the record above, so change both together.
  seed("partner_type",
       {{"id", vd::utils::NewID()}, {"type", 4}, {"client_id", c.ID}, {"created_at", 1}, {"updated_at", 1}});
  return c;
}

// The client's published row under that federation.
inline void publish(const std::string& client_id, const std::string& federation_id, std::int64_t deleted_at = 0) {
  // The row reuses the client's own id as its key value. Leave deleted_at at 0 for a live row; a
  // nonzero value seeds one already marked as deleted.
  seed("shared_clients", {{"id", client_id}, {"federation_id", federation_id}, {"deleted_at", deleted_at}});
}

// A product attribute named "P (Priede), zāģbaļķi, (14 - 40)".
inline std::string addAttribute() {
  // The product goes in first because the attribute row points to it through timber_id. The name
  // draws on both rows: "P" and "Priede" come from the product, "zāģbaļķi", 14 and 40 from the
  // attribute.
  const std::string product = vd::utils::NewID();
  seed("timbers", {{"id", product},
                   {"code", "P"},
                   {"description", "Priede"},
                   {"group_id", 1},
                   {"papinet_alt_codes", "[]"},
                   {"created_at", 1},
                   {"updated_at", 1}});
  const std::string id = vd::utils::NewID();
  seed("timber_attributes", {{"id", id},
                             {"timber_id", product},
                             {"timber_properties", "zāģbaļķi"},
                             {"min_diameter", 14},
                             {"max_diameter", 40},
                             {"code", "Z"},
                             {"created_at", 1},
                             {"updated_at", 1}});
  // This is the attribute's id, not the product's; createLines sends it as SpecificationID.
  return id;
}

// A destination with the given JSON location text.
inline std::string addDestination(const std::string& name, std::int64_t deleted_at = 0,
                                  const std::string& location = R"({"lat":56.95,"lng":24.1})") {
  // Structured columns are given as JSON text, so waypoints holds the four characters null, not an
  // SQL NULL. The location is stored exactly as passed, which lets a test supply text that does
  // not parse.
  const std::string id = vd::utils::NewID();
  seed("destinations", {{"id", id},
                        {"name", name},
                        {"address", "Ostas iela 1"},
                        {"working_days", "[\"P\",\"O\"]"},
                        {"working_hours_start", "8:00"},
                        {"working_hours_end", "17:00"},
                        {"loading_hours_start", "9:00"},
                        {"loading_hours_end", "16:00"},
                        {"location", location},
                        {"printables", "{\"support\":true}"},
                        {"access_road", 1},
                        {"waypoints", "null"},
                        {"kpdc", 77},
                        {"created_at", 1},
                        {"updated_at", 1},
                        {"deleted_at", deleted_at}});
  return id;
}

// Each call makes a new row id, so one destination and client pair can be given several links, for
// instance a deleted one and a live one.
inline void link(const std::string& destination_id, const std::string& client_id, std::int64_t deleted_at = 0) {
  seed("destination_clients", {{"id", vd::utils::NewID()},
                               {"destination_id", destination_id},
                               {"client_id", client_id},
                               {"deleted_at", deleted_at}});
}

inline std::string contractsPath(const std::string& client_id) {
  return "/api/fendo/clients/" + client_id + "/contracts/consumers";
}
// Here the contract id comes before the last segment: client "a" and contract "b" give
// /api/fendo/clients/a/contracts/b/details/consumers, so this path cannot be built by extending
// contractsPath.
inline std::string linesPath(const std::string& client_id, const std::string& contract_id) {
  return "/api/fendo/clients/" + client_id + "/contracts/" + contract_id + "/details/consumers";
}

// The number is spliced into the JSON unescaped, so it must not contain quotes or backslashes.
// "L-1" gives {"contract_nr":"L-1","date_from":100,"date_to":200}.
inline Reply createContract(const std::string& client_id, const std::string& number = "L-1") {
  return call(&ConsumerContracts::createConsumerContract, "POST", contractsPath(client_id) + "/create", admin(),
              R"({"contract_nr":")" + number + R"(","date_from":100,"date_to":200})", {{"id", client_id}});
}

// Rewrites the contract that the record's id and client id name.
inline Reply updateContract(const ConsumerContract& k) {
  // The contract id in the route is the dummy "x", so the real id reaches the handler only inside
  // the encoded record.
  return call(&ConsumerContracts::updateConsumerContract, "POST", contractsPath(k.ClientID) + "/x/update", admin(),
              vd::json::encode(k).value(), {{"id", k.ClientID}, {"contract_id", "x"}});
}

// With an empty body, the ids travel in the path and the parameter map, and both must carry the
// same values.
inline Reply deleteContract(const std::string& client_id, const std::string& contract_id) {
  return call(&ConsumerContracts::deleteConsumerContract, "POST",
              contractsPath(client_id) + "/" + contract_id + "/delete", admin(), "",
              {{"id", client_id}, {"contract_id", contract_id}});
}

// Creates a contract as an administrator and returns it as answered.
inline ConsumerContract contract(const std::string& client_id) {
  // EXPECT is used because the fatal ASSERT macros cannot appear in a function that returns a
  // value. A failed create is therefore recorded and decoding is still attempted.
  Reply r = createContract(client_id);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<ConsumerContract>();
}

// Amount and price are fixed at 120.5 and 31.25, for tests to compare with. Line routes name the
// contract parameter "cid", unlike the "contract_id" of the contract routes.
inline Reply createLines(const std::string& client_id, const std::string& contract_id, const std::string& attribute_id,
                         const std::string& destination_id) {
  ConsumerContractDetails body;
  body.SpecificationID = attribute_id;
  body.DestinationID = destination_id;
  body.Amount = 120.5;
  body.Price = 31.25;
  return call(&ConsumerContracts::createConsumerContractDetails, "POST", linesPath(client_id, contract_id) + "/create",
              admin(), vd::json::encode(body).value(), {{"id", client_id}, {"cid", contract_id}});
}

// Creates one line to one destination and returns it as answered.
inline ConsumerContractDetails line(const std::string& client_id, const std::string& contract_id,
                                    const std::string& attribute_id, const std::string& destination_id) {
  Reply r = createLines(client_id, contract_id, attribute_id, destination_id);
  EXPECT_EQ(r.status, 200) << r.body;
  // The create reply is decoded as a list, even for a single destination.
  auto lines = r.as<std::vector<ConsumerContractDetails>>();
  EXPECT_EQ(lines.size(), 1u) << r.body;
  // The size check above does not stop the function, and front() on an empty vector is undefined,
  // so an empty reply yields a default line.
  return lines.empty() ? ConsumerContractDetails{} : lines.front();
}

inline Reply listLines(const std::string& client_id, const std::string& contract_id) {
  return call(&ConsumerContracts::getConsumerContractDetails, "GET", linesPath(client_id, contract_id), admin(), "",
              {{"id", client_id}, {"cid", contract_id}});
}

// The contract comes from the line itself but the client is passed separately, so a test can pair
// a line with another client. As in updateContract, "x" stands in the route and the line's id is
// left to the body.
inline Reply updateLine(const std::string& client_id, const ConsumerContractDetails& l) {
  return call(&ConsumerContracts::updateConsumerContractDetails, "POST",
              linesPath(client_id, l.ContractID) + "/x/update", admin(), vd::json::encode(l).value(),
              {{"id", client_id}, {"cid", l.ContractID}, {"did", "x"}});
}

// Unlike updateLine, this passes the real line id as "did", since the body is empty.
inline Reply deleteLine(const std::string& client_id, const std::string& contract_id, const std::string& line_id) {
  return call(&ConsumerContracts::deleteConsumerContractDetails, "POST",
              linesPath(client_id, contract_id) + "/" + line_id + "/delete", admin(), "",
              {{"id", client_id}, {"cid", contract_id}, {"did", line_id}});
}

// Route and body both take the id from the same record, so they always agree. Change a record from
// addClient and pass it here to alter a seeded client through the handler.
inline Reply updateClient(const vd::domain::Client& c) {
  return call(&vd::api::Clients::updateClient, "POST", "/api/fendo/clients/" + c.ID + "/update", admin(),
              vd::json::encode(c).value(), {{"id", c.ID}});
}

}  // namespace contracts_test

}  // namespace integration_contracts
