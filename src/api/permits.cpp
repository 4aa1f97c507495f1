// Felling permits, licences and documents of sources: three kinds of paper
// with an optional stored file, served by one set of steps.

#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "domain/permits.hpp"
#include "domain/warehouses.hpp"

namespace vd::api {

namespace detail_permits_api {

namespace p = domain;

constexpr std::string_view kFileNotStored = "Failed to process file";
constexpr std::string_view kFileNotFound = "File not found";
constexpr std::string_view kFileNotDeleted = "Failed to delete file";
constexpr std::string_view kPreviousFileNotDeleted = "Failed to delete existing file";
constexpr std::string_view kCadastresNotDecoded = "Failed to decode 'cadastres'";
constexpr std::string_view kWarehouse = "warehouse";

std::string text(const http::MultipartForm& f, std::string_view name) { return std::string(f.value(name).value_or("")); }

// The fields every kind reads alike.
template <class R>
void readCommon(const http::MultipartForm& f, R& record) {
  record.ID = text(f, "id");
  record.SourceID = text(f, "source_id");
  record.FileID = text(f, "file_id");
  record.CreatedAt = formInt(f, "created_at");
  record.UpdatedAt = formInt(f, "updated_at");
  record.DeletedAt = formInt(f, "deleted_at");
}

struct PermitPaper {
  using Record = domain::SourcePermit;
  static constexpr std::string_view kFolder = domain::kPermitsFolder;
  static constexpr std::string_view kPathID = "pid";
  static constexpr const domain::SystemPermission* kCreate = &p::PermissionCreateSourceFellingPermits;
  static constexpr const domain::SystemPermission* kUpdate = &p::PermissionUpdateSourceFellingPermits;
  static constexpr const domain::SystemPermission* kDelete = &p::PermissionDeleteSourceFellingPermits;
  static constexpr auto create = &app::App::CreateSourceFellingPermit;
  static constexpr auto byID = &app::App::GetSourceFellingPermit;
  static constexpr auto update = &app::App::UpdateSourceFellingPermit;
  static constexpr auto remove = &app::App::DeleteSourceFellingPermit;

  static std::optional<Record> fromForm(http::ResponseWriter&, const http::MultipartForm& f) {
    Record permit;
    readCommon(f, permit);
    permit.PermitNr = text(f, "permit_nr");
    permit.County = text(f, "county");
    permit.Parish = text(f, "parish");
    permit.CadastreNr = text(f, "cadastre_nr");
    permit.Property = text(f, "property");
    permit.DateFrom = formInt(f, "date_from");
    permit.DateTo = formInt(f, "date_to");
    return permit;
  }
};

struct LicensePaper {
  using Record = domain::SourceLicense;
  static constexpr std::string_view kFolder = domain::kLicensesFolder;
  static constexpr std::string_view kPathID = "lid";
  static constexpr const domain::SystemPermission* kCreate = &p::PermissionCreateSourceLicenses;
  static constexpr const domain::SystemPermission* kUpdate = &p::PermissionUpdateSourceLicenses;
  static constexpr const domain::SystemPermission* kDelete = &p::PermissionDeleteSourceLicenses;
  static constexpr auto create = &app::App::CreateSourceLicense;
  static constexpr auto byID = &app::App::GetSourceLicense;
  static constexpr auto update = &app::App::UpdateSourceLicense;
  static constexpr auto remove = &app::App::DeleteSourceLicense;

