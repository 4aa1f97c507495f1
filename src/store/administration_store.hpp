#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/certificates.hpp"
#include "domain/classifiers.hpp"
#include "domain/departments.hpp"
#include "domain/federation.hpp"
#include "domain/kpdc.hpp"
#include "domain/measuring_tickets.hpp"
#include "domain/rates.hpp"
#include "domain/roles.hpp"
#include "domain/signatures.hpp"
#include "domain/user.hpp"
#include "domain/waybill_numbers.hpp"
#include "store/result.hpp"

namespace vd::store {

// The refusal of DeleteRole while users hold the role.
inline constexpr std::string_view kRoleAssignedText = "loma ir pievienota lietotājam un to nevar izdzēst";
// The refusal of AddUserToken for an empty token.
inline constexpr std::string_view kEmptyTokenText = "token cannot be an empty string";
// The refusal of DeleteCompanyForm while a client, live or deleted, names the form.
inline constexpr std::string_view kCompanyFormInUse = "uzņemumu forma tiek izmantota citur un to nevar izdzēst";
// The refusal of DeleteCompanyForm when its statement fails.
inline constexpr std::string_view kClassifierBadRequest = "nepareiza pieprasījuma forma";

// ---- Certificates
// The refusal of DeleteCertType while a client certificate names the type.
inline constexpr std::string_view kCertTypeInUse = "sertifikātu tips tiek izmantots citur un to nevar izdzēst";
// The refusals of certificate creation (company and client certificates).
inline constexpr std::string_view kCertNumberTaken = "šāds numurs jau eksistē";
inline constexpr std::string_view kCertTypeStillValid = "sertifikāts ar šādu tipu jau eksistē un tas vēl ir derīgs";

// One certificate of the company kept twice: as a company certificate and as
// a client certificate of the company, joined by a link.
struct CertificatePair {
  domain::Certificate Company;
  domain::Certificate Client;
};
// Which half of a pair is checked and written first.
enum class PairHalf { Company, Client };
// A failed pair write; `half` is Company when the company certificate's
// checks or insert gave the error, Client for the client certificate or the link.
struct PairFailure {
  Error error;
  PairHalf half = PairHalf::Client;
};

// Stored roles and their assignments, the company's partner roles and the
// users' API tokens. Permission lists are stored as one text of ids joined
// by single blanks (domain::JoinPermissions / SplitPermissions). Lists come
// oldest first. Errors are the driver's unless said otherwise.
class AdministrationStore {
 public:
  virtual ~AdministrationStore() = default;

  // ---- Roles

  // Stores the role under a new id with created and updated time now and
  // returns the given record with those three set (the permission list as
  // given, not re-read).
  virtual Result<domain::Role> CreateRole(const domain::Role& role) = 0;
  // The live stored roles.
  virtual Result<std::vector<domain::Role>> GetRoles() = 0;
  // The stored role with this id, live or soft-deleted; else the built-in
  // role with this id; else the no-rows error.
  virtual Result<domain::Role> GetRoleByID(std::string_view id) = 0;
  // The oldest live stored role whose name is exactly `name` (built-in roles
  // are never found by name); else the no-rows error.
  virtual Result<domain::Role> GetRoleByName(std::string_view name) = 0;
  // Rewrites name, display name and permissions of the row with the role's
  // ID (live or not) and stamps updated_at. An unknown id is no error.
  virtual Result<void> UpdateRole(const domain::Role& role) = 0;
  // Soft-deletes the role; refused with kRoleAssignedText while any
  // assignment names it. An unknown id is no error.
  virtual Result<void> DeleteRole(std::string_view id) = 0;

  // ---- Assignments

  // Assigns the role (stored or built-in id) to the user; assigning twice
  // gives two rows. The id of a soft-deleted stored role is refused with the
  // no-rows error, as if it did not exist.
  virtual Result<void> UpdateUserRole(std::string_view user_id, std::string_view role_id) = 0;
  // Removes the assignment row with this id.
  virtual Result<void> DeleteUserRole(std::string_view id) = 0;
  // The roles the user holds: assigned live stored roles (a role assigned
  // twice is listed twice), then the assigned built-in roles in their order
  // (each once, UserID and RoleID empty, CreatedAt the time of the call).
  virtual Result<std::vector<domain::UserRole>> GetUserRoles(std::string_view user_id) = 0;
  // Every live assignment, with an empty Role.
  virtual Result<std::vector<domain::UserRole>> GetAllUserRoles() = 0;
  // In one transaction that first locks the user's row (so that replacements
  // of one user follow one another): every role assignment of the user and
  // every live link to a live department are removed, then each role and
  // department id is linked once, in order. A role soft-deleted meanwhile is
  // refused with the no-rows error; any failure changes nothing.
  virtual Result<void> ReplaceUserRolesAndDepartments(std::string_view user_id,
                                                      const std::vector<std::string>& role_ids,
                                                      const std::vector<std::string>& department_ids) = 0;

