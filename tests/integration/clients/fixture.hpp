#pragma once

// The client handlers called in-process, with the company's row and the
// server's federation identity set up by each test as it needs them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/clients.hpp"
#include "domain/clients.hpp"
#include "support/handlers.hpp"

namespace integration_clients {

namespace clients_test {

using namespace vd;
using namespace vd::testing::handlers;

inline constexpr const char* kCompanyID = "c0mpany";
inline constexpr const char* kCompanyName = "Meža SIA";
inline constexpr const char* kCompanyVat = "LV40000000001";
inline constexpr const char* kCompanyGlobalID = "G-COMPANY";

// The company's row, and its partner roles exactly `roles`.
inline void setCompany(const std::vector<std::string>& roles = {}) {
  exec("DELETE FROM company");
  seed("company", {{"id", kCompanyID},
                   {"name", kCompanyName},
                   {"vat_nr", kCompanyVat},
                   {"city", "Rīga"},
                   {"zip_code", "LV-1050"},
                   {"county", "Rīgas"},
                   {"country", "LV"},
                   {"line1", "Iela 1"},
                   {"bank_id", "B1"},
                   {"account", "A1"},
                   {"e_invoice", 1},
                   {"global_id", kCompanyGlobalID},
                   {"phone", "+371"},
                   {"email", "info@meza.lv"},
                   {"created_at", 11},
                   {"updated_at", 12}});
  exec("DELETE FROM company_role");
  for (const std::string& role : roles) {
    seed("company_role", {{"id", vd::utils::NewID()}, {"company_role", role}, {"created_at", 1}, {"updated_at", 1}});
  }
}

// This server's federation identity: a live token with this id, or none.
inline void setFederationToken(const std::string& id) {
  exec("DELETE FROM federation_access_tokens");
  if (!id.empty())
    seed("federation_access_tokens", {{"id", id}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
}

// A unique client name for one test.
inline std::string uniqueName(const std::string& stem) { return stem + " " + vd::utils::NewID().substr(0, 8); }

// A client body: a unique name, registration number and given partner types.
inline vd::domain::Client clientBody(const std::string& stem, std::vector<int> types) {
  vd::domain::Client c;
  c.Name = uniqueName(stem);
  c.RegistartionNr = "R" + vd::utils::NewID();
  c.PartnerType = std::move(types);
  return c;
}

inline std::string encode(const vd::domain::Client& c) { return vd::json::encode(c).value(); }

inline Reply createClient(const vd::domain::Client& c, const Caller& who = admin(), const std::string& source = "") {
  return call(&vd::api::Clients::createClient, "POST",
              "/api/fendo/clients/create" + (source.empty() ? "" : "?source=" + source), who, encode(c));
}

// Creates the client as an administrator and returns it as stored.
inline vd::domain::Client created(const vd::domain::Client& c) {
  Reply r = createClient(c);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<vd::domain::Client>();
}

inline Reply updateClient(const vd::domain::Client& c, const Caller& who = admin()) {
  return call(&vd::api::Clients::updateClient, "POST", "/api/fendo/clients/" + c.ID + "/update", who, encode(c),
              {{"id", c.ID}});
}

inline Reply listClients(const std::string& query, const Caller& who = admin()) {
  return call(&vd::api::Clients::getClients, "GET", "/api/fendo/clients/get?" + query, who);
}

// The entry of that id in a list answer, or an empty record.
inline vd::domain::Client entryOf(const Reply& list, const std::string& id) {
  for (auto& c : list.as<std::vector<vd::domain::Client>>())
    if (c.ID == id) return c;
  return {};
}

}  // namespace clients_test

}  // namespace integration_clients
