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

inline constexpr const char* kCompanyName = "Meža SIA";

inline void setCompany() {
  exec("DELETE FROM company");
  exec(
      "INSERT INTO company VALUES ('c0mpany', ?, 'LV40000000001', 'Rīga', 'LV-1050', 'Rīgas', 'LV', 'Iela 1', '', "
      "'B1', 'A1', 1, 'G-COMPANY', '+371', 'info@meza.lv', 11, 12)",
      kCompanyName);
}

// This server's federation identity: a live token with this id, or none.
inline void setFederationToken(const std::string& id) {
  exec("DELETE FROM federation_access_tokens");
  if (!id.empty()) exec("INSERT INTO federation_access_tokens VALUES (?, 'secret', 0, 1, 1, 0)", id);
}

// A consumer client as stored, with a unique name and registration number.
inline vd::domain::Client addClient(bool shared = false) {
  vd::domain::Client c;
  c.ID = vd::utils::NewID();
  c.Name = "Pircējs " + c.ID.substr(0, 8);
  c.RegistartionNr = "R" + c.ID;
  c.PartnerType = std::vector<int>{vd::domain::kPartnerConsumers};
  c.Shared = shared;
  exec("INSERT INTO clients (id, name, reg_no, shared) VALUES (?, ?, ?, ?)", c.ID, c.Name, c.RegistartionNr, shared);
  exec("INSERT INTO partner_type VALUES (?, 4, ?, 1, 1, 0)", vd::utils::NewID(), c.ID);
  return c;
}

// The client's published row under that federation.
inline void publish(const std::string& client_id, const std::string& federation_id, std::int64_t deleted_at = 0) {
  exec("INSERT INTO shared_clients (id, federation_id, deleted_at) VALUES (?, ?, ?)", client_id, federation_id,
       deleted_at);
}

// A product attribute named "P (Priede), zāģbaļķi, (14 - 40)".
inline std::string addAttribute() {
  const std::string product = vd::utils::NewID();
  exec("INSERT INTO timbers VALUES (?, 'P', 'Priede', 1, '', '', '[]', 1, 1, 0)", product);
  const std::string id = vd::utils::NewID();
  exec("INSERT INTO timber_attributes VALUES (?, ?, 'zāģbaļķi', 0, 14, 40, 'Z', 0, 1, 1, 0)", id, product);
  return id;
}

// A destination with the given JSON location text.
inline std::string addDestination(const std::string& name, std::int64_t deleted_at = 0,
                                  const std::string& location = R"({"lat":56.95,"lng":24.1})") {
  const std::string id = vd::utils::NewID();
  exec(
      "INSERT INTO destinations VALUES (?, ?, 'Ostas iela 1', '[\"P\",\"O\"]', '8:00', '17:00', '9:00', '16:00', ?, "
      "'{\"support\":true}', 1, 'null', 77, 0, 1, 1, ?)",
      id, name, location, deleted_at);
  return id;
}

inline void link(const std::string& destination_id, const std::string& client_id, std::int64_t deleted_at = 0) {
  exec("INSERT INTO destination_clients (id, destination_id, client_id, notes, deleted_at) VALUES (?, ?, ?, '', ?)",
       vd::utils::NewID(), destination_id, client_id, deleted_at);
}

inline std::string contractsPath(const std::string& client_id) {
  return "/api/fendo/clients/" + client_id + "/contracts/consumers";
}
inline std::string linesPath(const std::string& client_id, const std::string& contract_id) {
  return "/api/fendo/clients/" + client_id + "/contracts/" + contract_id + "/details/consumers";
}

inline Reply createContract(const std::string& client_id, const std::string& number = "L-1") {
  return call(&ConsumerContracts::createConsumerContract, "POST", contractsPath(client_id) + "/create", admin(),
              R"({"contract_nr":")" + number + R"(","date_from":100,"date_to":200})", {{"id", client_id}});
}

// Creates a contract as an administrator and returns it as answered.
inline ConsumerContract contract(const std::string& client_id) {
  Reply r = createContract(client_id);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<ConsumerContract>();
}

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
  auto lines = r.as<std::vector<ConsumerContractDetails>>();
  EXPECT_EQ(lines.size(), 1u) << r.body;
  return lines.empty() ? ConsumerContractDetails{} : lines.front();
}

inline Reply listLines(const std::string& client_id, const std::string& contract_id) {
  return call(&ConsumerContracts::getConsumerContractDetails, "GET", linesPath(client_id, contract_id), admin(), "",
              {{"id", client_id}, {"cid", contract_id}});
}

inline Reply updateLine(const std::string& client_id, const ConsumerContractDetails& l) {
  return call(&ConsumerContracts::updateConsumerContractDetails, "POST",
              linesPath(client_id, l.ContractID) + "/x/update", admin(), vd::json::encode(l).value(),
              {{"id", client_id}, {"cid", l.ContractID}, {"did", "x"}});
}

inline Reply deleteLine(const std::string& client_id, const std::string& contract_id, const std::string& line_id) {
  return call(&ConsumerContracts::deleteConsumerContractDetails, "POST",
              linesPath(client_id, contract_id) + "/" + line_id + "/delete", admin(), "",
              {{"id", client_id}, {"cid", contract_id}, {"did", line_id}});
}

inline Reply updateClient(const vd::domain::Client& c) {
  return call(&vd::api::Clients::updateClient, "POST", "/api/fendo/clients/" + c.ID + "/update", admin(),
              vd::json::encode(c).value(), {{"id", c.ID}});
}

}  // namespace contracts_test

}  // namespace integration_contracts