  // ---- Partner roles of the own company

  // In one transaction: the company plays exactly these words afterwards
  // (new words inserted, deleted ones revived, others soft-deleted). Returns
  // the time of the change.
  virtual Result<std::int64_t> UpdateCompanyRoles(const std::vector<std::string>& words) = 0;
  // Every partner-role row, live and deleted.
  virtual Result<std::vector<domain::CompanyRole>> GetCompanyRoles() = 0;
  // The word of every partner-role row, live and deleted (only Role filled).
  virtual Result<std::vector<domain::CompanyRole>> GetAllCompanyRoles() = 0;
  // Whether the company plays this partner role now.
  virtual Result<bool> GetCompanyClient(std::string_view word) = 0;

  // ---- User API tokens

  // Stores a live token of the user with the role name (may be empty). An
  // empty token is refused with kEmptyTokenText.
  virtual Result<void> AddUserToken(std::string_view user_id, std::string_view token, std::string_view role) = 0;
  // The user's live tokens.
  virtual Result<std::vector<domain::UserToken>> GetUserTokenByUserID(std::string_view user_id) = 0;
  // Revokes the token with this id if it belongs to the user; no match is no error.
  virtual Result<void> DeleteUserToken(std::string_view id, std::string_view user_id) = 0;
  // The live (not revoked, not deleted) token whose text equals `token`
  // after one leading "Bearer " is stripped. No such row is the driver's
  // no-rows error.
  virtual Result<domain::UserToken> ValidToken(std::string_view token) = 0;

  // ---- Rates (sqlstore/rates.cpp)

  // Creates a version in one transaction: the live versions of the name
  // whose period meets the new one are read; two or more refuse; one that is in force today is cut short to end a day
  // before the new one starts when the new one starts inside it, at least a
  // full day after it (UTC days, exact seconds), else refuses. Ladder steps
  // and the fixed part are stored beside the version, and every transporter
  // contract holding a live line for a version of the same name (byte for
  // byte) gains one line for the new version. Creations and updates of
  // versions are serialised across server processes.
  virtual Result<domain::Rate> CreateRate(const domain::Rate& rate) = 0;
  // Rewrites the version named by `rate.ID` (its kind never changes); refused
  // while another live version of the name meets the period. Answers the
  // record with the stored kind and updated_at now. Unknown id: no-rows error.
  virtual Result<domain::Rate> UpdateRate(const domain::Rate& rate) = 0;
  // Soft-deletes a version that no live route or contract line names, with
  // its ladder or fixed part. Unknown id: no-rows error.
  virtual Result<void> DeleteRate(std::string_view id) = 0;
  // The live versions without steps or fixed part, an empty kind answered as
  // "default": those still running first, each group by name.
  virtual Result<std::vector<domain::Rate>> GetRates() = 0;
  // The version, live or deleted, with its steps or fixed part; no-rows error
  // when the version or its part is missing.
  virtual Result<domain::Rate> GetRateByID(std::string_view id) = 0;
  // The live version of the name created last, with its steps or fixed part.
  virtual Result<domain::Rate> GetRateByName(std::string_view name) = 0;
  // The own version with the id, else a peer's copy with its stamp; neither
  // with steps or fixed part. No-rows error when neither exists.
  virtual Result<domain::Rate> GetRateByIDWithSharedFallback(std::string_view id) = 0;
  // GetRateByIDWithSharedFallback for many ids at once (those found).
  virtual Result<ByID<domain::Rate>> GetRatesByIDsWithSharedFallback(const std::vector<std::string>& ids) = 0;
  // ---- Certificates: types and the company's certificates

