// Reads for peers' pulls of a logyard's and a warehouse client's data. The
// cursor condition is bound three times: (since <= 0 OR updated_at > since
// OR deleted_at > since); id lists become "IN (?, ...)" with one placeholder
// per id.

#include "store/sqlstore/peer_client_exports.hpp"

#include <utility>

namespace vd::sqlstore::peer_client_exports {

namespace detail_peer_client_exports {

// A macro, not a constant, so that the compiler can join it with the neighbouring string literals.
// The outer parentheses keep the ORs together when a query adds AND conditions. The comparison is
// strict: with since = 100, a row with updated_at 100 and deleted_at 0 is skipped, while one with
// updated_at 90 and deleted_at 120 is sent. With since = 0 every row passes. Deleted rows are sent
// too, with their deleted_at, which is how the peer learns of a deletion.
#define VD_CHANGED_AFTER "(? <= 0 OR updated_at > ? OR deleted_at > ?)"

using B = domain::Bank;
// The members stand in the order of the columns in the SELECT below; a column added to one list
// has to be added to the other.
constexpr auto kBankColumns =
    mysql::Columns<B>::only(&B::ID, &B::Name, &B::Code, &B::CreatedAt, &B::UpdatedAt, &B::DeletedAt);
constexpr std::string_view kSelectBanks =
    "SELECT id, name, code, created_at, updated_at, deleted_at FROM banks WHERE " VD_CHANGED_AFTER;

using F = domain::CompanyForm;
// without() takes the rest of the record, so a new CompanyForm member joins this mapping by itself
// and the SELECT below must then gain its column.
constexpr auto kFormColumns = mysql::Columns<F>::without(&F::FederationID, &F::FederationName);
constexpr std::string_view kSelectForms =
    "SELECT id, name, created_at, updated_at, deleted_at FROM company_forms WHERE " VD_CHANGED_AFTER;

using C = domain::Certificate;
// Certificate serves both the company's and the clients' certificates; this mapping leaves out
// ClientID and Printable, which the company query does not select.
constexpr auto kCompanyCertificateColumns = mysql::Columns<C>::only(
    &C::ID, &C::CertTypeID, &C::CertNumber, &C::ValidFrom, &C::ValidTo, &C::CreatedAt, &C::UpdatedAt, &C::DeletedAt);
constexpr std::string_view kSelectCompanyCertificates =
    "SELECT id, cert_type_id, cert_number, valid_from, valid_to, created_at, updated_at, deleted_at "
    "FROM company_certificates WHERE " VD_CHANGED_AFTER;
// Adds ClientID, by which the reader tells the clients apart when one query covers several of
// them.
constexpr auto kClientCertificateColumns =
    mysql::Columns<C>::only(&C::ID, &C::ClientID, &C::CertTypeID, &C::CertNumber, &C::ValidFrom, &C::ValidTo,
                            &C::Printable, &C::CreatedAt, &C::UpdatedAt, &C::DeletedAt);
// Followed by the placeholders of the client ids and ")".
constexpr std::string_view kSelectClientCertificatesHead =
    "SELECT id, client_id, cert_type_id, cert_number, valid_from, valid_to, printable, created_at, updated_at, "
    "deleted_at FROM client_certificates WHERE " VD_CHANGED_AFTER " AND client_id IN (";

using T = domain::CertificateType;
constexpr auto kTypeColumns =
    mysql::Columns<T>::only(&T::ID, &T::Name, &T::Code, &T::CreatedAt, &T::UpdatedAt, &T::DeletedAt);
constexpr std::string_view kSelectTypes =
    "SELECT id, name, code, created_at, updated_at, deleted_at FROM certificate_types WHERE " VD_CHANGED_AFTER;

using K = domain::ConsumerContract;
// Maps the whole record, federation id and name included, because the query reads copies that
// carry them.
constexpr mysql::Columns<K> kContractColumns{};
constexpr std::string_view kSelectContractCopiesOfClient =
    "SELECT id, client_id, contract_nr, date_from, date_to, federation_id, federation_name, created_at, updated_at, "
    "deleted_at FROM shared_consumer_contracts WHERE client_id = ? AND federation_id = ? AND " VD_CHANGED_AFTER;

using L = domain::ConsumerContractDetails;
// Specification and Destination have no column in the query; only their ids are read.
constexpr auto kLineColumns = mysql::Columns<L>::without(&L::Specification, &L::Destination);
// Followed by the placeholders of the contract ids and ")".
constexpr std::string_view kSelectLineCopiesHead =
    "SELECT id, contract_id, specification_id, destination_id, amount, price, federation_id, federation_name, "
    "created_at, updated_at, deleted_at FROM shared_consumer_contracts_details "
    "WHERE federation_id = ? AND " VD_CHANGED_AFTER " AND contract_id IN (";

using H = domain::SourceHarvests;
// AttributeID is filled from the specification_id column: both stand third in their lists.
constexpr auto kHarvestColumns =
    mysql::Columns<H>::only(&H::ID, &H::SourceID, &H::AttributeID, &H::Amount, &H::CreatedBy, &H::FederationID,
                            &H::FederationName, &H::CreatedAt, &H::UpdatedAt, &H::DeletedAt);
constexpr std::string_view kSelectHarvestCopies =
    "SELECT id, source_id, specification_id, amount, created_by, federation_id, federation_name, created_at, "
    "updated_at, deleted_at FROM shared_source_harvests WHERE source_id = ? AND federation_id = ? "
    "AND " VD_CHANGED_AFTER;

using P = domain::SourcePermit;
// The left-out members are not columns of this query, so they keep their defaults in the rows
// returned.
constexpr auto kPermitColumns =
    mysql::Columns<P>::without(&P::FileDisplayName, &P::EudrNr, &P::EudrAmount, &P::FederationID, &P::FederationName);
constexpr std::string_view kSelectPermitsHead =
    "SELECT id, source_id, permit_nr, county, parish, cadastre_nr, property, date_from, date_to, file_id, "
    "created_at, updated_at, deleted_at FROM source_permits WHERE " VD_CHANGED_AFTER " AND source_id IN (";

using LI = domain::SourceLicense;
constexpr auto kLicenseColumns = mysql::Columns<LI>::without(&LI::FileDisplayName, &LI::EudrNr, &LI::EudrAmount,
                                                             &LI::FederationID, &LI::FederationName);
constexpr std::string_view kSelectLicensesHead =
    "SELECT id, source_id, license_nr, forestry, forestry_department, cadastres, date_from, date_to, file_id, "
    "created_at, updated_at, deleted_at FROM source_licenses WHERE " VD_CHANGED_AFTER " AND source_id IN (";

using SC = domain::SourceCertificate;
constexpr mysql::Columns<SC> kSourceCertificateColumns{};
constexpr std::string_view kSelectSourceCertificatesHead =
    "SELECT id, source_id, cert_id, created_at, updated_at, deleted_at FROM source_certificates "
    "WHERE " VD_CHANGED_AFTER " AND source_id IN (";

#undef VD_CHANGED_AFTER

using E = domain::Eudr;
// EudrIsActive takes the result of (is_active = 1), so a stored 1 reads as 1 and a stored 2 as 0.
constexpr auto kWarehouseEudrColumns =
    mysql::Columns<E>::only(&E::ID, &E::WarehouseID, &E::ClientID, &E::WarehouseInvoiceID, &E::EudrNumber,
                            &E::EudrAmount, &E::EudrIsActive, &E::CreatedAt, &E::UpdatedAt, &E::DeletedAt);
// Every code of the pair, oldest first.
constexpr std::string_view kSelectWarehouseEudr =
    "SELECT id, warehouse_id, client_id, warehouse_invoice_id, eudr_nr, eudr_amount, (is_active = 1), created_at, "
    "updated_at, deleted_at FROM warehouse_eudr_codes WHERE warehouse_id = ? AND client_id = ? "
    "ORDER BY created_at, id";

// Drops empty ids, which would otherwise match rows whose id column is empty. Order and duplicates
// are kept; a repeated id inside IN does not repeat its rows.
std::vector<std::string> nonEmpty(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    if (!id.empty()) out.push_back(id);
  }
  return out;
}

// Rows whose column named in `head` is one of the non-empty ids; none
// without an id.
template <class Row>
store::Result<std::vector<Row>> ofIDs(mysql::Queries& q, const mysql::Columns<Row>& columns, std::string_view head,
                                      const std::vector<std::string>& ids, std::int64_t since) {
  // The placeholders are counted from the filtered list, and the same list is bound, so the two
  // agree. For ids "a", "" and "b", two are kept and the query ends in two placeholders and the
  // closing bracket.
  const std::vector<std::string> kept = nonEmpty(ids);
  // IN () is a syntax error in MySQL, so an empty list has to return before the query is built.
  if (kept.empty()) return std::vector<Row>{};
  // Binding follows the text of `head`: the three cursor values first, then the ids. With since =
  // 100 and the ids "a" and "b" that makes 100, 100, 100, a, b. A head with another placeholder
  // before the cursor condition can't be used here.
  return q.query(columns, std::string(head) + mysql::placeholders(kept.size()) + ")", since, since, since,
                 mysql::Args::of(kept));
}

}  // namespace detail_peer_client_exports

