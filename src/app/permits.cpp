// Felling permits, licences and documents of sources, and the attached files
// of those and of warehouse invoices' permits and licences.

#include <string>
#include <utility>
#include <vector>

#include "app/permits.hpp"

#include "app/files.hpp"
#include "app/results.hpp"
#include "app/warehouses.hpp"
#include "config/config.hpp"
#include "platform/http/multipart.hpp"
#include "shared/filestore/filestore.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/file_cache_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_permits_ops {

// Keeps a paper's row and its attached file in step, though no transaction spans the two. A new
// file is stored first, then the row is written, and a file no longer named is removed last, so a
// failure midway leaves at worst a spare file rather than a row naming one that was not stored.
// Three templates do this for create, update and delete; a small struct for each kind of paper
// tells them whose row methods to call and which folder to use. The public methods with a file
// choose the kind, and the templates call back into the plain row methods through member pointers.
constexpr std::string_view kFederation = "federation";
// Permits have their own texts for a failed create or update; licences and documents pass through
// orLogged400 without one.
constexpr std::string_view kPermitNotCreated = "Failed to create source felling permit";
constexpr std::string_view kPermitNotUpdated = "Failed to update source felling permit";

// For the file steps the caller gets these fixed texts, while the reason a store or delete failed
// goes to the log.
constexpr std::string_view kFileNotStored = "Failed to process file";
constexpr std::string_view kFileNotFound = "File not found";
// This and the next text are answered after the row has been deleted or updated, so a 500 with
// either does not mean that the row is as it was.
constexpr std::string_view kFileNotDeleted = "Failed to delete file";
constexpr std::string_view kPreviousFileNotDeleted = "Failed to delete existing file";

// What the steps of a paper with its file work on.
struct Papers {
  // References only. Each public method with a file builds one for the length of its call, with
  // itself as `permits`.
  Permits& permits;
  Warehouses& warehouses;
  Files& files;
};

// The row operations and folder of each kind of paper.
struct PermitPaper {
  using Record = domain::SourcePermit;
  static constexpr std::string_view kFolder = domain::kPermitsFolder;
  static Permits& rows(const Papers& p) { return p.permits; }
  // These name the plain row methods, not those with a file, which would lead straight back into
  // the templates. Since `auto` takes its type from the name alone, adding an overload to one of
  // these methods would make the line ambiguous and stop it compiling.
  static constexpr auto create = &Permits::CreateSourceFellingPermit;
  static constexpr auto byID = &Permits::GetSourceFellingPermit;
  static constexpr auto update = &Permits::UpdateSourceFellingPermit;
  static constexpr auto remove = &Permits::DeleteSourceFellingPermit;
};

// The templates also rely on the record: it must have ID, FileID and FileDisplayName, and SourceID
// too unless the kind is ownerless.
struct LicensePaper {
  using Record = domain::SourceLicense;
  static constexpr std::string_view kFolder = domain::kLicensesFolder;
  static Permits& rows(const Papers& p) { return p.permits; }
  static constexpr auto create = &Permits::CreateSourceLicense;
  static constexpr auto byID = &Permits::GetSourceLicense;
  static constexpr auto update = &Permits::UpdateSourceLicense;
  static constexpr auto remove = &Permits::DeleteSourceLicense;
};

// A further kind needs the same set of names as these structs and no change to the templates.
struct DocumentPaper {
  using Record = domain::SourceDocument;
  static constexpr std::string_view kFolder = domain::kDocumentsFolder;
  static Permits& rows(const Papers& p) { return p.permits; }
  static constexpr auto create = &Permits::CreateSourceDocument;
  static constexpr auto byID = &Permits::GetSourceDocument;
  static constexpr auto update = &Permits::UpdateSourceDocument;
  static constexpr auto remove = &Permits::DeleteSourceDocument;
};

