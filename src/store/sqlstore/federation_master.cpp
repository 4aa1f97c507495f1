// Master-data mirrors filled from peers' answers, and the `federations` reads.
// Every mirror row is keyed by (id, federation_id): the count, the update
// and the insert all use that pair (see mirror.hpp).

#include "store/sqlstore/federation_master.hpp"

#include <cstdint>
#include <string>

#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/tables.hpp"

namespace vd::sqlstore::federation_master {

namespace detail_federation_master {

using domain::Bank;
using domain::Certificate;
using domain::CertificateType;
using domain::Client;
using domain::CompanyForm;

// Each mirror row is written under the stamp of the peer whose answer it came
// in: the insert adds it, the update sets the peer's name and matches by its id.
constexpr unsigned kRestamps = TwinWrite::kSetsName | TwinWrite::kMatchesFederation;

// A row found under the pair is updated, and a count of zero leads to the insert. If peer A has
// sent bank 7 and peer B then sends its own bank 7, the count for B is 0 and a second row is
// stored beside A's.
constexpr std::string_view kCountBank = "SELECT COUNT(*) FROM shared_banks WHERE id = ? AND federation_id = ?";
// A peer's deletion of a bank arrives as its deleted_at, as for every mirror.
constexpr auto kBankRefresh = tables::kBanks.only(&Bank::Name, &Bank::Code, &Bank::UpdatedAt, &Bank::DeletedAt);
// kBankRefresh gives the SET columns and "id = ?" takes the id bound after them. kRestamps adds
// the peer's name to the SET and its federation id to the match; without that match an update
// would reach the row of each peer that uses the same id.
const TwinWrite kUpdateBank = TwinWrite::update(kBankRefresh, "id = ?", kRestamps);
// The insert takes the full column list of kBanks, so a column left out of the refresh keeps the
// value it had when the row was first stored.
const TwinWrite kInsertBank = TwinWrite::insert(tables::kBanks);

constexpr std::string_view kCountForm = "SELECT COUNT(*) FROM shared_company_forms WHERE id = ? AND federation_id = ?";
// Only these columns follow the peer after the first insert. A column added to kCompanyForms
// reaches the insert by itself but has to be named here to be refreshed.
constexpr auto kFormRefresh =
    tables::kCompanyForms.only(&CompanyForm::Name, &CompanyForm::UpdatedAt, &CompanyForm::DeletedAt);
const TwinWrite kUpdateForm = TwinWrite::update(kFormRefresh, "id = ?", kRestamps);
const TwinWrite kInsertForm = TwinWrite::insert(tables::kCompanyForms);

constexpr std::string_view kCountCertificate =
    "SELECT COUNT(*) FROM shared_company_certificates WHERE id = ? AND federation_id = ?";
// This is a closed list, unlike kClientCertificateRefresh, which takes every column but the id:
// whatever else kCompanyCerts holds stays as first inserted.
constexpr auto kCertificateRefresh =
    tables::kCompanyCerts.only(&Certificate::CertTypeID, &Certificate::CertNumber, &Certificate::ValidFrom,
                               &Certificate::ValidTo, &Certificate::UpdatedAt, &Certificate::DeletedAt);
const TwinWrite kUpdateCertificate = TwinWrite::update(kCertificateRefresh, "id = ?", kRestamps);
const TwinWrite kInsertCertificate = TwinWrite::insert(tables::kCompanyCerts);

constexpr std::string_view kCountCertificateType =
    "SELECT COUNT(*) FROM shared_certificate_types WHERE id = ? AND federation_id = ?";
constexpr auto kCertificateTypeRefresh = tables::kCertTypes.only(
    &CertificateType::Name, &CertificateType::Code, &CertificateType::UpdatedAt, &CertificateType::DeletedAt);
const TwinWrite kUpdateCertificateType = TwinWrite::update(kCertificateTypeRefresh, "id = ?", kRestamps);
const TwinWrite kInsertCertificateType = TwinWrite::insert(tables::kCertTypes);

constexpr std::string_view kCountClient = "SELECT COUNT(*) FROM shared_clients WHERE id = ? AND federation_id = ?";
// Every column but the key, the stamp and the flag.
constexpr auto kPeerClients = tables::kClients.without(&Client::Shared);
// The id leaves the SET list because the update matches by it. Since the list is built by
// exclusion, a column added to kClients is both inserted and refreshed with no change here.
constexpr auto kClientRefresh = kPeerClients.without(&Client::ID);
const TwinWrite kUpdateClient = TwinWrite::update(kClientRefresh, "id = ?", kRestamps);
// Built from kPeerClients and not kClients, so Shared is absent from the column list and a peer's
// value for it is not stored.
const TwinWrite kInsertClient = TwinWrite::insert(kPeerClients);

constexpr std::string_view kCountClientCertificate =
    "SELECT COUNT(*) FROM shared_client_certificates WHERE id = ? AND federation_id = ?";
constexpr auto kClientCertificateRefresh = tables::kClientCerts.without(&Certificate::ID);
const TwinWrite kUpdateClientCertificate = TwinWrite::update(kClientCertificateRefresh, "id = ?", kRestamps);
const TwinWrite kInsertClientCertificate = TwinWrite::insert(tables::kClientCerts);

// Both texts are built once, during static initialisation, from the same kFederations description
// that later decodes the rows, so the selected and the decoded columns keep one order.
const std::string kSelectFederations = tables::kFederations.select();
const std::string kSelectFederationByID = tables::kFederations.select() + " WHERE federation_id = ? LIMIT 1";

}  // namespace detail_federation_master

namespace d = detail_federation_master;

store::Result<void> UpdateFederationBanks(mysql::Queries& q, const std::vector<domain::Bank>& banks,
                                          std::string_view fid, std::string_view fname) {
  // The stamp callback returns fid for every record, the same id that both writes put in their
  // Stamp. If they differed, a row could be counted under one key and written under another.
  return upsertMirror(
      q, banks, d::kCountBank, [&](const domain::Bank&) { return fid; },
      [&](mysql::Queries& t, const domain::Bank& b) {
        // The values must come from kBankRefresh, the selection kUpdateBank was built from, or
        // they would land in the wrong columns. The trailing b.ID fills the "id = ?" placeholder.
        return d::kUpdateBank.writeTwin(t, Stamp{fid, fname}, d::kBankRefresh.values(b), b.ID);
      },
      [&](mysql::Queries& t, const domain::Bank& b) {
        // Here the values come from the full kBanks, to agree with kInsertBank, and no id follows
        // them because an insert has no match.
        return d::kInsertBank.writeTwin(t, Stamp{fid, fname}, tables::kBanks.values(b));
      });
}

store::Result<void> UpdateFederationForms(mysql::Queries& q, const std::vector<domain::CompanyForm>& forms,
                                          std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, forms, d::kCountForm, [&](const domain::CompanyForm&) { return fid; },
      [&](mysql::Queries& t, const domain::CompanyForm& f) {
        return d::kUpdateForm.writeTwin(t, Stamp{fid, fname}, d::kFormRefresh.values(f), f.ID);
      },
      [&](mysql::Queries& t, const domain::CompanyForm& f) {
        return d::kInsertForm.writeTwin(t, Stamp{fid, fname}, tables::kCompanyForms.values(f));
      });
}

