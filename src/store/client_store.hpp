#pragma once

#include <cstdint>
#include <string_view>

#include "domain/clients.hpp"
#include "platform/json/value.hpp"
#include "store/result.hpp"

namespace vd::store {

// The company as a key/value map (App::CompanyToMap): texts "id", "name",
// "vat_nr", "line1", "line2", "city", "zip_code", "state", "country",
// "phone", "email", "bank_id", "account", "global_id" and the boolean
// "e_invoice". A map missing one of them, or holding another kind of value,
// is refused before anything is written.
using CompanyMap = json::Object;

class ClientStore {
 public:
  virtual ~ClientStore() = default;

  // Publishes the own company as a live shared client under the federation.
  virtual Result<void> AddCompanyToShareClients(const CompanyMap& company, std::string_view federation_id,
                                                std::string_view federation_name) = 0;
  // Rewrites the shared client row of the company's id (any federation) with
  // the map's details, the federation and the deletion time; a missing row
  // is no error.
  virtual Result<void> UpdateCompanyShareClients(const CompanyMap& company, std::string_view federation_id,
                                                 std::string_view federation_name, std::int64_t deleted_at) = 0;
  // Retracts the shared client rows of that id and federation.
  virtual Result<void> RemoveCompanyFromShareClients(std::string_view client_id, std::string_view federation_id) = 0;
  // The shared client row of that id, of any federation, live or not; no row
  // is the no-rows error.
  virtual Result<domain::Client> GetSharedClientByID(std::string_view id) = 0;
  // Whether a shared client row of that id and federation exists, live or not.
  virtual Result<bool> ClientsExists(std::string_view client_id, std::string_view federation_id) = 0;
};

}  // namespace vd::store