  // Stores a type under a new id with both times now; names and codes need
  // not be unique.
  virtual Result<domain::CertificateType> CreateCertType(std::string_view name, std::string_view code) = 0;
  // The live types.
  virtual Result<std::vector<domain::CertificateType>> GetCertTypes() = 0;
  // The live type with this id; none is "certificate type with ID <id> not found".
  virtual Result<domain::CertificateType> GetCertTypeByID(std::string_view id) = 0;
  // The same from the mirror of partners' types, of any federation (the
  // answer carries no federation stamp).
  virtual Result<domain::CertificateType> GetFederationCertTypeByID(std::string_view id) = 0;
  // Rewrites name and code of the row with the type's id (none is no error)
  // and answers id, name, code and created_at as given, updated_at now.
  virtual Result<domain::CertificateType> UpdateCertType(const domain::CertificateType& type) = 0;
  // Marks the type deleted (so that partners' copies learn of it) unless any
  // client certificate, even a deleted one, names it (kCertTypeInUse). A
  // failed delete is "nepareiza pieprasījuma forma".
  virtual Result<void> DeleteCertType(std::string_view id) = 0;

  // Stores a company certificate after the checks among the live ones: the
  // number is free (kCertNumberTaken) and no certificate of the type is
  // valid after now (kCertTypeStillValid). Answers the record as given with
  // its new id and both times now.
  virtual Result<domain::Certificate> CreateCompanyCertificate(const domain::Certificate& cert) = 0;
  // Rewrites type, number and validity of the row with the certificate's id
  // (no checks; none is no error) and answers the record with updated_at now.
  virtual Result<domain::Certificate> UpdateCompanyCertificate(const domain::Certificate& cert) = 0;
  // Soft-deletes the company certificate; its pair and links are left alone.
  virtual Result<void> DeleteCompanyCertificate(std::string_view id) = 0;
  // The company certificates: with `all` every row, else the live ones.
  virtual Result<std::vector<domain::Certificate>> GetCompanyCertificates(bool all) = 0;
  // The live company certificate with this id; none is the no-rows error.
  virtual Result<domain::Certificate> GetCertificateByID(std::string_view id) = 0;
  // The live mirror row of a partner's company certificate, of any
  // federation, with its stamp; none is the no-rows error.
  virtual Result<domain::Certificate> GetFederationCertificateByID(std::string_view id) = 0;
  // The labels "<type> (DD.MM.YYYY)" of the company certificates whose type
  // exists: with `all`, of every row; else of the live ones valid now.
  virtual Result<std::vector<std::string>> GetCompanyCertificateTypes(bool all) = 0;
  // In one transaction: the company certificate (CreateCompanyCertificate),
  // the client certificate of the company `company_id`
  // (ClientStore::CreateClientCertificate) and their link; `first` names the
  // half whose checks and insert run first. Nothing is stored on failure.
  virtual std::expected<CertificatePair, PairFailure> CreateCertificatePair(const domain::Certificate& cert,
                                                                            std::string_view company_id,
                                                                            PairHalf first) = 0;
  // In one transaction: the client certificate `client_cert_id` of the
  // company `company_id` (ClientStore::UpdateClientCertificates, its checks
  // first), then the company certificate of `cert.ID`
  // (UpdateCompanyCertificate). Nothing is written on failure. Answers both
  // updated records.
  virtual std::expected<CertificatePair, PairFailure> UpdateCertificatePair(const domain::Certificate& cert,
                                                                            std::string_view company_id,
                                                                            std::string_view client_cert_id) = 0;
  // The source certificates a waybill prints for a client holding
  // `client` (domain::CertificatesForInvoice at the current time).
  std::vector<domain::Certificate> GetCertificatesForInvoice(const std::vector<domain::Certificate>& source,
                                                             const std::vector<domain::Certificate>& client) const {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return domain::CertificatesForInvoice(source, client, now.count());
  }
  // ---- Company forms and banks (sqlstore/classifiers.cpp)
  // New rows get a new id and created_at = updated_at = now; lists come in
  // no particular order.

  virtual Result<domain::CompanyForm> CreateCompanyForm(std::string_view name) = 0;
  // Every own form when `all`, else the live ones.
  virtual Result<std::vector<domain::CompanyForm>> GetCompanyForms(bool all) = 0;
  // The live copies received from every peer, with their stamps.
  virtual Result<std::vector<domain::CompanyForm>> GetFederationCompanyForms() = 0;
  // Soft-deletes the form (updated_at stays); refused with kCompanyFormInUse
  // while any client names it, kClassifierBadRequest when the statement fails.
  virtual Result<void> DeleteCompanyForm(std::string_view id) = 0;
  // Renames the row with the form's id (live or not). The result is the
  // given id, name, created_at and deleted_at with updated_at now, no stamp.
  virtual Result<domain::CompanyForm> UpdateCompanyForm(const domain::CompanyForm& form) = 0;

