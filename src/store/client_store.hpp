#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "domain/certificates.hpp"
#include "domain/clients.hpp"
#include "domain/company.hpp"
#include "domain/federation.hpp"
#include "platform/json/value.hpp"
#include "store/result.hpp"

namespace vd::store {

// The company as a key/value map (App::CompanyToMap): texts "id", "name",
// "vat_nr", "line1", "line2", "city", "zip_code", "state", "country",
// "phone", "email", "bank_id", "account", "global_id" and the boolean
// "e_invoice". A map missing one of them, or holding another kind of value,
// is refused before anything is written.
using CompanyMap = json::Object;

// Refusals of the client writes.
inline constexpr std::string_view kClientNameTaken = "klients ar šādu nosaukumu jau eksistē";
inline constexpr std::string_view kClientGlobalIDTakenOnCreate = "klients ar globālo ID jau eksistē";
inline constexpr std::string_view kClientGlobalIDTaken = "klients ar šādu globālo ID jau eksistē";
inline constexpr std::string_view kClientRegNoTaken = "klients ar šādu reģistrācijas numuru jau eksistē";
inline constexpr std::string_view kClientInUse = "klients tiek izmantots citur un to nevar izdzēst";

// Clients (`clients`, `partner_type`), their published rows in
// `shared_clients` and the certificate labels of client lists, and the
// clients' certificates. Errors are the driver's unless said otherwise.
class ClientStore {
 public:
  virtual ~ClientStore() = default;

  // ---- Clients

  // Stores a client after the uniqueness checks among live clients: the name
  // (kClientNameTaken); a non-empty global id unless it is the company's own
  // (kClientGlobalIDTakenOnCreate); the registration number, also an empty
  // one, which may not be the company's VAT number either (kClientRegNoTaken).
  // One transaction writes the row (new id, times now), one partner-type row
  // per listed type, and, when the client is shared, its live published row
  // stamped with `home`. Returns the client as given with id and times set.
  virtual Result<domain::Client> Create(const domain::Client& client, const domain::Federation& home,
                                        const domain::Company& company) = 0;
  // The clients holding a live partner-type row of `partner_type`, each with
  // its live partner types and the labels of its live certificates valid now.
  virtual Result<std::vector<domain::Client>> Get(int partner_type) = 0;
  // The `clients` row, live or not; none is the no-rows error.
  virtual Result<domain::Client> GetClientByID(std::string_view id) = 0;
  // Those of the ids that GetClientByID finds, in no order.
  virtual Result<std::vector<domain::Client>> GetClientsByIDs(const std::vector<std::string>& ids) = 0;
  // GetClientByID, else GetSharedClientByID; neither is the no-rows error.
  virtual Result<domain::Client> GetClientByIDWithSharedFallback(std::string_view id) = 0;
  // GetClientByIDWithSharedFallback for many ids at once (those found).
  virtual Result<ByID<domain::Client>> GetClientsByIDsWithSharedFallback(const std::vector<std::string>& ids) = 0;
  // Rewrites the client named by `client.ID` after the uniqueness checks
  // among the other live clients (kClientNameTaken, kClientGlobalIDTaken,
  // kClientRegNoTaken). One transaction writes the row, sets its partner
  // types to the given list (rows revived, retired or added) and publishes
  // the client stamped with `home` while it is shared and a transporter or
  // consumer, retracting it otherwise. A shared client whose row under `home`
  // was not live before has its live consumer contracts and their live lines
  // published with it, as they stand. Returns the client as given.
  virtual Result<domain::Client> Update(const domain::Federation& home, const domain::Client& client) = 0;
  // Retires the client's partner-type rows of `partner_type` (a decimal
  // number as text) unless live rows elsewhere name the client (kClientInUse),
  // and stamps the client's published copy with that time.
  virtual Result<void> Delete(std::string_view client_id, std::string_view partner_type) = 0;

  // ---- Published rows of clients and of the company itself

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

  // ---- The client's consumer contracts following its shared flag (consumer contracts)

