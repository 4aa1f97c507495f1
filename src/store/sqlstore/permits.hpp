/*
 * Declares the free functions that run the database statements for a source's felling permits,
 * licences and documents, with one file read beside them. Each borrows the connection pool for the
 * length of the call and returns a store::Result, so a failure comes back as a value the caller
 * must test before using the record. Permits and licences have the same shape: create, three
 * different list reads, a read by id, update and delete; documents have a single list read.
 * Creates and updates take a whole record, while reads by id and deletes of these three kinds name
 * the source as well as the row.
 */
#pragma once

// The felling permit, licence and document statements of the source
// repository (sourceRepository calls them; store/source_store.hpp says what
// each does).

#include <string_view>
#include <vector>

#include "domain/files.hpp"
#include "domain/permits.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::permits {

store::Result<domain::SourcePermit> CreateSourceFellingPermit(mysql::Pool& db, const domain::SourcePermit& permit);
// The flag has no default, so each call has to say which rows it wants.
store::Result<std::vector<domain::SourcePermit>> GetSourceFellingPermits(mysql::Pool& db, std::string_view source_id,
                                                                         bool every_row);
store::Result<std::vector<domain::SourcePermit>> GetActiveSourceFellingPermits(mysql::Pool& db,
                                                                               std::string_view source_id, bool own);
store::Result<std::vector<domain::SourcePermit>> GetFederationSourceFellingPermits(mysql::Pool& db,
                                                                                   std::string_view source_id);
store::Result<domain::SourcePermit> GetSourceFellingPermitByID(mysql::Pool& db, std::string_view source_id,
                                                               std::string_view id);
// No id is passed beside the record, so the record itself has to say which row is changed.
store::Result<domain::SourcePermit> UpdateSourceFellingPermit(mysql::Pool& db, const domain::SourcePermit& permit);
store::Result<void> DeleteSourceFellingPermit(mysql::Pool& db, std::string_view source_id, std::string_view id);

store::Result<domain::SourceLicense> CreateSourceLicense(mysql::Pool& db, const domain::SourceLicense& license);
store::Result<std::vector<domain::SourceLicense>> GetSourceLicenses(mysql::Pool& db, std::string_view source_id,
                                                                    bool every_row);
store::Result<std::vector<domain::SourceLicense>> GetActiveSourceLicenses(mysql::Pool& db, std::string_view source_id,
                                                                          bool own);
store::Result<std::vector<domain::SourceLicense>> GetFederationSourceLicenses(mysql::Pool& db,
                                                                              std::string_view source_id);
store::Result<domain::SourceLicense> GetSourceLicenseByID(mysql::Pool& db, std::string_view source_id,
                                                          std::string_view id);
store::Result<domain::SourceLicense> UpdateSourceLicense(mysql::Pool& db, const domain::SourceLicense& license);
store::Result<void> DeleteSourceLicense(mysql::Pool& db, std::string_view source_id, std::string_view id);

store::Result<domain::SourceDocument> CreateSourceDocument(mysql::Pool& db, const domain::SourceDocument& document);
store::Result<std::vector<domain::SourceDocument>> GetSourceDocuments(mysql::Pool& db, std::string_view source_id);
store::Result<domain::SourceDocument> GetSourceDocumentByID(mysql::Pool& db, std::string_view source_id,
                                                            std::string_view id);
store::Result<domain::SourceDocument> UpdateSourceDocument(mysql::Pool& db, const domain::SourceDocument& document);
store::Result<void> DeleteSourceDocument(mysql::Pool& db, std::string_view source_id, std::string_view id);

// Unlike the other reads by id, this one takes no source id: the file is named by its own id
// alone.
store::Result<domain::File> GetFileByID(mysql::Pool& db, std::string_view id);

}  // namespace vd::sqlstore::permits