  virtual Result<domain::Bank> AddBank(std::string_view name, std::string_view code) = 0;
  // Every own bank when `all`, else the live ones.
  virtual Result<std::vector<domain::Bank>> GetBanks(bool all) = 0;
  // The live copies received from every peer, with their stamps.
  virtual Result<std::vector<domain::Bank>> GetFederationBanks() = 0;
  // In a transaction: name, code and updated_at of the row. The result is
  // the given values with updated_at now and created_at, deleted_at 0.
  virtual Result<domain::Bank> UpdateBank(std::string_view id, std::string_view name, std::string_view code) = 0;
  // In a transaction: soft-deletes the bank (updated_at stays).
  virtual Result<void> DeleteBank(std::string_view id) = 0;

  // ---- Signatures (sqlstore/signatures.cpp)
  // The stored rows carry no file_display_name.

  // Stores the owner and file under a new id, times now.
  virtual Result<domain::Signatures> CreateSignatures(const domain::Signatures& signature) = 0;
  // The rows with deleted_at 0.
  virtual Result<std::vector<domain::Signatures>> GetAllSignatures() = 0;
  // Every row of the owner.
  virtual Result<std::vector<domain::Signatures>> GetSignatures(std::string_view owner_id) = 0;
  // The row with that id, or none.
  virtual Result<std::optional<domain::Signatures>> GetSignature(std::string_view id) = 0;
  // Owner, file and updated_at of the row with the signature's id; the
  // result is the given signature with updated_at now.
  virtual Result<domain::Signatures> UpdateSignature(const domain::Signatures& signature) = 0;
  // Deletes the row outright.
  virtual Result<void> DeleteSignature(std::string_view id) = 0;
  // The owner of the file_cache row with that file id; none is the no-rows error.
  virtual Result<std::string> GetSignatureByID(std::string_view file_id) = 0;

  // ---- KPDC service token (sqlstore/kpdc.cpp)

  // The stored pair (the first row); none is the no-rows error.
  virtual Result<domain::KpdcToken> GetKpdcToken() = 0;
  // Stores the first pair (created_at now). Refused with kEmptyTokenText for
  // an empty token and with "a token already exists in the database" while
  // a pair is stored.
  virtual Result<void> AddKpdcToken(std::string_view token, std::string_view refresh_token) = 0;
  // Replaces the stored pair by a new row (new id, created_at now), or
  // stores the first one, in one transaction. Refused with kEmptyTokenText
  // for an empty token; failed steps: "failed to query existing token: ...",
  // "failed to insert new token: ...", "failed to delete existing token: ...".
  // Writers of the pair run one after another, across server processes too.
  virtual Result<void> UpdateKpdcToken(std::string_view token, std::string_view refresh_token) = 0;