  // An absent or empty `cadastres` does not decode and is refused.
  static std::optional<Record> fromForm(http::ResponseWriter& w, const http::MultipartForm& f) {
    Record license;
    if (!json::decode(f.value("cadastres").value_or(""), license.Cadastres)) {
      writeError(w, kCadastresNotDecoded, 400);
      return std::nullopt;
    }
    readCommon(f, license);
    license.LicenseNr = text(f, "license_nr");
    license.Forestry = text(f, "forestry");
    license.ForestryDepartment = text(f, "forestry_department");
    license.DateFrom = formInt(f, "date_from");
    license.DateTo = formInt(f, "date_to");
    return license;
  }
};

struct DocumentPaper {
  using Record = domain::SourceDocument;
  static constexpr std::string_view kFolder = domain::kDocumentsFolder;
  static constexpr std::string_view kPathID = "did";
  static constexpr const domain::SystemPermission* kCreate = &p::PermissionCreateSourceDocuments;
  static constexpr const domain::SystemPermission* kUpdate = &p::PermissionUpdateSourceDocuments;
  static constexpr const domain::SystemPermission* kDelete = &p::PermissionDeleteSourceDocuments;
  static constexpr auto create = &app::App::CreateSourceDocument;
  static constexpr auto byID = &app::App::GetSourceDocument;
  static constexpr auto update = &app::App::UpdateSourceDocument;
  static constexpr auto remove = &app::App::DeleteSourceDocument;

  static std::optional<Record> fromForm(http::ResponseWriter&, const http::MultipartForm& f) {
    Record document;
    readCommon(f, document);
    document.Name = text(f, "name");
    document.Type = text(f, "type");
    return document;
  }
};

// Warehouse papers: the fields of a warehouse invoice's permits and licences
// that both kinds read alike.
template <class R>
void readWarehouseCommon(const http::MultipartForm& f, R& record) {
  record.ID = text(f, "id");
  record.WarehouseID = text(f, "warehouse_id");
  record.ClientID = text(f, "client_id");
  record.WarehouseInvoiceID = text(f, "warehouse_invoice_id");
  record.FileID = text(f, "file_id");
  record.DateFrom = formInt(f, "date_from");
  record.DateTo = formInt(f, "date_to");
  record.CreatedAt = formInt(f, "created_at");
  record.UpdatedAt = formInt(f, "updated_at");
  record.DeletedAt = formInt(f, "deleted_at");
}

struct WarehousePermitPaper {
  using Record = domain::WarehousePermit;
  // A warehouse paper is named by its own id alone.
  static constexpr bool kOwnerless = true;
  static constexpr std::string_view kFolder = domain::kPermitsFolder;
  static constexpr std::string_view kPathID = "id";
  static constexpr const domain::SystemPermission* kCreate = &p::PermissionCreateDestinationClients;
  static constexpr const domain::SystemPermission* kUpdate = &p::PermissionUpdateDestinationClients;
  static constexpr const domain::SystemPermission* kDelete = &p::PermissionDeleteDestinationClients;
  static constexpr auto create = &app::App::CreateWarehouseFellingPermit;
  static constexpr auto byID = &app::App::GetWarehouseFellingPermit;
  static constexpr auto update = &app::App::UpdateWarehouseFellingPermit;
  static constexpr auto remove = &app::App::DeleteWarehouseFellingPermit;

  static std::optional<Record> fromForm(http::ResponseWriter&, const http::MultipartForm& f) {
    Record permit;
    readWarehouseCommon(f, permit);
    permit.PermitNr = text(f, "permit_nr");
    permit.County = text(f, "county");
    permit.Parish = text(f, "parish");
    permit.CadastreNr = text(f, "cadastre_nr");
    permit.Property = text(f, "property");
    return permit;
  }
};

struct WarehouseLicensePaper {
  using Record = domain::WarehouseLicense;
  static constexpr bool kOwnerless = true;
  static constexpr std::string_view kFolder = domain::kLicensesFolder;
  static constexpr std::string_view kPathID = "id";
  static constexpr const domain::SystemPermission* kCreate = &p::PermissionCreateDestinationClients;
  static constexpr const domain::SystemPermission* kUpdate = &p::PermissionUpdateDestinationClients;
  static constexpr const domain::SystemPermission* kDelete = &p::PermissionDeleteDestinationClients;
  static constexpr auto create = &app::App::CreateWarehouseLicense;
  static constexpr auto byID = &app::App::GetWarehouseLicense;
  static constexpr auto update = &app::App::UpdateWarehouseLicense;
  static constexpr auto remove = &app::App::DeleteWarehouseLicense;