// Rows go through Warehouses here, but the folder is the one source permits use, and storeFile
// asks Permits for its path. Files of both kinds therefore lie in one directory.
struct WarehousePermitPaper {
  using Record = domain::WarehousePermit;
  // A warehouse paper is named by its own id alone.
  static constexpr bool kOwnerless = true;
  static constexpr std::string_view kFolder = domain::kPermitsFolder;
  static Warehouses& rows(const Papers& p) { return p.warehouses; }
  static constexpr auto create = &Warehouses::CreateWarehouseFellingPermit;
  static constexpr auto byID = &Warehouses::GetWarehouseFellingPermit;
  static constexpr auto update = &Warehouses::UpdateWarehouseFellingPermit;
  static constexpr auto remove = &Warehouses::DeleteWarehouseFellingPermit;
};

struct WarehouseLicensePaper {
  using Record = domain::WarehouseLicense;
  // Only the presence of this name is tested, not its value: set to false it would still mark the
  // kind as ownerless. To give a kind an owner, the member must be removed.
  static constexpr bool kOwnerless = true;
  static constexpr std::string_view kFolder = domain::kLicensesFolder;
  static Warehouses& rows(const Papers& p) { return p.warehouses; }
  static constexpr auto create = &Warehouses::CreateWarehouseLicense;
  static constexpr auto byID = &Warehouses::GetWarehouseLicense;
  static constexpr auto update = &Warehouses::UpdateWarehouseLicense;
  static constexpr auto remove = &Warehouses::DeleteWarehouseLicense;
};

// A source's paper is named by its source and its id, a warehouse paper by
// its id alone.
template <class K>
auto findPaper(const Papers& p, std::string_view owner, std::string_view id) {
  // The choice has to be made at compile time. The branch not taken is not instantiated, which
  // matters because the row method accepts either one argument or two, and the other call would
  // not compile. For an ownerless kind `owner` is ignored.
  if constexpr (requires { K::kOwnerless; }) {
    return (K::rows(p).*K::byID)(id);
  } else {
    return (K::rows(p).*K::byID)(owner, id);
  }
}

// Splits on the owner in the same way as findPaper, and the two must agree on it: deletePaper
// reads a paper with the one and removes it with the other.
template <class K>
auto removePaper(const Papers& p, std::string_view owner, std::string_view id) {
  if constexpr (requires { K::kOwnerless; }) {
    return (K::rows(p).*K::remove)(id);
  } else {
    return (K::rows(p).*K::remove)(owner, id);
  }
}

// The result is a view of the record's own SourceID, so the record must outlive it and must not be
// moved from while it is in use.
template <class K>
std::string_view ownerOf(const typename K::Record& record) {
  if constexpr (requires { K::kOwnerless; }) {
    return {};
  } else {
    return record.SourceID;
  }
}

// Stores the sent file in the kind's folder for the user; a refusal is
// logged and answered 500.
template <class K>
std::expected<std::string, AppError> storeFile(const Papers& p, const http::FormFile& file, const domain::User& user) {
  // The file is kept under the id returned here, which is what a row's FileID holds; the name it
  // was sent under is passed along with the user.
  auto id = p.files.uploadFile(file.data, file.filename, user.ID, p.permits.SourcePaperDir(K::kFolder));
  if (!id) {
    vdlog::plain::Println(id.error());
    return std::unexpected(AppError{std::string(kFileNotStored), 500});
  }
  return std::move(*id);
}

// Removes a file that no row names after all; a failure is only logged.
void dropFile(const Papers& p, const std::string& file_id) {
  // createPaper calls this after a failed insert whether or not a file was sent, so an empty id
  // means there is nothing to undo.
  if (file_id.empty()) return;
  if (auto removed = p.files.deleteFile(file_id); !removed) vdlog::plain::Println(removed.error());
}

