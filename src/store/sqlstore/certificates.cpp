// Certificate types, the company's certificates, clients' certificates and
// the links that pair each company certificate with the client certificate
// of the company mirroring it.

#include "store/sqlstore/certificates.hpp"

#include <utility>

#include "store/client_store.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::certificates {

namespace detail_certificates {

using Type = domain::CertificateType;
using Cert = domain::Certificate;

using tables::kCertTypes;
using tables::kClientCerts;
using tables::kCompanyCerts;
using tables::kSharedClientCerts;
using tables::kSharedCompanyCerts;

// ---- types
const std::string kInsertCertType = kCertTypes.insert();
// The id breaks ties between types with the same created_at, so the list keeps one order from call
// to call.
const std::string kSelectLiveCertTypes = kCertTypes.select() + " WHERE deleted_at = 0 ORDER BY created_at, id";
const std::string kSelectLiveCertTypeByID = kCertTypes.select() + " WHERE id = ? AND deleted_at = 0";
// A peer's type reads without its stamp.
const std::string kSelectLiveSharedCertTypeByID =
    kCertTypes.in(tables::kSharedCertTypes.name()).select() + " WHERE id = ? AND deleted_at = 0 LIMIT 1";
// An edit writes these three columns and no others: the row's created_at and deleted_at stay as
// stored, whatever the passed record holds.
constexpr auto kCertTypeEdit = kCertTypes.only(&Type::Name, &Type::Code, &Type::UpdatedAt);
const std::string kUpdateCertType = kCertTypeEdit.update() + " WHERE id = ?";
// There is no deleted_at condition, so a softly deleted client certificate still counts as a use
// and keeps its type from being deleted.
constexpr std::string_view kCountCertTypeUses = "SELECT COUNT(*) FROM client_certificates WHERE cert_type_id = ?";
// Deleted softly, so that partners' copies learn of it; every read asks for
// live rows, and a label's join leaves a deleted type out as it would a
// missing one.
constexpr std::string_view kDeleteCertType =
    "UPDATE certificate_types SET deleted_at = ? WHERE id = ? AND deleted_at = 0";

// ---- company certificates
constexpr std::string_view kCountLiveCompanyCertsWithNumber =
    "SELECT COUNT(*) FROM company_certificates WHERE cert_number = ? AND deleted_at = 0";
// The bound is strict: with a time of 1000, a certificate whose valid_to is 1000 no longer counts,
// while one with 1001 does.
constexpr std::string_view kCountValidCompanyCertsOfType =
    "SELECT COUNT(*) FROM company_certificates WHERE cert_type_id = ? AND valid_to > ? AND deleted_at = 0";
// A new certificate is live whatever the sent record says.
constexpr auto kCompanyCertInsert = kCompanyCerts.without(&Cert::DeletedAt);
// The statement and its bound values must come from the same column set. Binding
// kCompanyCerts.values here would pass one value more than the statement has places for.
const std::string kInsertCompanyCert = kCompanyCertInsert.insert();
constexpr auto kCompanyCertEdit =
    kCompanyCerts.only(&Cert::CertTypeID, &Cert::CertNumber, &Cert::ValidFrom, &Cert::ValidTo, &Cert::UpdatedAt);
const std::string kUpdateCompanyCert = kCompanyCertEdit.update() + " WHERE id = ?";
// Nothing here asks for a live row, so deleting the same certificate again replaces its deletion
// time, whereas kDeleteCertType keeps the first one.
constexpr std::string_view kSoftDeleteCompanyCert = "UPDATE company_certificates SET deleted_at = ? WHERE id = ?";
const std::string kSelectLiveCompanyCerts = kCompanyCerts.select() + " WHERE deleted_at = 0 ORDER BY created_at, id";
const std::string kSelectAllCompanyCerts = kCompanyCerts.select() + " ORDER BY created_at, id";
const std::string kSelectLiveCompanyCertByID = kCompanyCerts.select() + " WHERE id = ? AND deleted_at = 0";
const std::string kSelectLiveSharedCompanyCertByID =
    kSharedCompanyCerts.select() + " WHERE id = ? AND deleted_at = 0 LIMIT 1";
// Validity is measured by the database server's clock, not by a time the caller passes as in the
// counts above. The two selected columns must stay in this order, since Labels takes them as the
// type name and the end of validity.
constexpr std::string_view kSelectValidCompanyCertLabels =
    "SELECT ct.name, c.valid_to FROM company_certificates c JOIN certificate_types ct ON ct.id = c.cert_type_id AND "
    "ct.deleted_at = 0 "
    "WHERE c.deleted_at = 0 AND c.valid_to > UNIX_TIMESTAMP() ORDER BY c.created_at, c.id";
// Neither expiry nor deletion of the certificate itself filters here; a certificate drops out when
// its type is deleted or missing.
constexpr std::string_view kSelectAllCompanyCertLabels =
    "SELECT ct.name, c.valid_to FROM company_certificates c JOIN certificate_types ct ON ct.id = c.cert_type_id AND "
    "ct.deleted_at = 0 "
    "ORDER BY c.created_at, c.id";

// ---- client certificates
constexpr std::string_view kCountLiveClientCertsWithNumber =
    "SELECT COUNT(*) FROM client_certificates WHERE client_id = ? AND cert_number = ? AND deleted_at = 0";
// The rule holds within one client: two clients may each have a valid certificate of the same
// type.
constexpr std::string_view kCountValidClientCertsOfType =
    "SELECT COUNT(*) FROM client_certificates WHERE client_id = ? AND cert_type_id = ? AND valid_to > ? "
    "AND deleted_at = 0";
// The certificate being edited is excluded by id. Without that, saving it with its number
// unchanged would count the row itself and be refused.
constexpr std::string_view kCountOtherLiveClientCertsWithNumber =
    "SELECT COUNT(*) FROM client_certificates WHERE client_id = ? AND cert_number = ? AND id <> ? "
    "AND deleted_at = 0";
// The id is bound before the time here, while kCountValidClientCertsOfType takes the time directly
// after the type. Arguments copied from one call to the other would land in the wrong places.
constexpr std::string_view kCountOtherValidClientCertsOfType =
    "SELECT COUNT(*) FROM client_certificates WHERE client_id = ? AND cert_type_id = ? AND id <> ? "
    "AND valid_to > ? AND deleted_at = 0";
// Unlike the company insert, this one writes deleted_at too, so CreateClientCertificate has to
// clear that field before binding.
const std::string kInsertClientCert = kClientCerts.insert();
// Printable can be edited on a client certificate; the company edit above leaves it out.
constexpr auto kClientCertEdit = kClientCerts.only(&Cert::CertTypeID, &Cert::CertNumber, &Cert::ValidFrom,
                                                   &Cert::ValidTo, &Cert::Printable, &Cert::UpdatedAt);
// Both ids must match, so an id belonging to another client's certificate changes no row.
const std::string kUpdateClientCertOfClient = kClientCertEdit.update() + " WHERE id = ? AND client_id = ?";
constexpr std::string_view kSoftDeleteClientCertOfClient =
    "UPDATE client_certificates SET deleted_at = ? WHERE id = ? AND client_id = ?";
const std::string kSelectLiveClientCertsOfClient =
    kClientCerts.select() + " WHERE client_id = ? AND deleted_at = 0 ORDER BY created_at, id";
const std::string kSelectLiveClientCertByID = kClientCerts.select() + " WHERE id = ? AND deleted_at = 0";
const std::string kSelectLiveSharedClientCertsOfClient =
    kSharedClientCerts.select() + " WHERE client_id = ? AND deleted_at = 0 ORDER BY created_at, id";

// ---- links
constexpr std::string_view kInsertLink =
    "INSERT INTO clients_company_certificates (id, client_cert_id, company_cert_id, created_at, updated_at, "
    "deleted_at) VALUES (?, ?, ?, ?, ?, 0)";
// Should several live links exist for one certificate, the oldest is answered, and the id settles
// equal creation times.
constexpr std::string_view kSelectLiveLinkByClientCert =
    "SELECT client_cert_id, company_cert_id FROM clients_company_certificates "
    "WHERE client_cert_id = ? AND deleted_at = 0 ORDER BY created_at, id LIMIT 1";
constexpr std::string_view kSelectLiveLinkByCompanyCert =
    "SELECT client_cert_id, company_cert_id FROM clients_company_certificates "
    "WHERE company_cert_id = ? AND deleted_at = 0 ORDER BY created_at, id LIMIT 1";
// This ends every link of the certificate, not just the oldest one that the select above would
// return.
constexpr std::string_view kSoftDeleteLinksByClientCert =
    "UPDATE clients_company_certificates SET deleted_at = ? WHERE client_cert_id = ?";
constexpr std::string_view kSoftDeleteLinksByCompanyCert =
    "UPDATE clients_company_certificates SET deleted_at = ? WHERE company_cert_id = ?";

// Stands in for the database's own message when the statement that deletes a type fails, so the
// caller does not see the database text.
constexpr std::string_view kMalformedRequest = "nepareiza pieprasījuma forma";
constexpr std::string_view kDeleteClientCertFailed = "error deleting client_certificates";
constexpr std::string_view kBothLinkIdsEmpty = "both ClientCertID and CompanyCertID are empty";
constexpr std::string_view kNoMatchingLink = "no matching records found";

// The code is 0 because no database error lies behind a refusal; errors passed on from a query
// keep their own code.
store::Error refusal(std::string_view text) { return store::Error{std::string(text), 0}; }

// Runs a count and refuses with `text` when it finds any row.
template <class... A>
store::Result<void> refuseIfAny(Q& q, std::string_view text, std::string_view count_statement, const A&... args) {
  // The arguments are bound in the order given, so each caller must list them in the order of the
  // placeholders in its count statement.
  auto n = q.scalar<std::int64_t>(count_statement, args...);
  // A count that fails is returned as an error and not taken for zero; otherwise a duplicate could
  // be written whenever the check itself could not run.
  if (!n) return std::unexpected(n.error());
  if (*n > 0) return std::unexpected(refusal(text));
  return {};
}

// The one type the statement reads for the id, or the not-found error.
store::Result<domain::CertificateType> typeByID(Q& q, std::string_view statement, std::string_view id) {
  // Own and shared types are both read with the columns of kCertTypes, so a statement passed here
  // has to select that same list, as the two constants above do.
  auto t = q.optional(kCertTypes.columns(), statement, id);
  if (!t) return std::unexpected(t.error());
  // The query worked but found no live row. A softly deleted type ends here as well, with the same
  // answer as an id that never existed.
  if (!*t) return std::unexpected(store::Error{"certificate type with ID " + std::string(id) + " not found", 0});
  return std::move(**t);
}

// Drops the value of a statement's result and keeps only its failure. An update that matched no
// row therefore counts as success.
template <class T>
store::Result<void> done(const mysql::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace detail_certificates

namespace d = detail_certificates;

// The returned holder carries a connection, and CreateCertificatePair opens its transaction on it.
// The create functions below count first and write afterwards, so callers that must keep other
// writers out between the two steps take this lock around them.
store::Result<std::shared_ptr<HeldLock>> HoldCertificatesLock(mysql::Pool& db) {
  return HoldNamedLock(db, "certificates", "certificates are locked by another writer");
}

// ---- Types ---------------------------------------------------------------------------------

store::Result<domain::CertificateType> CreateCertType(Q& q, std::string_view name, std::string_view code,
                                                      std::int64_t now) {
  domain::CertificateType t;
  t.ID = utils::NewID();
  t.Name = std::string(name);
  t.Code = std::string(code);
  // One stamp for both fields, so a type that was never edited has equal creation and update
  // times.
  t.CreatedAt = t.UpdatedAt = now;
  if (auto r = q.exec(d::kInsertCertType, d::kCertTypes.values(t)); !r) {
    return std::unexpected(r.error());
  }
  return t;
}

store::Result<std::vector<domain::CertificateType>> GetCertTypes(Q& q) {
  return q.query(d::kCertTypes.columns(), d::kSelectLiveCertTypes);
}

store::Result<domain::CertificateType> GetCertTypeByID(Q& q, std::string_view id) {
  return d::typeByID(q, d::kSelectLiveCertTypeByID, id);
}

store::Result<domain::CertificateType> GetFederationCertTypeByID(Q& q, std::string_view id) {
  return d::typeByID(q, d::kSelectLiveSharedCertTypeByID, id);
}

store::Result<domain::CertificateType> UpdateCertType(Q& q, const domain::CertificateType& type, std::int64_t now) {
  domain::CertificateType t;
  t.ID = type.ID;
  t.Name = type.Name;
  t.Code = type.Code;
  // Echoed back to the caller only. kCertTypeEdit does not contain it, so a wrong value here would
  // show in the answer but not in the table.
  t.CreatedAt = type.CreatedAt;
  t.UpdatedAt = now;
  if (auto r = q.exec(d::kUpdateCertType, d::kCertTypeEdit.values(t), t.ID); !r) return std::unexpected(r.error());
  return t;
}

store::Result<void> DeleteCertType(Q& q, std::string_view id, std::int64_t now) {
  // The count runs before the delete, and its error is returned unchanged, be it the refusal for a
  // type in use or a failed query.
  if (auto ok = d::refuseIfAny(q, store::kCertTypeInUse, d::kCountCertTypeUses, id); !ok) return ok;
  if (auto r = q.exec(d::kDeleteCertType, now, id); !r) return std::unexpected(d::refusal(d::kMalformedRequest));
  return {};
}

// ---- Company certificates ------------------------------------------------------------------

store::Result<domain::Certificate> CreateCompanyCertificate(Q& q, const domain::Certificate& cert, std::int64_t now) {
  domain::Certificate c = cert;
  // An id sent by the caller is discarded, which lets CreateCertificatePair hand the same record
  // to both halves and still get two different ids.
  c.ID = utils::NewID();
  // The number is checked before the type, so a certificate that breaks both rules is reported as
  // having a taken number.
  if (auto ok = d::refuseIfAny(q, store::kCertNumberTaken, d::kCountLiveCompanyCertsWithNumber, c.CertNumber); !ok) {
    return std::unexpected(ok.error());
  }
  // Refuses a second certificate of a type while one is still running. If the live one ends at
  // 2000, a create at 1999 is refused and a create at 2000 goes through.
  if (auto ok = d::refuseIfAny(q, store::kCertTypeStillValid, d::kCountValidCompanyCertsOfType, c.CertTypeID, now);
      !ok) {
    return std::unexpected(ok.error());
  }
  c.CreatedAt = c.UpdatedAt = now;
  if (auto r = q.exec(d::kInsertCompanyCert, d::kCompanyCertInsert.values(c)); !r) {
    return std::unexpected(r.error());
  }
  return c;
}

store::Result<domain::Certificate> UpdateCompanyCertificate(Q& q, const domain::Certificate& cert, std::int64_t now) {
  // The answer is the sent record with a new update time, not a fresh read of the row. Fields
  // outside kCompanyCertEdit, such as CreatedAt, come back as they were sent. No uniqueness check
  // is made here.
  domain::Certificate c = cert;
  c.UpdatedAt = now;
  auto r = q.exec(d::kUpdateCompanyCert, d::kCompanyCertEdit.values(c), c.ID);
  if (!r) return std::unexpected(r.error());
  return c;
}

// Leaves the certificate's links alone; those are ended separately through
// DeleteClientCompanyCertificate.
store::Result<void> DeleteCompanyCertificate(Q& q, std::string_view id, std::int64_t now) {
  return d::done(q.exec(d::kSoftDeleteCompanyCert, now, id));
}

store::Result<std::vector<domain::Certificate>> GetCompanyCertificates(Q& q, bool all) {
  return q.query(d::kCompanyCerts.columns(), all ? d::kSelectAllCompanyCerts : d::kSelectLiveCompanyCerts);
}

store::Result<domain::Certificate> GetCertificateByID(Q& q, std::string_view id) {
  // The case of no matching row is left to q.single, where typeByID builds its own not-found
  // message.
  return q.single(d::kCompanyCerts.columns(), d::kSelectLiveCompanyCertByID, id);
}

store::Result<domain::Certificate> GetFederationCertificateByID(Q& q, std::string_view id) {
  return q.single(d::kSharedCompanyCerts.columns(), d::kSelectLiveSharedCompanyCertByID, id);
}

store::Result<std::vector<std::string>> GetCompanyCertificateTypes(Q& q, bool all) {
  // The tuple follows the select list of the label statements: type name first, then valid_to.
  auto rows = q.query<std::tuple<std::string, std::int64_t>>(all ? d::kSelectAllCompanyCertLabels
                                                                 : d::kSelectValidCompanyCertLabels);
  if (!rows) return std::unexpected(rows.error());
  return Labels(*rows);
}

std::expected<store::CertificatePair, store::PairFailure> CreateCertificatePair(mysql::Pool& db,
                                                                                const domain::Certificate& cert,
                                                                                std::string_view company_id,
                                                                                store::PairHalf first) {
  using store::PairFailure;
  using store::PairHalf;
  // Taken before the transaction begins and held until the function returns, so the counts, both
  // inserts and the commit all happen under it. Since pub is declared later it is destroyed first,
  // and the transaction object is gone before the lock holder is.
  auto held = HoldCertificatesLock(db);
  // Until a half has been tried, a failure is charged to the one the caller asked for first.
  if (!held) return std::unexpected(PairFailure{held.error(), first});
  auto pub = Publishing::Begin((*held)->conn);
  if (!pub) return std::unexpected(PairFailure{pub.error(), first});
  mysql::Tx& tx = pub->tx();
  // Both halves get this one stamp, so their creation and update times agree.
  const std::int64_t now = pub->stamp();

  store::CertificatePair pair;
  // Each half stores its record in pair, because the link below needs the ids generated there.
  auto company_half = [&]() -> store::Result<void> {
    auto c = CreateCompanyCertificate(tx, cert, now);
    if (!c) return std::unexpected(c.error());
    pair.Company = std::move(*c);
    return {};
  };
  auto client_half = [&]() -> store::Result<void> {
    // The client half is the same certificate under the company's own client id, so the per-client
    // checks run against that client.
    domain::Certificate body = cert;
    body.ClientID = std::string(company_id);
    auto c = CreateClientCertificate(tx, body, now);
    if (!c) return std::unexpected(c.error());
    pair.Client = std::move(*c);
    return {};
  };
  // The order decides which refusal is reported when both halves would refuse. With first set to
  // Client and the number taken in both tables, the answer names Client and the company half is
  // not attempted.
  const PairHalf second = first == PairHalf::Company ? PairHalf::Client : PairHalf::Company;
  for (PairHalf half : {first, second}) {
    auto written = half == PairHalf::Company ? company_half() : client_half();
    // Returns without reaching the commit, so a first half already inserted is not committed
    // alone.
    if (!written) return std::unexpected(PairFailure{written.error(), half});
  }
  // Has to come last, as both ids exist only once the halves are written; cert.ID is neither of
  // them. The link takes its own time from unixNow rather than the stamp above.
  if (auto linked = CreateClientCompanyCertificate(tx, pair.Client.ID, pair.Company.ID); !linked) {
    return std::unexpected(PairFailure{linked.error(), PairHalf::Client});
  }
  if (auto r = pub->commit(); !r) return std::unexpected(PairFailure{r.error(), PairHalf::Client});
  return pair;
}

std::expected<store::CertificatePair, store::PairFailure> UpdateCertificatePair(mysql::Pool& db,
                                                                                const domain::Certificate& cert,
                                                                                std::string_view company_id,
                                                                                std::string_view client_cert_id) {
  using store::PairFailure;
  using store::PairHalf;
  auto pub = Publishing::Begin(db);
  if (!pub) return std::unexpected(PairFailure{pub.error(), PairHalf::Company});
  mysql::Tx& tx = pub->tx();
  const std::int64_t now = pub->stamp();

  // The client half carries the checks, so it goes first: a refusal leaves
  // the company certificate as it was.
  domain::Certificate mirror = cert;
  // cert carries the company certificate's id, so the mirror needs its own. With the wrong id, the
  // checks that exclude the edited row would find the stored client certificate itself and refuse,
  // and the update's WHERE would miss it.
  mirror.ID = std::string(client_cert_id);
  mirror.ClientID = std::string(company_id);
  auto client = UpdateClientCertificates(tx, mirror, now);
  if (!client) return std::unexpected(PairFailure{client.error(), PairHalf::Client});
  // Runs in the same transaction as the client half, so if this fails the client change is not
  // committed either.
  auto company = UpdateCompanyCertificate(tx, cert, now);
  if (!company) return std::unexpected(PairFailure{company.error(), PairHalf::Company});
  // The commit covers both halves, yet PairFailure names just one; here it is the company half,
  // while CreateCertificatePair names the client half.
  if (auto r = pub->commit(); !r) return std::unexpected(PairFailure{r.error(), PairHalf::Company});
  return store::CertificatePair{std::move(*company), std::move(*client)};
}

// ---- Client certificates -------------------------------------------------------------------

store::Result<domain::Certificate> CreateClientCertificate(Q& q, const domain::Certificate& cert, std::int64_t now) {
  domain::Certificate c = cert;
  c.ID = utils::NewID();
  if (auto ok =
          d::refuseIfAny(q, store::kCertNumberTaken, d::kCountLiveClientCertsWithNumber, c.ClientID, c.CertNumber);
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok =
          d::refuseIfAny(q, store::kCertTypeStillValid, d::kCountValidClientCertsOfType, c.ClientID, c.CertTypeID, now);
      !ok) {
    return std::unexpected(ok.error());
  }
  // A new client certificate starts printable whatever was sent; UpdateClientCertificates can
  // change that later.
  c.Printable = true;
  c.CreatedAt = c.UpdatedAt = now;
  // Needed because kInsertClientCert writes deleted_at: a copied record with a deletion time would
  // otherwise be stored as already deleted.
  c.DeletedAt = 0;
  if (auto r = q.exec(d::kInsertClientCert, d::kClientCerts.values(c)); !r) return std::unexpected(r.error());
  return c;
}

store::Result<std::vector<domain::Certificate>> GetClientCertificates(Q& q, std::string_view client_id) {
  return q.query(d::kClientCerts.columns(), d::kSelectLiveClientCertsOfClient, client_id);
}

store::Result<domain::Certificate> GetClientCertificateByID(Q& q, std::string_view id) {
  return q.single(d::kClientCerts.columns(), d::kSelectLiveClientCertByID, id);
}

store::Result<domain::Certificate> UpdateClientCertificates(Q& q, const domain::Certificate& cert, std::int64_t now) {
  domain::Certificate c = cert;
  // cert must arrive with both ID and ClientID set: the client limits the search and the id keeps
  // the certificate from clashing with itself.
  if (auto ok = d::refuseIfAny(q, store::kCertNumberTaken, d::kCountOtherLiveClientCertsWithNumber, c.ClientID,
                               c.CertNumber, c.ID);
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = d::refuseIfAny(q, store::kCertTypeStillValid, d::kCountOtherValidClientCertsOfType, c.ClientID,
                               c.CertTypeID, c.ID, now);
      !ok) {
    return std::unexpected(ok.error());
  }
  c.UpdatedAt = now;
  // The edit's values are bound first, then the two ids in the order of the WHERE clause.
  auto r = q.exec(d::kUpdateClientCertOfClient, d::kClientCertEdit.values(c), c.ID, c.ClientID);
  if (!r) return std::unexpected(r.error());
  return c;
}

store::Result<void> DeleteClientCertificate(Q& q, std::string_view client_id, std::string_view id, std::int64_t now) {
  // The statement takes the certificate id before the client id, the reverse of this function's
  // parameters. Both are text, so the compiler would not notice a swap.
  if (auto r = q.exec(d::kSoftDeleteClientCertOfClient, now, id, client_id); !r) {
    return std::unexpected(d::refusal(d::kDeleteClientCertFailed));
  }
  return {};
}

store::Result<std::vector<domain::Certificate>> GetSharedClientCertificates(Q& q, std::string_view client_id) {
  return q.query(d::kSharedClientCerts.columns(), d::kSelectLiveSharedClientCertsOfClient, client_id);
}

// ---- Links ---------------------------------------------------------------------------------

store::Result<void> CreateClientCompanyCertificate(Q& q, std::string_view client_cert_id,
                                                   std::string_view company_cert_id) {
  const std::int64_t now = unixNow();
  // The link gets an id of its own, and the one time read above fills both created_at and
  // updated_at.
  return d::done(q.exec(d::kInsertLink, utils::NewID(), client_cert_id, company_cert_id, now, now));
}

store::Result<domain::CertificateLink> GetClientCompanyCertificate(Q& q, std::string_view client_cert_id,
                                                                   std::string_view company_cert_id) {
  if (client_cert_id.empty() && company_cert_id.empty()) return std::unexpected(d::refusal(d::kBothLinkIdsEmpty));
  // One id is enough, and the client certificate's id wins when both are given: the company id is
  // then not compared. It is used for the search only when the client id is empty.
  auto row = client_cert_id.empty()
                 ? q.optional<std::tuple<std::string, std::string>>(d::kSelectLiveLinkByCompanyCert, company_cert_id)
                 : q.optional<std::tuple<std::string, std::string>>(d::kSelectLiveLinkByClientCert, client_cert_id);
  // Adds context to the message but keeps the database code, so a failed query can be told from
  // the refusal below, whose code is 0.
  if (!row) return std::unexpected(store::Error{"failed to execute query: " + row.error().message, row.error().code});
  if (!*row) return std::unexpected(d::refusal(d::kNoMatchingLink));
  // Despite their names, these are certificate ids: the client certificate's and the company
  // certificate's, in the order of the select list.
  auto& [client_id, company_id] = **row;
  return domain::CertificateLink{std::move(client_id), std::move(company_id)};
}

store::Result<void> DeleteClientCompanyCertificate(Q& q, std::string_view client_cert_id,
                                                   std::string_view company_cert_id) {
  // With both ids empty there is nothing to search by, so the call is refused before any statement
  // runs.
  if (client_cert_id.empty() && company_cert_id.empty()) return std::unexpected(d::refusal(d::kBothLinkIdsEmpty));
  const std::int64_t now = unixNow();
  // Chooses by the same precedence as GetClientCompanyCertificate. Finding no link is not an
  // error, because done looks only at whether the statement failed.
  return d::done(client_cert_id.empty() ? q.exec(d::kSoftDeleteLinksByCompanyCert, now, company_cert_id)
                                        : q.exec(d::kSoftDeleteLinksByClientCert, now, client_cert_id));
}

// ---- Labels --------------------------------------------------------------------------------

store::Result<std::vector<std::string>> Labels(const std::vector<std::tuple<std::string, std::int64_t>>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& [type_name, valid_to] : rows) {
    auto label = domain::CertificateLabel(type_name, valid_to);
    // One label that cannot be made fails the whole list; the labels built so far are dropped, so
    // a caller gets one label per row in row order or an error.
    if (!label) return std::unexpected(store::Error{label.error(), 0});
    out.push_back(std::move(*label));
  }
  return out;
}

}  // namespace vd::sqlstore::certificates