  // An absent or empty `cadastres` does not decode and is refused.
  static std::optional<Record> fromForm(http::ResponseWriter& w, const http::MultipartForm& f) {
    Record license;
    if (!json::decode(f.value("cadastres").value_or(""), license.Cadastres)) {
      writeError(w, kCadastresNotDecoded, 400);
      return std::nullopt;
    }
    readWarehouseCommon(f, license);
    license.LicenseNr = text(f, "license_nr");
    license.Forestry = text(f, "forestry");
    license.ForestryDepartment = text(f, "forestry_department");
    return license;
  }
};

// A source's paper is named by its source and its id, a warehouse paper by
// its id alone.
template <class K>
auto findPaper(app::App& a, std::string_view owner, std::string_view id) {
  if constexpr (requires { K::kOwnerless; }) {
    return (a.*K::byID)(id);
  } else {
    return (a.*K::byID)(owner, id);
  }
}

template <class K>
auto removePaper(app::App& a, std::string_view owner, std::string_view id) {
  if constexpr (requires { K::kOwnerless; }) {
    return (a.*K::remove)(id);
  } else {
    return (a.*K::remove)(owner, id);
  }
}

template <class K>
std::string_view ownerOf(const typename K::Record& record) {
  if constexpr (requires { K::kOwnerless; }) {
    return {};
  } else {
    return record.SourceID;
  }
}

// Stores the form's file in the kind's folder for the user; a refusal is
// logged and answered 500.
template <class K>
std::optional<std::string> storeFile(API& api, http::ResponseWriter& w, const http::FormFile& file,
                                     const domain::User& user) {
  auto id = api.app.uploadFile(file.data, file.filename, user.ID, api.app.SourcePaperDir(K::kFolder));
  if (!id) {
    vdlog::plain::Println(id.error());
    writeError(w, kFileNotStored, 500);
    return std::nullopt;
  }
  return std::move(*id);
}

// Removes a file that no row names after all; a failure is only logged.
void dropFile(API& api, const std::string& file_id) {
  if (file_id.empty()) return;
  if (auto removed = api.app.deleteFile(file_id); !removed) vdlog::plain::Println(removed.error());
}

template <class K>
void createPaper(API& api, http::ResponseWriter& w, http::Request& r) {
  if (!permitted(api.app.access, w, r, *K::kCreate)) return;
  auto user = currentUserOr400(api.app.auth, w, r);
  if (!user) return;
  auto form = uploadForm(w, r);
  if (!form) return;
  auto record = K::fromForm(w, *form);
  if (!record) return;
  // Only an upload gives a new row its file.
  record->FileID.clear();
  if (const http::FormFile* file = form->file("file")) {
    auto stored = storeFile<K>(api, w, *file, *user);
    if (!stored) return;
    record->FileID = std::move(*stored);
    record->FileDisplayName = file->filename;
  }
  auto created = (api.app.*K::create)(*record);
  if (!created) {
    dropFile(api, record->FileID);
    return writeError(w, created.error());
  }
  created->FileDisplayName = record->FileDisplayName;
  writeJSON(w, *created);
}

// The row named by the form's id and source changes. Without a file part the
// form's file id must be the row's own or empty: a client never points a row
// at another file, which a later replacement or delete would remove.
template <class K>
void updatePaper(API& api, http::ResponseWriter& w, http::Request& r) {
  if (!permitted(api.app.access, w, r, *K::kUpdate)) return;
  auto user = currentUserOr400(api.app.auth, w, r);
  if (!user) return;
  auto form = uploadForm(w, r);
  if (!form) return;
  auto record = K::fromForm(w, *form);
  if (!record) return;
  const http::FormFile* file = form->file("file");
  std::string previous_file;
  if (file != nullptr) {
    auto current = findPaper<K>(api.app, ownerOf<K>(*record), record->ID);
    if (!current) return writeError(w, current.error());
    auto stored = storeFile<K>(api, w, *file, *user);
    if (!stored) return;
    previous_file = std::move(current->FileID);
    record->FileID = std::move(*stored);
  } else if (!record->FileID.empty()) {
    auto current = findPaper<K>(api.app, ownerOf<K>(*record), record->ID);
    if (!current || current->FileID != record->FileID) return writeError(w, kFileNotFound, 404);
  }
  auto updated = (api.app.*K::update)(*record);
  if (!updated) {
    if (file != nullptr) dropFile(api, record->FileID);
    return writeError(w, updated.error());
  }
  if (!previous_file.empty()) {
    if (auto removed = api.app.deleteFile(previous_file); !removed) {
      vdlog::plain::Println(removed.error());
      return writeError(w, kPreviousFileNotDeleted, 500);
    }
  }
  if (!updated->FileID.empty()) {
    auto name = api.app.AttachedFileName(updated->FileID);
    if (!name) return writeError(w, name.error());
    updated->FileDisplayName = std::move(*name);
  }
  writeJSON(w, *updated);
}

template <class K>
void deletePaper(API& api, http::ResponseWriter& w, http::Request& r) {
  if (!permitted(api.app.access, w, r, *K::kDelete)) return;
  const std::string_view source_id = r.pathValue("id");
  const std::string_view id = r.pathValue(K::kPathID);
  auto current = findPaper<K>(api.app, source_id, id);
  if (!current) return writeError(w, current.error());
  if (auto done = removePaper<K>(api.app, source_id, id); !done) return writeError(w, done.error());
  if (!current->FileID.empty()) {
    if (auto removed = api.app.deleteFile(current->FileID); !removed) {
      vdlog::plain::Println(removed.error());
      return writeError(w, kFileNotDeleted, 500);
    }
  }
  writeEmpty(w);
}

// The warehouse page lists permits under the destination clients' permission.
constexpr std::string_view kWarehousePage = "warehouse-data";

}  // namespace detail_permits_api

namespace dpa = detail_permits_api;

// ---- Felling permits -----------------------------------------------------------------------

void API::createSourceFellingPermit(http::ResponseWriter& w, http::Request& r) {
  dpa::createPaper<dpa::PermitPaper>(*this, w, r);
}

void API::getSourceFellingPermits(http::ResponseWriter& w, http::Request& r) {
  const std::string_view page = r.query("source");
  const auto& permission =
      permissionBySource(page, kRoutePages,
                         page == dpa::kWarehousePage ? domain::PermissionViewDestinationClients
                                                     : domain::PermissionViewSourceFellingPermits);
  if (!permitted(app.access, w, r, permission)) return;
  // The permits of the warehouse invoice that `{id}` names.
  if (r.pathValue("type") == dpa::kWarehouse) {
    auto permits = app.GetWarehousePermits(r.pathValue("id"));
    if (!permits) return writeError(w, permits.error());
    return writeJSON(w, *permits);
  }
  auto permits = app.GetSourceFellingPermits(r.pathValue("id"), r.pathValue("type"));
  if (!permits) return writeError(w, permits.error());
  writeJSON(w, *permits);
}

void API::deleteSourceFellingPermit(http::ResponseWriter& w, http::Request& r) {
  dpa::deletePaper<dpa::PermitPaper>(*this, w, r);
}

void API::updateSourceFellingPermit(http::ResponseWriter& w, http::Request& r) {
  dpa::updatePaper<dpa::PermitPaper>(*this, w, r);
}

// ---- Licences ------------------------------------------------------------------------------

void API::createSourceLicense(http::ResponseWriter& w, http::Request& r) {
  dpa::createPaper<dpa::LicensePaper>(*this, w, r);
}

void API::getSourceLicenses(http::ResponseWriter& w, http::Request& r) {
  const auto& permission = permissionBySource(r.query("source"), kRoutePages, domain::PermissionViewSourceLicenses);
  if (!permitted(app.access, w, r, permission)) return;
  auto licenses = app.GetSourceLicenses(r.pathValue("id"), r.pathValue("type"));
  if (!licenses) return writeError(w, licenses.error());
  writeJSON(w, *licenses);
}

void API::deleteSourceLicense(http::ResponseWriter& w, http::Request& r) {
  dpa::deletePaper<dpa::LicensePaper>(*this, w, r);
}

void API::updateSourceLicense(http::ResponseWriter& w, http::Request& r) {
  dpa::updatePaper<dpa::LicensePaper>(*this, w, r);
}

// ---- Documents -----------------------------------------------------------------------------

void API::createSourceDocument(http::ResponseWriter& w, http::Request& r) {
  dpa::createPaper<dpa::DocumentPaper>(*this, w, r);
}

void API::getSourceDocuments(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewSourceDocuments)) return;
  auto documents = app.GetSourceDocuments(r.pathValue("id"));
  if (!documents) return writeError(w, documents.error());
  writeJSON(w, *documents);
}

