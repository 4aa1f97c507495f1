// Master-data mirrors filled from peers' answers, and the `federations` reads.
// Every mirror row is keyed by (id, federation_id): the count, the update
// and the insert all use that pair (see mirror.hpp).

#include "store/sqlstore/federation_master.hpp"

#include <cstdint>
#include <string>

#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/mirror.hpp"

namespace vd::sqlstore::federation_master {

namespace detail_federation_master {

constexpr std::string_view kCountBank = "SELECT COUNT(*) FROM shared_banks WHERE id = ? AND federation_id = ?";
// A peer's deletion of a bank arrives as its deleted_at, as for every mirror.
constexpr std::string_view kUpdateBank =
    "UPDATE shared_banks SET name = ?, code = ?, updated_at = ?, federation_name = ?, deleted_at = ? "
    "WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertBank = "INSERT INTO shared_banks VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kCountForm =
    "SELECT COUNT(*) FROM shared_company_forms WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateForm =
    "UPDATE shared_company_forms SET name = ?, updated_at = ?, federation_name = ?, deleted_at = ? "
    "WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertForm = "INSERT INTO shared_company_forms VALUES (?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kCountCertificate =
    "SELECT COUNT(*) FROM shared_company_certificates WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateCertificate =
    "UPDATE shared_company_certificates SET cert_type_id = ?, cert_number = ?, valid_from = ?, valid_to = ?, "
    "updated_at = ?, deleted_at = ?, federation_name = ? WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertCertificate =
    "INSERT INTO shared_company_certificates VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kCountCertificateType =
    "SELECT COUNT(*) FROM shared_certificate_types WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateCertificateType =
    "UPDATE shared_certificate_types SET name = ?, code = ?, federation_name = ?, updated_at = ?, deleted_at = ? "
    "WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertCertificateType =
    "INSERT INTO shared_certificate_types VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kCountClient = "SELECT COUNT(*) FROM shared_clients WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateClient =
    "UPDATE shared_clients SET company_form_id = ?, vat_nr = ?, name = ?, line1 = ?, line2 = ?, city = ?, "
    "zip_code = ?, county = ?, country = ?, phone = ?, email = ?, bank_id = ?, account = ?, reg_no = ?, "
    "e_invoice = ?, global_id = ?, federation_name = ?, created_at = ?, updated_at = ?, deleted_at = ? "
    "WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertClient =
    "INSERT INTO shared_clients VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kCountClientCertificate =
    "SELECT COUNT(*) FROM shared_client_certificates WHERE id = ? AND federation_id = ?";
constexpr std::string_view kUpdateClientCertificate =
    "UPDATE shared_client_certificates SET client_id = ?, cert_type_id = ?, cert_number = ?, valid_from = ?, "
    "valid_to = ?, printable = ?, federation_name = ?, created_at = ?, updated_at = ?, deleted_at = ? "
    "WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertClientCertificate =
    "INSERT INTO shared_client_certificates (id, client_id, cert_type_id, cert_number, valid_from, valid_to, "
    "printable, federation_id, federation_name, created_at, updated_at, deleted_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kSelectFederations =
    "SELECT id, federation_local_id, federation_id, federation_name, federation_short_name, "
    "federation_server_address, federation_online, federation_disabled, federation_color, federation_info, "
    "updated_at, deleted_at FROM federations";
constexpr std::string_view kSelectFederationByID =
    "SELECT id, federation_local_id, federation_id, federation_name, federation_short_name, "
    "federation_server_address, federation_online, federation_disabled, federation_color, federation_info, "
    "updated_at, deleted_at FROM federations WHERE federation_id = ? LIMIT 1";


}  // namespace detail_federation_master

namespace d = detail_federation_master;

store::Result<void> UpdateFederationBanks(mysql::Queries& q, const std::vector<domain::Bank>& banks,
                                          std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, banks, d::kCountBank, [&](const domain::Bank&) { return fid; },
      [&](mysql::Queries& t, const domain::Bank& b) {
        return written(t.exec(d::kUpdateBank, b.Name, b.Code, b.UpdatedAt, fname, b.DeletedAt, b.ID, fid));
      },
      [&](mysql::Queries& t, const domain::Bank& b) {
        return written(t.exec(d::kInsertBank, b.ID, b.Name, b.Code, fid, fname, b.CreatedAt, b.UpdatedAt, b.DeletedAt));
      });
}

store::Result<void> UpdateFederationForms(mysql::Queries& q, const std::vector<domain::CompanyForm>& forms,
                                          std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, forms, d::kCountForm, [&](const domain::CompanyForm&) { return fid; },
      [&](mysql::Queries& t, const domain::CompanyForm& f) {
        return written(t.exec(d::kUpdateForm, f.Name, f.UpdatedAt, fname, f.DeletedAt, f.ID, fid));
      },
      [&](mysql::Queries& t, const domain::CompanyForm& f) {
        return written(t.exec(d::kInsertForm, f.ID, f.Name, fid, fname, f.CreatedAt, f.UpdatedAt, f.DeletedAt));
      });
}

