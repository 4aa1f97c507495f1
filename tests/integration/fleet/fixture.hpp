#pragma once

// The vehicle, classifier and signature handlers called in-process, with
// the company's row, a stored KPDC token and a fake KPDC service set up by
// each test as it needs them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/classifiers.hpp"
#include "api/fleet.hpp"
#include "app/kpdc.hpp"
#include "domain/fleet.hpp"
#include "support/fake_kpdc.hpp"
#include "support/handlers.hpp"
#include "support/kpdc_server.hpp"

namespace integration_fleet {

namespace fleet_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::Classifiers;
using vd::api::Fleet;

inline constexpr const char* kCompanyVat = "LV40003000001";
inline constexpr std::int64_t kOrganisation = 77;

// The company's row with this VAT number.
inline void setCompany(const std::string& vat = kCompanyVat) {
  exec("DELETE FROM company");
  seed("company", {{"id", "c0mpany"},
                   {"name", "Meža SIA"},
                   {"vat_nr", vat},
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

// The stored KPDC token pair: exactly this access token, or none.
inline void setKpdcToken(const std::string& token) {
  exec("DELETE FROM kpdc_access_token");
  if (!token.empty())
    seed("kpdc_access_token",
         {{"id", vd::utils::NewID()}, {"token", token}, {"refresh_token", "refresh"}, {"created_at", now()}});
}

// The KPDC service the application calls, and the time limits of its look-ups.
inline void useKpdc(const std::string& base_url, std::chrono::milliseconds total = std::chrono::seconds(30)) {
  Env::get().services().KpdcSettings.BaseURL = base_url;
  Env::get().operations<vd::app::Kpdc>().KpdcLimits.total = total;
}

// The company's row, with its organisation at the fake KPDC service whose
// token is stored and whose address the application calls.
inline void companyAtKpdc(vd::testing::FakeKpdc& kpdc) {
  setCompany();
  setKpdcToken(kpdc.token());
  useKpdc(kpdc.baseURL());
  kpdc.addOrganisation({kCompanyVat, kOrganisation, "GLN-77"});
}

inline std::string path(const std::string& client, const std::string& rest) {
  return "/api/fendo/clients/" + client + rest;
}

inline Reply createCar(const std::string& client, const std::string& body, const Caller& who = admin()) {
  return call(&Fleet::createTransporterCar, "POST", path(client, "/transporters/cars/create"), who, body,
              {{"id", client}});
}

inline Reply updateCar(const vd::domain::TransporterCar& car, const Caller& who = admin()) {
  return call(&Fleet::updateTransporterCar, "POST", path(car.ClientID, "/transporters/cars/" + car.ID + "/update"), who,
              vd::json::encode(car).value(), {{"id", car.ClientID}, {"car_id", car.ID}});
}

inline Reply listCars(const std::string& client, const std::string& source = "", const Caller& who = admin()) {
  return call(&Fleet::getTransporterCars, "GET", path(client, "/transporters/cars?source=" + source), who, "",
              {{"id", client}});
}

// The car of that id in a list answer, or an empty record.
template <class T>
T entryOf(const Reply& list, const std::string& id) {
  for (auto& v : list.as<std::vector<T>>())
    if (v.ID == id) return v;
  return {};
}

// One server process for the binary; its config/services.json names the
// fake KPDC service `kpdc`.
using Server = vd::testing::KpdcServer;

inline vd::testing::HeaderList bearer(const Caller& who) { return {{"Authorization", "Bearer " + who.token}}; }

}  // namespace fleet_test

}  // namespace integration_fleet