// Stores the file, then the row that names it. If the file is refused no row is written; if the
// row is refused the file is dropped again, and the caller gets the row's error even when dropping
// fails. `file` is null when none was sent, and the row is then created without one.
template <class K>
std::expected<typename K::Record, AppError> createPaper(const Papers& p, typename K::Record record,
                                                        const http::FormFile* file, const domain::User& user) {
  // Only an upload gives a new row its file.
  record.FileID.clear();
  if (file != nullptr) {
    auto stored = storeFile<K>(p, *file, user);
    if (!stored) return std::unexpected(stored.error());
    record.FileID = std::move(*stored);
    record.FileDisplayName = file->filename;
  }
  auto created = (K::rows(p).*K::create)(record);
  if (!created) {
    // FileID was cleared at the start, so the id here is either empty or that of the file stored
    // just above. Without that clearing, a failed create could delete a file that belongs to
    // another row.
    dropFile(p, record.FileID);
    return std::unexpected(created.error());
  }
  // The name comes from the record passed in, not from the file cache, which updatePaper asks
  // instead. Without an upload it is whatever the caller had put there.
  created->FileDisplayName = record.FileDisplayName;
  return created;
}

// Handles three cases. With a file sent, it is stored, the row is pointed at it and the former
// file is deleted. With none sent but a FileID given, that id must be the one the row already has.
// With neither, the record goes straight to the row update. `previous_file` is filled in the first
// case alone, so the other two delete nothing.
template <class K>
std::expected<typename K::Record, AppError> updatePaper(const Papers& p, typename K::Record record,
                                                        const http::FormFile* file, const domain::User& user) {
  std::string previous_file;
  if (file != nullptr) {
    // Read before the upload is stored, so that an unknown paper leaves no file behind, and
    // because after the update the row no longer tells which file it had.
    auto current = findPaper<K>(p, ownerOf<K>(record), record.ID);
    if (!current) return std::unexpected(current.error());
    auto stored = storeFile<K>(p, *file, user);
    if (!stored) return std::unexpected(stored.error());
    // Taken over once the new file is stored; until then a failure returns with the old file and
    // its row untouched.
    previous_file = std::move(current->FileID);
    record.FileID = std::move(*stored);
  } else if (!record.FileID.empty()) {
    auto current = findPaper<K>(p, ownerOf<K>(record), record.ID);
    // A caller cannot attach a file by naming its id. If the row holds f1, sending f1 passes and
    // sending f2 is answered 404. A paper that cannot be read gets the same answer, and that test
    // must stand first, as the second one looks into the result.
    if (!current || current->FileID != record.FileID) return std::unexpected(AppError{std::string(kFileNotFound), 404});
  }
  auto updated = (K::rows(p).*K::update)(record);
  if (!updated) {
    // The test for an upload matters: without one, FileID names the file the row still uses, and
    // dropping it would leave the unchanged row without its file.
    if (file != nullptr) dropFile(p, record.FileID);
    return std::unexpected(updated.error());
  }
  // The former file goes only after the row has stopped naming it. From here on the update is
  // stored, so an error returned below concerns the file alone.
  if (!previous_file.empty()) {
    if (auto removed = p.files.deleteFile(previous_file); !removed) {
      vdlog::plain::Println(removed.error());
      return std::unexpected(AppError{std::string(kPreviousFileNotDeleted), 500});
    }
  }
  // The name is looked up under the id the row came back with, so the answer shows the attached
  // file's name whether it was replaced or kept.
  if (!updated->FileID.empty()) {
    auto name = p.permits.AttachedFileName(updated->FileID);
    if (!name) return std::unexpected(name.error());
    updated->FileDisplayName = std::move(*name);
  }
  return updated;
}

