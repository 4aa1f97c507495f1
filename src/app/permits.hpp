#pragma once

// Felling permits, licences and documents of sources, and the attached files
// of those and of warehouse invoices' permits and licences. Failures are
// logged.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/permits.hpp"
#include "domain/user.hpp"
#include "domain/warehouses.hpp"

namespace vd::config {
class ConfigStore;
}
namespace vd::http {
struct FormFile;
}
namespace vd::store {
class FileCacheStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Files;
class Warehouses;

class Permits {
 public:
  // `file_cache` is the application's, made at start-up (InitFiles).
  Permits(store::SourceStore& sources, config::ConfigStore& config, Files& files, Warehouses& warehouses,
          const std::shared_ptr<store::FileCacheStore>& file_cache);
  Permits(const Permits&) = delete;
  Permits& operator=(const Permits&) = delete;

  // The files directory joined with the folder of a kind of paper
  // (domain::kPermitsFolder, ...). The folder is not made here: the install
  // command makes it, and an upload into a missing one fails.
  std::string SourcePaperDir(std::string_view folder) const;
  // The display name of an attached file. Error: 404 "File not found".
  std::expected<std::string, AppError> AttachedFileName(std::string_view file_id);

  // The rows; the *WithFile operations below keep the attached files.
  //
  // Errors: 400 "Failed to create source felling permit" (create), "Failed to
  // update source felling permit" (update), "Bad request" (list), the store's
  // own text (read one, delete).
  std::expected<domain::SourcePermit, AppError> CreateSourceFellingPermit(const domain::SourcePermit& permit);
  // Partners' copies when `type` is "federation", else the source's own live permits.
  std::expected<std::vector<domain::SourcePermit>, AppError> GetSourceFellingPermits(std::string_view source_id,
                                                                                     std::string_view type);
  std::expected<domain::SourcePermit, AppError> GetSourceFellingPermit(std::string_view source_id, std::string_view id);
  std::expected<domain::SourcePermit, AppError> UpdateSourceFellingPermit(const domain::SourcePermit& permit);
  std::expected<void, AppError> DeleteSourceFellingPermit(std::string_view source_id, std::string_view id);

  // The same for licences; creates and updates fail with 400 "Bad request".
  std::expected<domain::SourceLicense, AppError> CreateSourceLicense(const domain::SourceLicense& license);
  std::expected<std::vector<domain::SourceLicense>, AppError> GetSourceLicenses(std::string_view source_id,
                                                                                std::string_view type);
  std::expected<domain::SourceLicense, AppError> GetSourceLicense(std::string_view source_id, std::string_view id);
  std::expected<domain::SourceLicense, AppError> UpdateSourceLicense(const domain::SourceLicense& license);
  std::expected<void, AppError> DeleteSourceLicense(std::string_view source_id, std::string_view id);

  // Documents: creates, updates and the list fail with 400 "Bad request", the
  // read of one and the delete with the store's own text.
  std::expected<domain::SourceDocument, AppError> CreateSourceDocument(const domain::SourceDocument& document);
  std::expected<std::vector<domain::SourceDocument>, AppError> GetSourceDocuments(std::string_view source_id);
  std::expected<domain::SourceDocument, AppError> GetSourceDocument(std::string_view source_id, std::string_view id);
  std::expected<domain::SourceDocument, AppError> UpdateSourceDocument(const domain::SourceDocument& document);
  std::expected<void, AppError> DeleteSourceDocument(std::string_view source_id, std::string_view id);

  // ---- papers with their files
  //
  // A create stores the row under a file of its own only: the sent `file`
  // (nullptr: none) is stored for `user` in the kind's folder first (a
  // refusal is logged and answered 500 "Failed to process file"), then the
  // row; a row that is not stored removes the file again (a failure of that
  // is only logged) and answers the row's error. The answer carries the
  // file's name as sent.
  //
  // An update changes the row named by the record's id (and source). With a
  // `file` the row is read first (its error answered), the new file stored,
  // the row written, then the old file removed (500 "Failed to delete
  // existing file"). Without one the record's file id must be the row's own
  // or empty (404 "File not found"): a client never points a row at another
  // file, which a later replacement or delete would remove. A row that is not
  // written removes a new file again and answers the row's error. The answer
  // names its file by its stored display name (AttachedFileName's error).
  //
  // A delete reads the row (its error answered), removes it (its error
  // answered), then its file (500 "Failed to delete file").
  std::expected<domain::SourcePermit, AppError> CreateSourceFellingPermitWithFile(domain::SourcePermit permit,
                                                                                  const http::FormFile* file,
                                                                                  const domain::User& user);
  std::expected<domain::SourcePermit, AppError> UpdateSourceFellingPermitWithFile(domain::SourcePermit permit,
                                                                                  const http::FormFile* file,
                                                                                  const domain::User& user);
  std::expected<void, AppError> DeleteSourceFellingPermitWithFile(std::string_view source_id, std::string_view id);
  std::expected<domain::SourceLicense, AppError> CreateSourceLicenseWithFile(domain::SourceLicense license,
                                                                             const http::FormFile* file,
                                                                             const domain::User& user);
  std::expected<domain::SourceLicense, AppError> UpdateSourceLicenseWithFile(domain::SourceLicense license,
                                                                             const http::FormFile* file,
                                                                             const domain::User& user);
  std::expected<void, AppError> DeleteSourceLicenseWithFile(std::string_view source_id, std::string_view id);
  std::expected<domain::SourceDocument, AppError> CreateSourceDocumentWithFile(domain::SourceDocument document,
                                                                               const http::FormFile* file,
                                                                               const domain::User& user);
  std::expected<domain::SourceDocument, AppError> UpdateSourceDocumentWithFile(domain::SourceDocument document,
                                                                               const http::FormFile* file,
                                                                               const domain::User& user);
  std::expected<void, AppError> DeleteSourceDocumentWithFile(std::string_view source_id, std::string_view id);
  // The permits and licences of warehouse invoices, named by their own id alone.
  std::expected<domain::WarehousePermit, AppError> CreateWarehouseFellingPermitWithFile(domain::WarehousePermit permit,
                                                                                        const http::FormFile* file,
                                                                                        const domain::User& user);
  std::expected<domain::WarehousePermit, AppError> UpdateWarehouseFellingPermitWithFile(domain::WarehousePermit permit,
                                                                                        const http::FormFile* file,
                                                                                        const domain::User& user);
  std::expected<void, AppError> DeleteWarehouseFellingPermitWithFile(std::string_view id);
  std::expected<domain::WarehouseLicense, AppError> CreateWarehouseLicenseWithFile(domain::WarehouseLicense license,
                                                                                   const http::FormFile* file,
                                                                                   const domain::User& user);
  std::expected<domain::WarehouseLicense, AppError> UpdateWarehouseLicenseWithFile(domain::WarehouseLicense license,
                                                                                   const http::FormFile* file,
                                                                                   const domain::User& user);
  std::expected<void, AppError> DeleteWarehouseLicenseWithFile(std::string_view id);

 private:
  store::SourceStore& sources_;
  config::ConfigStore& config_;
  Files& files_;
  Warehouses& warehouses_;
  const std::shared_ptr<store::FileCacheStore>& file_cache_;
};

}  // namespace vd::app
