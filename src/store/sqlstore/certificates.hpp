#pragma once

// The certificate statements, shared by the administration repository (types
// and the company's certificates) and the client repository (clients'
// certificates and the links pairing them with the company's). Each runs on
// the pool or inside a transaction; the repositories' methods of the same
// names call them (store/administration_store.hpp, store/client_store.hpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/certificates.hpp"
#include "platform/mysql/pool.hpp"
#include "store/administration_store.hpp"
#include "store/result.hpp"
#include "store/sqlstore/named_lock.hpp"

namespace vd::sqlstore::certificates {

using Q = mysql::Queries;

// The lock of every certificate create or update that counts certificates
// before it writes (the company's and the clients' alike, since a pair writes
// both): the counts and the write run on its connection, so two writes never
// both pass the counts, whichever server process runs them.
store::Result<std::shared_ptr<HeldLock>> HoldCertificatesLock(mysql::Pool& db);

// The writes of rows peers pull (types, company and client certificates)
// take the stamp of the caller's publishing write (store/sqlstore/publishing.hpp).

// ---- Types
store::Result<domain::CertificateType> CreateCertType(Q& q, std::string_view name, std::string_view code,
                                                      std::int64_t now);
store::Result<std::vector<domain::CertificateType>> GetCertTypes(Q& q);
store::Result<domain::CertificateType> GetCertTypeByID(Q& q, std::string_view id);
store::Result<domain::CertificateType> GetFederationCertTypeByID(Q& q, std::string_view id);
store::Result<domain::CertificateType> UpdateCertType(Q& q, const domain::CertificateType& type, std::int64_t now);
// Marks the type deleted at `now` (live rows only), unless a client
// certificate, live or not, names it.
store::Result<void> DeleteCertType(Q& q, std::string_view id, std::int64_t now);

// ---- Company certificates
store::Result<domain::Certificate> CreateCompanyCertificate(Q& q, const domain::Certificate& cert, std::int64_t now);
store::Result<domain::Certificate> UpdateCompanyCertificate(Q& q, const domain::Certificate& cert, std::int64_t now);
store::Result<void> DeleteCompanyCertificate(Q& q, std::string_view id, std::int64_t now);
store::Result<std::vector<domain::Certificate>> GetCompanyCertificates(Q& q, bool all);
store::Result<domain::Certificate> GetCertificateByID(Q& q, std::string_view id);
store::Result<domain::Certificate> GetFederationCertificateByID(Q& q, std::string_view id);
store::Result<std::vector<std::string>> GetCompanyCertificateTypes(Q& q, bool all);
std::expected<store::CertificatePair, store::PairFailure> CreateCertificatePair(mysql::Pool& db,
                                                                                const domain::Certificate& cert,
                                                                                std::string_view company_id,
                                                                                store::PairHalf first);
std::expected<store::CertificatePair, store::PairFailure> UpdateCertificatePair(mysql::Pool& db,
                                                                                const domain::Certificate& cert,
                                                                                std::string_view company_id,
                                                                                std::string_view client_cert_id);

// ---- Client certificates and links
store::Result<domain::Certificate> CreateClientCertificate(Q& q, const domain::Certificate& cert, std::int64_t now);
store::Result<std::vector<domain::Certificate>> GetClientCertificates(Q& q, std::string_view client_id);
store::Result<domain::Certificate> GetClientCertificateByID(Q& q, std::string_view id);
store::Result<domain::Certificate> UpdateClientCertificates(Q& q, const domain::Certificate& cert, std::int64_t now);
store::Result<void> DeleteClientCertificate(Q& q, std::string_view client_id, std::string_view id, std::int64_t now);
store::Result<std::vector<domain::Certificate>> GetSharedClientCertificates(Q& q, std::string_view client_id);
store::Result<void> CreateClientCompanyCertificate(Q& q, std::string_view client_cert_id,
                                                   std::string_view company_cert_id);
store::Result<domain::CertificateLink> GetClientCompanyCertificate(Q& q, std::string_view client_cert_id,
                                                                   std::string_view company_cert_id);
store::Result<void> DeleteClientCompanyCertificate(Q& q, std::string_view client_cert_id,
                                                   std::string_view company_cert_id);

// ---- Labels
// The labels of (type name, valid_to) rows, in the order given; fails only
// when the zone data of the labels' dates cannot be read.
store::Result<std::vector<std::string>> Labels(const std::vector<std::tuple<std::string, std::int64_t>>& rows);

}  // namespace vd::sqlstore::certificates