// The row is read first because its FileID is unknown once it has been removed. The file goes
// last, so a row that could not be deleted keeps its file. A paper that cannot be found ends the
// call with the lookup's error before anything is removed.
template <class K>
std::expected<void, AppError> deletePaper(const Papers& p, std::string_view owner, std::string_view id) {
  auto current = findPaper<K>(p, owner, id);
  if (!current) return std::unexpected(current.error());
  if (auto done = removePaper<K>(p, owner, id); !done) return std::unexpected(done.error());
  if (!current->FileID.empty()) {
    if (auto removed = p.files.deleteFile(current->FileID); !removed) {
      vdlog::plain::Println(removed.error());
      return std::unexpected(AppError{std::string(kFileNotDeleted), 500});
    }
  }
  return {};
}

}  // namespace detail_permits_ops

namespace dpo = detail_permits_ops;

// Binds what it is given and reads no settings; the file directory is asked for when a path is
// needed.
Permits::Permits(store::SourceStore& sources, config::ConfigStore& config, Files& files, Warehouses& warehouses,
                 const std::shared_ptr<store::FileCacheStore>& file_cache)
    : sources_(sources), config_(config), files_(files), warehouses_(warehouses), file_cache_(file_cache) {}

// The default applies when no directory is configured; one that is set but empty is used as it is.
// The configuration is asked at each call, and no path is kept here.
std::string Permits::SourcePaperDir(std::string_view folder) const {
  return filestore::joinPath(config_.Get()->FileSettings.Directory.value_or("data/"), folder);
}

// Any failure of the lookup is answered 404, and the store's own error is neither logged nor
// passed on. updatePaper returns that answer as its own.
std::expected<std::string, AppError> Permits::AttachedFileName(std::string_view file_id) {
  auto file = file_cache_->GetFileByID(file_id);
  if (!file) return std::unexpected(AppError{"File not found", 404});
  return std::move(file->DisplayName);
}

// ---- permits

std::expected<domain::SourcePermit, AppError> Permits::CreateSourceFellingPermit(const domain::SourcePermit& permit) {
  // Writes the row alone and takes FileID as given; createPaper is what ensures that the id
  // belongs to a file just stored.
  auto created = sources_.CreateSourceFellingPermit(permit);
  if (!created) return std::unexpected(Logged400(created.error().message, dpo::kPermitNotCreated));
  return std::move(*created);
}

std::expected<std::vector<domain::SourcePermit>, AppError> Permits::GetSourceFellingPermits(std::string_view source_id,
                                                                                            std::string_view type) {
  // Only the exact text "federation" selects the partners' permits. Any other value, an empty one
  // included, gives the second list, and no type is refused.
  if (type == dpo::kFederation) return orLogged400(sources_.GetFederationSourceFellingPermits(source_id));
  return orLogged400(sources_.GetSourceFellingPermits(source_id, false));
}

std::expected<domain::SourcePermit, AppError> Permits::GetSourceFellingPermit(std::string_view source_id,
                                                                              std::string_view id) {
  // updatePaper and deletePaper reach this through findPaper, so deleting a missing permit, or
  // sending a new file for one, ends with this error.
  return orOwn400(sources_.GetSourceFellingPermitByID(source_id, id));
}

std::expected<domain::SourcePermit, AppError> Permits::UpdateSourceFellingPermit(const domain::SourcePermit& permit) {
  // Does not compare FileID with the stored row; that test is made in updatePaper, before this is
  // called.
  auto updated = sources_.UpdateSourceFellingPermit(permit);
  if (!updated) return std::unexpected(Logged400(updated.error().message, dpo::kPermitNotUpdated));
  return std::move(*updated);
}

std::expected<void, AppError> Permits::DeleteSourceFellingPermit(std::string_view source_id, std::string_view id) {
  // Removes the row and leaves its file in place. deletePaper reads the file's id beforehand and
  // deletes the file afterwards.
  return orOwn400(sources_.DeleteSourceFellingPermit(source_id, id));
}

// ---- licences

std::expected<domain::SourceLicense, AppError> Permits::CreateSourceLicense(const domain::SourceLicense& license) {
  // Row only, as for permits. When it fails under createPaper, the file stored for it is dropped.
  return orLogged400(sources_.CreateSourceLicense(license));
}