  // ---- Federation exchange (sqlstore/federation_master.cpp)
  // Upserts of a peer's records into shared_banks, shared_company_forms,
  // shared_company_certificates and shared_certificate_types under the given
  // federation id and name, keyed by (id, federation id), in list order; the
  // first failure ends the list and is returned, earlier rows stay.
  virtual Result<void> UpdateFederationBanks(const std::vector<domain::Bank>& banks, std::string_view federation_id,
                                             std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationForms(const std::vector<domain::CompanyForm>& forms,
                                             std::string_view federation_id, std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationCertificates(const std::vector<domain::Certificate>& certificates,
                                                    std::string_view federation_id,
                                                    std::string_view federation_name) = 0;
  virtual Result<void> UpdateFederationCertificateTypes(const std::vector<domain::CertificateType>& types,
                                                        std::string_view federation_id,
                                                        std::string_view federation_name) = 0;
  // Every row of `federations`, in no order.
  virtual Result<std::vector<domain::FederationServerInfo>> GetFederationInfo() = 0;
  // The row of the peer's federation id; none is the no-rows error.
  virtual Result<domain::FederationServerInfo> GetFederationServerByID(std::string_view federation_id) = 0;

  // ---- Peer map data (federation exports)
  // The rate versions with the base columns only (no type, steps or fixed
  // part); since <= 0 every row, otherwise those updated or deleted after since.
  virtual Result<std::vector<domain::Rate>> GetFederationRates(std::int64_t since) = 0;

  // ---- Peer server list (sqlstore/federation_servers.cpp)
  // For each record in order, inserts or rewrites the row of its
  // LocalServerID in one statement: a new row gets the record's federation id,
  // colour "#cf152a", not disabled, no short name, updated_at 0; a known row
  // gets name, online flag, address and company record only. The first
  // failure ends the list.
  virtual Result<void> UpdateFederationServers(const std::vector<domain::FederationServerInfo>& servers) = 0;
  // The online flag of the rows of that local server id.
  virtual Result<void> UpdateFederationServersStatus(std::string_view local_server_id, bool online) = 0;
  // The short name and updated_at = now of the rows of that federation id;
  // no such row is no error.
  virtual Result<void> UpdateFederationShortName(std::string_view federation_id, std::string_view short_name) = 0;

  // ---- Waybill PDF (sqlstore/waybill_pdf.cpp)
  // The `kva_ids` text (NULL reads as "") of the cargo's live feedback row,
  // else of its most recently deleted one; none when the cargo has no row.
  virtual Result<std::optional<std::string>> GetWaybillKvaIDs(std::string_view cargo_id) = 0;
  // ---- Peer clients' data (sqlstore/peer_client_exports.cpp)
  // For sync: since <= 0 every row, deleted ones included; otherwise the
  // rows updated or deleted after since. No federation stamp.
  virtual Result<std::vector<domain::Bank>> GetFederationBanksForSync(std::int64_t since) = 0;
  virtual Result<std::vector<domain::CompanyForm>> GetFederationCompanyFormsForSync(std::int64_t since) = 0;
  virtual Result<std::vector<domain::Certificate>> GetFederationCompanyCertificatesForSync(std::int64_t since) = 0;
  virtual Result<std::vector<domain::CertificateType>> GetFederationCertTypesForSync(std::int64_t since) = 0;
  // ---- Map-data pull: mirror upserts (sqlstore/federation_mirror_upserts.cpp)
  // Peers' rates (base tariff columns only) under the arguments.
  virtual Result<void> UpdateFederationRates(const std::vector<domain::Rate>& rates, std::string_view federation_id,
                                             std::string_view federation_name) = 0;
  // ---- Measuring tickets (sqlstore/measuring_tickets.cpp)
  // The cursor of the endpoint; none stored: the endpoint with last_doc_id 0.
  virtual Result<domain::KpdcSyncState> GetKpdcSyncState(std::string_view endpoint) = 0;
  // Inserts the endpoint's cursor or rewrites its last_doc_id and updated_at.
  virtual Result<void> UpsertKpdcSyncState(std::string_view endpoint, std::int64_t last_doc_id) = 0;
  // ---- Waybill number series and settings (sqlstore/waybill_numbers.cpp)
  // The series reads first file the series kept under
  // domain::kCompanySeriesDepartment under the company's id; an empty
  // company id is the error "companyID is empty". Department names come from
  // `departments` (first match by id).

  // The first settings row; none is "no invoice settings found".
  virtual Result<domain::InvoiceSettings> GetInvoiceNumberingSettings() = 0;
  // Both flags and updated_at = now on every settings row (none: no change).
  virtual Result<void> UpdateInvoiceSettings(const domain::InvoiceSettings& settings) = 0;
  // Under the series prefix lock: refused with "invoice numbering with
  // prefix <prefix> already exists" while a live series of another
  // department holds the prefix (byte for byte); else the texts and end date
  // of the row with the record's id are rewritten as given (unknown id: no change).
  virtual Result<void> UpdateInvoiceNumberingSettings(const domain::InvoiceNumbering& series) = 0;
  // The live series whose mother_department equals the flag, with example
  // and department name; series of departments that carry a federation name
  // (peers') are left out, series of unlisted departments kept unnamed.
  virtual Result<std::vector<domain::InvoiceNumbering>> GetInvoiceNumbering(
      const std::vector<domain::Department>& departments, bool mother_department, std::string_view company_id) = 0;
  // The series numbering the waybills of a source: client type "local" reads
  // the own source, "federation" a peer's mirrored one, each taking the
  // department's parent with mother_department_invoices on; another type
  // names no department. The last live series row of the department, named;
  // none is an empty record.
  virtual Result<domain::InvoiceNumbering> GetInvoiceNumberingBySourceID(
      const std::vector<domain::Department>& departments, std::string_view source_id, std::string_view company_id,
      std::string_view client_type) = 0;
};

}  // namespace vd::store