namespace d = detail_peer_client_exports;

// No condition but the cursor applies, so a since of 0 or less returns the whole table, deleted
// rows included.
store::Result<std::vector<domain::Bank>> GetFederationBanksForSync(mysql::Queries& q, std::int64_t since) {
  return q.query(d::kBankColumns, d::kSelectBanks, since, since, since);
}

store::Result<std::vector<domain::CompanyForm>> GetFederationCompanyFormsForSync(mysql::Queries& q,
                                                                                 std::int64_t since) {
  return q.query(d::kFormColumns, d::kSelectForms, since, since, since);
}

// Returns the rows of company_certificates only; those of clients come from
// GetClientFederationCertificatesByClientIDs.
store::Result<std::vector<domain::Certificate>> GetFederationCompanyCertificatesForSync(mysql::Queries& q,
                                                                                        std::int64_t since) {
  return q.query(d::kCompanyCertificateColumns, d::kSelectCompanyCertificates, since, since, since);
}

store::Result<std::vector<domain::CertificateType>> GetFederationCertTypesForSync(mysql::Queries& q,
                                                                                  std::int64_t since) {
  return q.query(d::kTypeColumns, d::kSelectTypes, since, since, since);
}

// Reads the copies in shared_consumer_contracts, limited to one client and one federation. The
// arguments are bound in the order of the query: client, federation, then the cursor three times.
store::Result<std::vector<domain::ConsumerContract>> GetFedeartionConsumerContractsForSync(
    mysql::Queries& q, std::string_view client_id, std::string_view federation_id, std::int64_t since) {
  return q.query(d::kContractColumns, d::kSelectContractCopiesOfClient, client_id, federation_id, since, since, since);
}

