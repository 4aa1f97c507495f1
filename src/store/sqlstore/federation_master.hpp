/*
 * Declares the functions that store a peer's answer in local mirror tables, and the two that read
 * federation records back. Each runs on the mysql::Queries its caller passes in and reports
 * failure through store::Result. The update functions take the peer's id and name apart from the
 * records: the id forms half of each row's key, and the name is written beside it on insert and
 * update alike.
 */
#pragma once

// The master-data mirrors that peers' answers fill (banks, company forms,
// company certificates, certificate types, clients and client certificates)
// and this server's record of each peer's federation details. The
// administration and client repositories call these.

#include <string_view>
#include <vector>

#include "domain/certificates.hpp"
#include "domain/classifiers.hpp"
#include "domain/clients.hpp"
#include "domain/federation.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::federation_master {

// The caller must pass the id and name of the peer that gave the answer; with another peer's id
// the records would be counted and written as that peer's rows.
store::Result<void> UpdateFederationBanks(mysql::Queries& q, const std::vector<domain::Bank>& banks,
                                          std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationForms(mysql::Queries& q, const std::vector<domain::CompanyForm>& forms,
                                          std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationCertificates(mysql::Queries& q,
                                                 const std::vector<domain::Certificate>& certificates,
                                                 std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationCertificateTypes(mysql::Queries& q,
                                                     const std::vector<domain::CertificateType>& types,
                                                     std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationClients(mysql::Queries& q, const std::vector<domain::Client>& clients,
                                            std::string_view federation_id, std::string_view federation_name);
// Client certificates share the Certificate type with company certificates but have their own
// table, so the compiler will not notice a list handed to the wrong one of the two functions.
store::Result<void> UpdateFederationClientsCertificates(mysql::Queries& q,
                                                        const std::vector<domain::Certificate>& certificates,
                                                        std::string_view federation_id,
                                                        std::string_view federation_name);

store::Result<std::vector<domain::FederationServerInfo>> GetFederationInfo(mysql::Queries& q);
store::Result<domain::FederationServerInfo> GetFederationServerByID(mysql::Queries& q, std::string_view federation_id);

}  // namespace vd::sqlstore::federation_master