std::expected<std::vector<domain::SourceLicense>, AppError> Permits::GetSourceLicenses(std::string_view source_id,
                                                                                       std::string_view type) {
  // The type is matched as for permits: one exact text for the partners' licences, anything else
  // for the other list.
  if (type == dpo::kFederation) return orLogged400(sources_.GetFederationSourceLicenses(source_id));
  return orLogged400(sources_.GetSourceLicenses(source_id, false));
}

std::expected<domain::SourceLicense, AppError> Permits::GetSourceLicense(std::string_view source_id,
                                                                         std::string_view id) {
  return orOwn400(sources_.GetSourceLicenseByID(source_id, id));
}

std::expected<domain::SourceLicense, AppError> Permits::UpdateSourceLicense(const domain::SourceLicense& license) {
  return orLogged400(sources_.UpdateSourceLicense(license));
}

std::expected<void, AppError> Permits::DeleteSourceLicense(std::string_view source_id, std::string_view id) {
  // As with permits, the licence's file stays unless the call comes through deletePaper.
  return orOwn400(sources_.DeleteSourceLicense(source_id, id));
}

// ---- documents

std::expected<domain::SourceDocument, AppError> Permits::CreateSourceDocument(const domain::SourceDocument& document) {
  return orLogged400(sources_.CreateSourceDocument(document));
}

std::expected<std::vector<domain::SourceDocument>, AppError> Permits::GetSourceDocuments(std::string_view source_id) {
  // Takes no type, unlike the lists of permits and licences: there is one list of documents for a
  // source.
  return orLogged400(sources_.GetSourceDocuments(source_id));
}

std::expected<domain::SourceDocument, AppError> Permits::GetSourceDocument(std::string_view source_id,
                                                                           std::string_view id) {
  return orOwn400(sources_.GetSourceDocumentByID(source_id, id));
}

std::expected<domain::SourceDocument, AppError> Permits::UpdateSourceDocument(const domain::SourceDocument& document) {
  // The record's FileID is stored unchecked on this path too; updatePaper tests it first when an
  // update carries an id but no upload.
  return orLogged400(sources_.UpdateSourceDocument(document));
}

std::expected<void, AppError> Permits::DeleteSourceDocument(std::string_view source_id, std::string_view id) {
  return orOwn400(sources_.DeleteSourceDocument(source_id, id));
}

// ---- papers with their files

std::expected<domain::SourcePermit, AppError> Permits::CreateSourceFellingPermitWithFile(domain::SourcePermit permit,
                                                                                         const http::FormFile* file,
                                                                                         const domain::User& user) {
  // The braces build the Papers for this one call, with this object supplying the row methods and
  // the folder path. The record is taken by value and moved on because createPaper changes its
  // file fields.
  return dpo::createPaper<dpo::PermitPaper>({*this, warehouses_, files_}, std::move(permit), file, user);
}

std::expected<domain::SourcePermit, AppError> Permits::UpdateSourceFellingPermitWithFile(domain::SourcePermit permit,
                                                                                         const http::FormFile* file,
                                                                                         const domain::User& user) {
  return dpo::updatePaper<dpo::PermitPaper>({*this, warehouses_, files_}, std::move(permit), file, user);
}

std::expected<void, AppError> Permits::DeleteSourceFellingPermitWithFile(std::string_view source_id,
                                                                         std::string_view id) {
  // The source id is part of the lookup as well as of the removal, so both steps name the paper by
  // the same pair.
  return dpo::deletePaper<dpo::PermitPaper>({*this, warehouses_, files_}, source_id, id);
}

std::expected<domain::SourceLicense, AppError> Permits::CreateSourceLicenseWithFile(domain::SourceLicense license,
                                                                                    const http::FormFile* file,
                                                                                    const domain::User& user) {
  return dpo::createPaper<dpo::LicensePaper>({*this, warehouses_, files_}, std::move(license), file, user);
}