store::Result<std::vector<domain::ConsumerContractDetails>> GetFederationConsumerContractDetailsForSyncBulk(
    mysql::Queries& q, const std::vector<std::string>& contract_ids, std::string_view federation_id,
    std::int64_t since) {
  // Repeats the steps of ofIDs instead of calling it, because this query has the federation id
  // ahead of the cursor condition and needs it bound first.
  const std::vector<std::string> kept = d::nonEmpty(contract_ids);
  if (kept.empty()) return std::vector<domain::ConsumerContractDetails>{};
  // For two contract ids six values are bound: the federation id, since three times, then the two
  // ids.
  return q.query(d::kLineColumns, std::string(d::kSelectLineCopiesHead) + mysql::placeholders(kept.size()) + ")",
                 federation_id, since, since, since, mysql::Args::of(kept));
}

store::Result<std::vector<domain::SourceHarvests>> GetFederationSourceHarvestsForSync(mysql::Queries& q,
                                                                                      std::string_view source_id,
                                                                                      std::string_view federation_id,
                                                                                      std::int64_t since) {
  // An empty source id gives an empty result without a query, as empty ids do in the bulk reads.
  if (source_id.empty()) return std::vector<domain::SourceHarvests>{};
  return q.query(d::kHarvestColumns, d::kSelectHarvestCopies, source_id, federation_id, since, since, since);
}

// The permits of all the sources come back in one flat list with no set order; SourceID tells
// which source each belongs to.
store::Result<std::vector<domain::SourcePermit>> GetFederationSourceFellingPermitsForSyncBulk(
    mysql::Queries& q, const std::vector<std::string>& source_ids, std::int64_t since) {
  return d::ofIDs(q, d::kPermitColumns, d::kSelectPermitsHead, source_ids, since);
}

// Same path as the permits, over source_licenses: the head and the column mapping must be changed
// together.
store::Result<std::vector<domain::SourceLicense>> GetFederationSourceLicensesForSyncBulk(
    mysql::Queries& q, const std::vector<std::string>& source_ids, std::int64_t since) {
  return d::ofIDs(q, d::kLicenseColumns, d::kSelectLicensesHead, source_ids, since);
}

// The cursor looks at the times of the source_certificates row itself, so a change made only to
// the certificate behind cert_id does not bring the row up.
store::Result<std::vector<domain::SourceCertificate>> GetFederationSourceCertificatesForSyncBulk(
    mysql::Queries& q, const std::vector<std::string>& source_ids, std::int64_t since) {
  return d::ofIDs(q, d::kSourceCertificateColumns, d::kSelectSourceCertificatesHead, source_ids, since);
}

// Deleted certificates of the given clients are included when the cursor lets them by; without a
// non-empty client id the result is empty.
store::Result<std::vector<domain::Certificate>> GetClientFederationCertificatesByClientIDs(
    mysql::Queries& q, const std::vector<std::string>& client_ids, std::int64_t since) {
  return d::ofIDs(q, d::kClientCertificateColumns, d::kSelectClientCertificatesHead, client_ids, since);
}

// Takes no cursor, unlike the other reads here, so each call returns the pair's full set, deleted
// codes included. The id in the ORDER BY settles the order of codes created at the same time.
store::Result<std::vector<domain::Eudr>> GetFederationWarehouseEudr(mysql::Queries& q, std::string_view warehouse_id,
                                                                    std::string_view client_id) {
  // Every code, whatever its number: a partner's copies are the pair's codes
  // as this server holds them (a deletion is never hidden behind a live code
  // of the same number, nor a second code of one number left out), so the
  // balance it computes from them is this server's.
  return q.query(d::kWarehouseEudrColumns, d::kSelectWarehouseEudr, warehouse_id, client_id);
}

}  // namespace vd::sqlstore::peer_client_exports