store::Result<void> UpdateFederationCertificates(mysql::Queries& q,
                                                 const std::vector<domain::Certificate>& certificates,
                                                 std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, certificates, d::kCountCertificate, [&](const domain::Certificate&) { return fid; },
      [&](mysql::Queries& t, const domain::Certificate& c) {
        return d::kUpdateCertificate.writeTwin(t, Stamp{fid, fname}, d::kCertificateRefresh.values(c), c.ID);
      },
      [&](mysql::Queries& t, const domain::Certificate& c) {
        return d::kInsertCertificate.writeTwin(t, Stamp{fid, fname}, tables::kCompanyCerts.values(c));
      });
}

store::Result<void> UpdateFederationCertificateTypes(mysql::Queries& q,
                                                     const std::vector<domain::CertificateType>& types,
                                                     std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, types, d::kCountCertificateType, [&](const domain::CertificateType&) { return fid; },
      [&](mysql::Queries& t, const domain::CertificateType& c) {
        return d::kUpdateCertificateType.writeTwin(t, Stamp{fid, fname}, d::kCertificateTypeRefresh.values(c), c.ID);
      },
      [&](mysql::Queries& t, const domain::CertificateType& c) {
        // The result is held back so that a failure can be logged before it is returned.
        auto r = d::kInsertCertificateType.writeTwin(t, Stamp{fid, fname}, tables::kCertTypes.values(c));
        // A duplicate entry means that the key is already taken in the table, so it gets no log
        // line; other insert errors do.
        if (!r && !r.error().isDuplicateEntry())
          vdlog::plain::Println("Error adding certificate type to shared_certificate_types:", r.error().message);
        // The result goes back unaltered, a duplicate-entry error included, so the test above
        // affects the log alone.
        return r;
      });
}