std::expected<domain::SourceLicense, AppError> Permits::UpdateSourceLicenseWithFile(domain::SourceLicense license,
                                                                                    const http::FormFile* file,
                                                                                    const domain::User& user) {
  // The kind given here selects both the row methods and the folder; the steps and their order are
  // those of the permit update.
  return dpo::updatePaper<dpo::LicensePaper>({*this, warehouses_, files_}, std::move(license), file, user);
}

std::expected<void, AppError> Permits::DeleteSourceLicenseWithFile(std::string_view source_id, std::string_view id) {
  return dpo::deletePaper<dpo::LicensePaper>({*this, warehouses_, files_}, source_id, id);
}

std::expected<domain::SourceDocument, AppError> Permits::CreateSourceDocumentWithFile(domain::SourceDocument document,
                                                                                      const http::FormFile* file,
                                                                                      const domain::User& user) {
  return dpo::createPaper<dpo::DocumentPaper>({*this, warehouses_, files_}, std::move(document), file, user);
}

std::expected<domain::SourceDocument, AppError> Permits::UpdateSourceDocumentWithFile(domain::SourceDocument document,
                                                                                      const http::FormFile* file,
                                                                                      const domain::User& user) {
  // Documents follow the same rule on FileID as the other papers: without an upload, an id that
  // differs from the row's is answered 404.
  return dpo::updatePaper<dpo::DocumentPaper>({*this, warehouses_, files_}, std::move(document), file, user);
}

std::expected<void, AppError> Permits::DeleteSourceDocumentWithFile(std::string_view source_id, std::string_view id) {
  return dpo::deletePaper<dpo::DocumentPaper>({*this, warehouses_, files_}, source_id, id);
}

std::expected<domain::WarehousePermit, AppError> Permits::CreateWarehouseFellingPermitWithFile(
    domain::WarehousePermit permit, const http::FormFile* file, const domain::User& user) {
  // The row is written through Warehouses, while this object still supplies the folder path for
  // the upload.
  return dpo::createPaper<dpo::WarehousePermitPaper>({*this, warehouses_, files_}, std::move(permit), file, user);
}

std::expected<domain::WarehousePermit, AppError> Permits::UpdateWarehouseFellingPermitWithFile(
    domain::WarehousePermit permit, const http::FormFile* file, const domain::User& user) {
  // No owner is passed to the lookup, so the paper to update is found by the record's ID alone.
  return dpo::updatePaper<dpo::WarehousePermitPaper>({*this, warehouses_, files_}, std::move(permit), file, user);
}

std::expected<void, AppError> Permits::DeleteWarehouseFellingPermitWithFile(std::string_view id) {
  // The empty owner fills a parameter that the templates share; for this kind findPaper and
  // removePaper do not use it.
  return dpo::deletePaper<dpo::WarehousePermitPaper>({*this, warehouses_, files_}, {}, id);
}

std::expected<domain::WarehouseLicense, AppError> Permits::CreateWarehouseLicenseWithFile(
    domain::WarehouseLicense license, const http::FormFile* file, const domain::User& user) {
  return dpo::createPaper<dpo::WarehouseLicensePaper>({*this, warehouses_, files_}, std::move(license), file, user);
}

std::expected<domain::WarehouseLicense, AppError> Permits::UpdateWarehouseLicenseWithFile(
    domain::WarehouseLicense license, const http::FormFile* file, const domain::User& user) {
  return dpo::updatePaper<dpo::WarehouseLicensePaper>({*this, warehouses_, files_}, std::move(license), file, user);
}

std::expected<void, AppError> Permits::DeleteWarehouseLicenseWithFile(std::string_view id) {
  // The owner is empty here for the same reason, and the file is again deleted after the row.
  return dpo::deletePaper<dpo::WarehouseLicensePaper>({*this, warehouses_, files_}, {}, id);
}

}  // namespace vd::app