  // What an update does with the client's consumer contracts.
  enum class ContractsSwitch { Keep, Publish, Retract };
  // A failed switched update: the cause, and whether it was the contracts' step.
  struct SwitchedUpdateError {
    Error error;
    bool in_contracts = false;
  };
  // Update after the same uniqueness checks, with the client's consumer
  // contracts published to the mirror tables under `home` (Publish) or
  // retracted there (Retract) in the same transaction as the client's rows;
  // Keep publishes them only with a row that comes back live, as Update says.
  // The transaction holds the client's row lock from its start, the lock
  // under which the creations of its contracts and lines decide whether they
  // are published (ContractsStore).
  virtual std::expected<domain::Client, SwitchedUpdateError> UpdateSwitchingContracts(const domain::Federation& home,
                                                                                      const domain::Client& client,
                                                                                      ContractsSwitch contracts) = 0;
  // ---- Certificates: clients' certificates and the company's pairs

  // Stores a printable certificate of `cert.ClientID` (the given flag is not
  // used) after the checks among that client's live certificates: the number
  // is free (kCertNumberTaken) and no certificate of the type is valid after
  // now (kCertTypeStillValid; both in administration_store.hpp). Answers it
  // with its new id and both times now.
  virtual Result<domain::Certificate> CreateClientCertificate(const domain::Certificate& cert) = 0;
  // The client's live certificates.
  virtual Result<std::vector<domain::Certificate>> GetClientCertificates(std::string_view client_id) = 0;
  // The live client certificate with this id; none is the no-rows error.
  virtual Result<domain::Certificate> GetClientCertificateByID(std::string_view id) = 0;
  // After the checks of creation among the client's other live certificates,
  // rewrites type, number, validity and the printable flag of the row with
  // the certificate's id and client id (none is no error). Answers the
  // record with updated_at now.
  virtual Result<domain::Certificate> UpdateClientCertificates(const domain::Certificate& cert) = 0;
  // Soft-deletes the certificate if the client holds it; a failed statement
  // is "error deleting client_certificates".
  virtual Result<void> DeleteClientCertificate(std::string_view client_id, std::string_view id) = 0;
  // The live mirror rows of a partner's client's certificates, with their stamp.
  virtual Result<std::vector<domain::Certificate>> GetSharedClientCertificates(std::string_view client_id) = 0;
  // Links a client certificate of the company with its company certificate.
  virtual Result<void> CreateClientCompanyCertificate(std::string_view client_cert_id,
                                                      std::string_view company_cert_id) = 0;
  // The live link of the client certificate or, when that id is empty, of the
  // company certificate. Errors: "both ClientCertID and CompanyCertID are
  // empty", "no matching records found", "failed to execute query: <cause>".
  virtual Result<domain::CertificateLink> GetClientCompanyCertificate(std::string_view client_cert_id,
                                                                      std::string_view company_cert_id) = 0;
  // Soft-deletes the links chosen as GetClientCompanyCertificate chooses them.
  virtual Result<void> DeleteClientCompanyCertificate(std::string_view client_cert_id,
                                                      std::string_view company_cert_id) = 0;

  // ---- Federation exchange (sqlstore/federation_master.cpp)
  // Upserts of a peer's clients and client certificates into shared_clients
  // and shared_client_certificates under the given federation id and name
  // (also for certificates that carry another stamp), keyed by (id,
  // federation id), in list order; the first failure ends the list.
  virtual Result<void> UpdateFederationClients(const std::vector<domain::Client>& clients,
                                               std::string_view federation_id, std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationClientsCertificates(const std::vector<domain::Certificate>& certificates,
                                                           std::string_view federation_id,
                                                           std::string_view federation_name) = 0;

  // ---- Peer map data (federation exports)
  // The client copies under that federation id that have a live partner-type
  // row of that type, then those whose rows of that type are all deleted,
  // handed out deleted (at their updated_at when the copy itself is live),
  // but for a live copy that a shared destination's client links name (the
  // destination-clients answer hands it out live); each with `partner_type`
  // [type]; since <= 0 every row, otherwise those updated or deleted after
  // since.
  virtual Result<std::vector<domain::Client>> GetFederationClients(std::string_view federation_id, int partner_type,
                                                                   std::int64_t since) = 0;

  // ---- Peer clients' data (sqlstore/peer_client_exports.cpp)
  // The own certificates of the clients with a non-empty id among these,
  // for sync (since <= 0 all, deleted ones included; otherwise those updated
  // or deleted after since); no id makes no query.
  virtual Result<std::vector<domain::Certificate>> GetClientFederationCertificatesByClientIDs(
      const std::vector<std::string>& client_ids, std::int64_t since) = 0;
};

}  // namespace vd::store