store::Result<void> UpdateFederationCertificates(mysql::Queries& q, const std::vector<domain::Certificate>& certificates,
                                                 std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, certificates, d::kCountCertificate, [&](const domain::Certificate&) { return fid; },
      [&](mysql::Queries& t, const domain::Certificate& c) {
        return written(t.exec(d::kUpdateCertificate, c.CertTypeID, c.CertNumber, c.ValidFrom, c.ValidTo, c.UpdatedAt,
                              c.DeletedAt, fname, c.ID, fid));
      },
      [&](mysql::Queries& t, const domain::Certificate& c) {
        return written(t.exec(d::kInsertCertificate, c.ID, c.CertTypeID, c.CertNumber, c.ValidFrom, c.ValidTo, fid,
                              fname, c.CreatedAt, c.UpdatedAt, c.DeletedAt));
      });
}

store::Result<void> UpdateFederationCertificateTypes(mysql::Queries& q,
                                                     const std::vector<domain::CertificateType>& types,
                                                     std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, types, d::kCountCertificateType, [&](const domain::CertificateType&) { return fid; },
      [&](mysql::Queries& t, const domain::CertificateType& c) {
        return written(
            t.exec(d::kUpdateCertificateType, c.Name, c.Code, fname, c.UpdatedAt, c.DeletedAt, c.ID, fid));
      },
      [&](mysql::Queries& t, const domain::CertificateType& c) {
        auto r = t.exec(d::kInsertCertificateType, c.ID, c.Name, c.Code, fid, fname, c.CreatedAt, c.UpdatedAt,
                        c.DeletedAt);
        if (!r && !r.error().isDuplicateEntry())
          vdlog::plain::Println("Error adding certificate type to shared_certificate_types:", r.error().message);
        return written(r);
      });
}

store::Result<void> UpdateFederationClients(mysql::Queries& q, const std::vector<domain::Client>& clients,
                                            std::string_view fid, std::string_view fname) {
  return upsertMirror(
      q, clients, d::kCountClient,
      [&](const domain::Client&) { return fid; },
      [&](mysql::Queries& t, const domain::Client& c) {
        return writtenOr(t.exec(d::kUpdateClient, c.CompanyType, c.Vat, c.Name, c.Line1, c.Line2, c.City, c.ZipCode,
                                 c.State, c.Country, c.Phone, c.Email, c.Bank_ID, c.Account, c.RegistartionNr,
                                 c.Einvoice, c.Global_ID, fname, c.CreatedAt, c.UpdatedAt, c.DeletedAt, c.ID, fid),
                          "failed to update client in shared client: ");
      },
      [&](mysql::Queries& t, const domain::Client& c) {
        return written(t.exec(d::kInsertClient, c.ID, c.CompanyType, c.Vat, c.Name, c.Line1, c.Line2, c.City,
                              c.ZipCode, c.State, c.Country, c.Phone, c.Email, c.Bank_ID, c.Account,
                              c.RegistartionNr, c.Einvoice, c.Global_ID, fid, fname, c.CreatedAt, c.UpdatedAt,
                              c.DeletedAt));
      },
      [](bool exists) { vdlog::plain::Println(exists); });
}

store::Result<void> UpdateFederationClientsCertificates(mysql::Queries& q,
                                                        const std::vector<domain::Certificate>& certificates,
                                                        std::string_view fid, std::string_view fname) {
  // Stored under the answering peer's stamp, whatever the records carry.
  return upsertMirror(
      q, certificates, d::kCountClientCertificate,
      [&](const domain::Certificate&) { return fid; },
      [&](mysql::Queries& t, const domain::Certificate& c) {
        return writtenOr(t.exec(d::kUpdateClientCertificate, c.ClientID, c.CertTypeID, c.CertNumber, c.ValidFrom,
                                 c.ValidTo, c.Printable, fname, c.CreatedAt, c.UpdatedAt, c.DeletedAt, c.ID, fid),
                          "failed to update shared client certificate: ");
      },
      [&](mysql::Queries& t, const domain::Certificate& c) {
        return written(t.exec(d::kInsertClientCertificate, c.ID, c.ClientID, c.CertTypeID, c.CertNumber, c.ValidFrom,
                              c.ValidTo, c.Printable, fid, fname, c.CreatedAt, c.UpdatedAt, c.DeletedAt));
      },
      [](bool exists) { vdlog::plain::Println(exists); });
}

store::Result<std::vector<domain::FederationServerInfo>> GetFederationInfo(mysql::Queries& q) {
  return q.query<domain::FederationServerInfo>(d::kSelectFederations);
}

store::Result<domain::FederationServerInfo> GetFederationServerByID(mysql::Queries& q, std::string_view federation_id) {
  return q.single<domain::FederationServerInfo>(d::kSelectFederationByID, federation_id);
}

}  // namespace vd::sqlstore::federation_master
