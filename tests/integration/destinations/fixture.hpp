/*
 * Calls the destination handlers in-process, as an administrator unless a test passes another
 * caller, and hands back the reply for the test to judge. The request helpers build a path, its
 * parameters and, where needed, a JSON body; path and parameters are passed separately, so both
 * must be changed together. Database state comes first: a test seeds the company row, a federation
 * id or a client with SQL, then creates a destination and attaches clients to it by id. Seeding
 * the company or the token empties that table beforehand, so repeated calls leave no older rows.
 */
#pragma once

// The destination handlers called in-process, with the company's row and the
// server's federation identity set up by each test with SQL.

#include <gtest/gtest.h>

#include <string>

#include "api/destinations.hpp"
#include "domain/destinations.hpp"
#include "support/handlers.hpp"

namespace integration_destinations {

namespace destinations_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::Destinations;
using vd::domain::Destination;

inline constexpr const char* kCompanyID = "c0mpany";
inline constexpr const char* kCompanyName = "Meža SIA";

inline void setCompany() {
  exec("DELETE FROM company");
  seed("company", {{"id", kCompanyID},
                   {"name", kCompanyName},
                   {"vat_nr", "LV1"},
                   {"e_invoice", 1},
                   {"global_id", "G-1"},
                   {"created_at", 1},
                   {"updated_at", 1}});
}

// This server's federation identity: a live token with this id, or none.
inline void setFederationToken(const std::string& id) {
  // Runs for an empty id too, which is how a test gets a server without a federation identity.
  exec("DELETE FROM federation_access_tokens");
  if (!id.empty())
    seed("federation_access_tokens", {{"id", id}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
}

// The company and a federation identity of its own; returns the federation id.
inline std::string federated() {
  setCompany();
  const std::string id = vd::utils::NewID();
  setFederationToken(id);
  return id;
}

// The name is pasted in without JSON escaping, so it must hold no quotes or backslashes.
inline std::string body(const std::string& name, bool shared) {
  return R"({"name":")" + name + R"(","shared":)" + (shared ? "true" : "false") + "}";
}

inline Reply create(const std::string& json, const Caller& who = admin()) {
  return call(&Destinations::createDestination, "POST", "/api/fendo/destinations/create", who, json);
}
// EXPECT is used because ASSERT cannot return from a function with a result; after a failed status
// the reply is still decoded.
inline Destination created(const std::string& name, bool shared) {
  Reply r = create(body(name, shared));
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<Destination>();
}
// The path and its parameter are the literal "x" whatever destination is given, so the real id
// travels only in the encoded body.
inline Reply update(const Destination& d, const Caller& who = admin()) {
  return call(&Destinations::updateDestination, "POST", "/api/fendo/destinations/x/update", who,
              vd::json::encode(d).value(), {{"id", "x"}});
}
inline Reply remove(const std::string& id, const Caller& who = admin()) {
  return call(&Destinations::deleteDestination, "POST", "/api/fendo/destinations/" + id + "/delete", who, "",
              {{"id", id}});
}
// The query is appended to the path as it stands, so a caller includes the leading "?" itself.
inline Reply get(const std::string& id, const std::string& query = "", const Caller& who = admin()) {
  return call(&Destinations::getDestinationsByID, "GET", "/api/fendo/destinations/" + id + "/get" + query, who, "",
              {{"id", id}});
}
inline Reply attach(const std::string& id, const std::string& client, const Caller& who = admin()) {
  return call(&Destinations::addDestinationClients, "POST", "/api/fendo/destinations/" + id + "/clients/add", who,
              R"({"client":")" + client + R"("})", {{"id", id}});
}
inline Reply detach(const std::string& id, const std::string& client, const Caller& who = admin()) {
  return call(&Destinations::deleteDestinationClient, "POST",
              "/api/fendo/destinations/" + id + "/clients/" + client + "/delete", who, "",
              {{"id", id}, {"cid", client}});
}
inline Reply destinationClient(const std::string& id, const std::string& client, const std::string& type,
                               const Caller& who = admin()) {
  return call(&Destinations::getDestinationClient, "GET",
              "/api/fendo/destination/" + id + "/destination-client/" + client + "/get/" + type, who, "",
              {{"id", id}, {"cid", client}, {"type", type}});
}
inline Reply configure(const std::string& json, const Caller& who = admin()) {
  return call(&Destinations::updateWarehouse, "POST", "/api/fendo/warehouse-configuration/update", who, json);
}
inline Reply certificates(const std::string& json, const Caller& who = admin()) {
  return call(&Destinations::updateDestinationCertificates, "POST", "/api/fendo/destination-certificates/update", who,
              json);
}

// The registration number is the first eight characters of the new id, which keeps clients added
// in one test apart without a counter.
inline std::string addClient() {
  const std::string id = vd::utils::NewID();
  seed("clients", {{"id", id}, {"name", "Klients"}, {"reg_no", id.substr(0, 8)}});
  return id;
}

}  // namespace destinations_test

}  // namespace integration_destinations
