#pragma once

// Clients and the company as a client.

#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/clients.hpp"
#include "domain/company.hpp"

namespace vd::store {
class AdministrationStore;
class ClientStore;
}  // namespace vd::store

namespace vd::app {

class Federation;
class Settings;

class Clients {
 public:
  Clients(store::ClientStore& clients, store::AdministrationStore& administration, Settings& settings,
          Federation& federation);
  Clients(const Clients&) = delete;
  Clients& operator=(const Clients&) = delete;

  static constexpr std::string_view kFailedToRetrieveClient = "Failed to retrieve client";
  // The answer when switching a client's shared flag cannot move its contracts.
  static constexpr std::string_view kErrorSwitchingSharedClient = "Error deleting shared destination clients";

  // The company's details as a client: no partner types, company form,
  // registration or global id, and no e-invoice flag.
  static domain::Client CompanyAsClient(const domain::Company& company);

  // Stores a client and answers it with its new id and times; a shared client
  // is published under the home federation. Errors: 400 "Bad request"
  // (company details, federation token or none configured), 400 with the
  // store's text (a refusal or a database error).
  std::expected<domain::Client, AppError> CreateClient(const domain::Client& client);

  // The clients of the partner type named by `word`, then the company's own
  // entry when the company plays that role. Error: 400 "Bad request" (an
  // unknown word, any failed read).
  std::expected<std::vector<domain::Client>, AppError> GetClients(std::string_view word);

  // The stored client, or for the company's own id the company's entry (its
  // details, no types, no registration or global id). Error: 400 "Bad request".
  std::expected<domain::Client, AppError> GetClient(std::string_view id);

  // Rewrites the stored client named by `client.ID` and answers it as sent.
  // A change of the shared flag publishes (under the home federation) or
  // retracts the client's consumer contracts in the same transaction.
  // Errors: 400 "Bad request" (company details or federation token of a
  // shared client), 400 kFailedToRetrieveClient (unknown id), 400 with the
  // store's text, 500 kErrorSwitchingSharedClient (the contracts' step).
  std::expected<domain::Client, AppError> UpdateClient(const domain::Client& client);

  // Takes the partner type `type` (its number as text) from the client.
  // Error: 400 with the store's text.
  std::expected<void, AppError> DeleteClientType(std::string_view id, std::string_view type);

 private:
  store::ClientStore& clients_;
  store::AdministrationStore& administration_;
  Settings& settings_;
  Federation& federation_;
};

}  // namespace vd::app