void API::deleteSourceDocument(http::ResponseWriter& w, http::Request& r) {
  dpa::deletePaper<dpa::DocumentPaper>(*this, w, r);
}

void API::updateSourceDocument(http::ResponseWriter& w, http::Request& r) {
  dpa::updatePaper<dpa::DocumentPaper>(*this, w, r);
}

// ---- Permits and licences of warehouse invoices --------------------------------------------

void API::createWarehouseFellingPermit(http::ResponseWriter& w, http::Request& r) {
  dpa::createPaper<dpa::WarehousePermitPaper>(*this, w, r);
}

void API::getWarehouseFellingPermits(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewDestinationClients)) return;
  auto permits = app.GetWarehousePermits(r.pathValue("wid"));
  if (!permits) return writeError(w, permits.error());
  writeJSON(w, *permits);
}

void API::updateWarehouseFellingPermit(http::ResponseWriter& w, http::Request& r) {
  dpa::updatePaper<dpa::WarehousePermitPaper>(*this, w, r);
}

void API::deleteWarehouseFellingPermit(http::ResponseWriter& w, http::Request& r) {
  dpa::deletePaper<dpa::WarehousePermitPaper>(*this, w, r);
}

void API::createWarehouseLicense(http::ResponseWriter& w, http::Request& r) {
  dpa::createPaper<dpa::WarehouseLicensePaper>(*this, w, r);
}