store::Result<void> UpdateFederationClients(mysql::Queries& q, const std::vector<domain::Client>& clients,
                                            std::string_view fid, std::string_view fname) {
  // The extra last callback receives the outcome of the count and logs it as a bare boolean. It
  // returns nothing and has no say in which write runs.
  return upsertMirror(
      q, clients, d::kCountClient, [&](const domain::Client&) { return fid; },
      [&](mysql::Queries& t, const domain::Client& c) {
        // Only the update carries a failure text of its own; the insert's result is returned as
        // writeTwin gives it.
        return writtenOr(d::kUpdateClient.writeTwin(t, Stamp{fid, fname}, d::kClientRefresh.values(c), c.ID),
                         "failed to update client in shared client: ");
      },
      [&](mysql::Queries& t, const domain::Client& c) {
        return d::kInsertClient.writeTwin(t, Stamp{fid, fname}, d::kPeerClients.values(c));
      },
      [](bool exists) { vdlog::plain::Println(exists); });
}

store::Result<void> UpdateFederationClientsCertificates(mysql::Queries& q,
                                                        const std::vector<domain::Certificate>& certificates,
                                                        std::string_view fid, std::string_view fname) {
  // Stored under the answering peer's stamp, whatever the records carry.
  return upsertMirror(
      q, certificates, d::kCountClientCertificate, [&](const domain::Certificate&) { return fid; },
      [&](mysql::Queries& t, const domain::Certificate& c) {
        return writtenOr(
            d::kUpdateClientCertificate.writeTwin(t, Stamp{fid, fname}, d::kClientCertificateRefresh.values(c), c.ID),
            "failed to update shared client certificate: ");
      },
      [&](mysql::Queries& t, const domain::Certificate& c) {
        return d::kInsertClientCertificate.writeTwin(t, Stamp{fid, fname}, tables::kClientCerts.values(c));
      },
      [](bool exists) { vdlog::plain::Println(exists); });
}

store::Result<std::vector<domain::FederationServerInfo>> GetFederationInfo(mysql::Queries& q) {
  return q.query(tables::kFederations.columns(), d::kSelectFederations);
}

store::Result<domain::FederationServerInfo> GetFederationServerByID(mysql::Queries& q, std::string_view federation_id) {
  // The statement ends in LIMIT 1 because single() yields one record and not a list. The id is
  // bound as a parameter and not joined into the text.
  return q.single(tables::kFederations.columns(), d::kSelectFederationByID, federation_id);
}

}  // namespace vd::sqlstore::federation_master