void API::getWarehouseLicenses(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewDestinationClients)) return;
  auto licenses = app.GetWarehouseLicenses(r.pathValue("wid"));
  if (!licenses) return writeError(w, licenses.error());
  writeJSON(w, *licenses);
}

void API::updateWarehouseLicense(http::ResponseWriter& w, http::Request& r) {
  dpa::updatePaper<dpa::WarehouseLicensePaper>(*this, w, r);
}

void API::deleteWarehouseLicense(http::ResponseWriter& w, http::Request& r) {
  dpa::deletePaper<dpa::WarehouseLicensePaper>(*this, w, r);
}

void addPermitsBindings(BindingMap& m) {
  m["createSourceFellingPermit"] = &API::createSourceFellingPermit;
  m["getSourceFellingPermits"] = &API::getSourceFellingPermits;
  m["deleteSourceFellingPermit"] = &API::deleteSourceFellingPermit;
  m["updateSourceFellingPermit"] = &API::updateSourceFellingPermit;
  m["createSourceLicense"] = &API::createSourceLicense;
  m["getSourceLicenses"] = &API::getSourceLicenses;
  m["deleteSourceLicense"] = &API::deleteSourceLicense;
  m["updateSourceLicense"] = &API::updateSourceLicense;
  m["createSourceDocument"] = &API::createSourceDocument;
  m["getSourceDocuments"] = &API::getSourceDocuments;
  m["deleteSourceDocument"] = &API::deleteSourceDocument;
  m["updateSourceDocument"] = &API::updateSourceDocument;
  m["createWarehouseFellingPermit"] = &API::createWarehouseFellingPermit;
  m["getWarehouseFellingPermits"] = &API::getWarehouseFellingPermits;
  m["updateWarehouseFellingPermit"] = &API::updateWarehouseFellingPermit;
  m["deleteWarehouseFellingPermit"] = &API::deleteWarehouseFellingPermit;
  m["createWarehouseLicense"] = &API::createWarehouseLicense;
  m["getWarehouseLicenses"] = &API::getWarehouseLicenses;
  m["updateWarehouseLicense"] = &API::updateWarehouseLicense;
  m["deleteWarehouseLicense"] = &API::deleteWarehouseLicense;
}

}  // namespace vd::api
