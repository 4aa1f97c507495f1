// Felling permits, licences and documents of sources: three kinds of paper
// with an optional stored file, served by one set of steps.

#include "api/permits.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/permits.hpp"
#include "app/warehouses.hpp"
#include "domain/permissions.hpp"
#include "domain/permits.hpp"
#include "domain/warehouses.hpp"

namespace vd::api {

namespace detail_permits_api {

namespace p = domain;

// Both licence kinds refuse with this text, so their clients see the same message.
constexpr std::string_view kCadastresNotDecoded = "Failed to decode 'cadastres'";
// The path's `type` value that sends getSourceFellingPermits to the warehouse invoices' permits.
constexpr std::string_view kWarehouse = "warehouse";

// A missing field and an empty one both become "", so a record cannot tell which of the two the
// form had.
std::string text(const http::MultipartForm& f, std::string_view name) {
  return std::string(f.value(name).value_or(""));
}

// The fields every kind reads alike.
template <class R>
void readCommon(const http::MultipartForm& f, R& record) {
  // Fields are set by member name, so a record type needs these six members but no common base.
  // The validity dates are left to each kind, because documents have none.
  record.ID = text(f, "id");
  record.SourceID = text(f, "source_id");
  record.FileID = text(f, "file_id");
  record.CreatedAt = formInt(f, "created_at");
  record.UpdatedAt = formInt(f, "updated_at");
  record.DeletedAt = formInt(f, "deleted_at");
}

// Describes one kind of paper to the templates below: its record, its permissions, its service
// calls and how its form is read. createPaper, updatePaper and deletePaper find these members by
// name, so a new kind must offer the same names to be used with them.
struct PermitPaper {
  using Record = domain::SourcePermit;
  static constexpr std::string_view kFolder = domain::kPermitsFolder;
  // Path name of the paper's own id. It differs from `id` because deletePaper reads the source
  // from `{id}`.
  static constexpr std::string_view kPathID = "pid";
  // Held as pointers because the address of a global object is a constant even where its value is
  // not known at compile time. The templates dereference them for the permission check.
  static constexpr const domain::SystemPermission* kCreate = &p::PermissionCreateSourceFellingPermits;
  static constexpr const domain::SystemPermission* kUpdate = &p::PermissionUpdateSourceFellingPermits;
  static constexpr const domain::SystemPermission* kDelete = &p::PermissionDeleteSourceFellingPermits;
  // Pointers to members of the service, called as `(permits.*K::create)(...)`. The outer
  // parentheses are needed there, since a call binds tighter than `.*`.
  static constexpr auto create = &app::Permits::CreateSourceFellingPermitWithFile;
  static constexpr auto update = &app::Permits::UpdateSourceFellingPermitWithFile;
  static constexpr auto remove = &app::Permits::DeleteSourceFellingPermitWithFile;

  // The writer is unnamed because this kind refuses no form: the result always holds a record. It
  // stays in the signature since the templates call fromForm alike for each kind, and licences do
  // write a reply.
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

// Unlike the other source papers, a licence has a field that is itself JSON, so reading its form
// can fail.
struct LicensePaper {
  using Record = domain::SourceLicense;
  static constexpr std::string_view kFolder = domain::kLicensesFolder;
  static constexpr std::string_view kPathID = "lid";
  static constexpr const domain::SystemPermission* kCreate = &p::PermissionCreateSourceLicenses;
  static constexpr const domain::SystemPermission* kUpdate = &p::PermissionUpdateSourceLicenses;
  static constexpr const domain::SystemPermission* kDelete = &p::PermissionDeleteSourceLicenses;
  static constexpr auto create = &app::Permits::CreateSourceLicenseWithFile;
  static constexpr auto update = &app::Permits::UpdateSourceLicenseWithFile;
  static constexpr auto remove = &app::Permits::DeleteSourceLicenseWithFile;

  // An absent or empty `cadastres` does not decode and is refused.
  static std::optional<Record> fromForm(http::ResponseWriter& w, const http::MultipartForm& f) {
    Record license;
    // Decoded before any other field, so a refused form costs no further work. The 400 is written
    // here; createPaper and updatePaper take the empty result as "already answered" and write
    // nothing more.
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

// Has only a name and a type beyond the common fields, and no validity dates. Its form cannot be
// refused by fromForm.
struct DocumentPaper {
  using Record = domain::SourceDocument;
  static constexpr std::string_view kFolder = domain::kDocumentsFolder;
  // The document's id in the path, next to the source's `{id}`.
  static constexpr std::string_view kPathID = "did";
  static constexpr const domain::SystemPermission* kCreate = &p::PermissionCreateSourceDocuments;
  static constexpr const domain::SystemPermission* kUpdate = &p::PermissionUpdateSourceDocuments;
  static constexpr const domain::SystemPermission* kDelete = &p::PermissionDeleteSourceDocuments;
  static constexpr auto create = &app::Permits::CreateSourceDocumentWithFile;
  static constexpr auto update = &app::Permits::UpdateSourceDocumentWithFile;
  static constexpr auto remove = &app::Permits::DeleteSourceDocumentWithFile;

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
  // readCommon cannot serve here: these records belong to a warehouse, a client and an invoice
  // instead of a source. Both warehouse kinds have validity dates, so those are read here too and
  // not in each fromForm.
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

// Shares the folder name with a source's permits, but has its own record and service calls and
// falls under the destination clients' permissions.
struct WarehousePermitPaper {
  using Record = domain::WarehousePermit;
  // A warehouse paper is named by its own id alone.
  static constexpr bool kOwnerless = true;
  static constexpr std::string_view kFolder = domain::kPermitsFolder;
  // The paper's id is the path's `{id}` itself, so deletePaper reads the same value as owner and
  // as id, and removePaper passes on only the second.
  static constexpr std::string_view kPathID = "id";
  static constexpr const domain::SystemPermission* kCreate = &p::PermissionCreateDestinationClients;
  static constexpr const domain::SystemPermission* kUpdate = &p::PermissionUpdateDestinationClients;
  static constexpr const domain::SystemPermission* kDelete = &p::PermissionDeleteDestinationClients;
  static constexpr auto create = &app::Permits::CreateWarehouseFellingPermitWithFile;
  static constexpr auto update = &app::Permits::UpdateWarehouseFellingPermitWithFile;
  static constexpr auto remove = &app::Permits::DeleteWarehouseFellingPermitWithFile;

  // Reads the same five permit fields as PermitPaper; the dates have already come from
  // readWarehouseCommon.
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

// The warehouse counterpart of LicensePaper. It is checked against the same three permissions as
// WarehousePermitPaper, so whoever may change one kind may change the other.
struct WarehouseLicensePaper {
  using Record = domain::WarehouseLicense;
  // Only the presence of this name counts: removePaper asks whether the member exists and does not
  // read its value. A kind with an owner must leave it out, not set it to false.
  static constexpr bool kOwnerless = true;
  static constexpr std::string_view kFolder = domain::kLicensesFolder;
  static constexpr std::string_view kPathID = "id";
  static constexpr const domain::SystemPermission* kCreate = &p::PermissionCreateDestinationClients;
  static constexpr const domain::SystemPermission* kUpdate = &p::PermissionUpdateDestinationClients;
  static constexpr const domain::SystemPermission* kDelete = &p::PermissionDeleteDestinationClients;
  static constexpr auto create = &app::Permits::CreateWarehouseLicenseWithFile;
  static constexpr auto update = &app::Permits::UpdateWarehouseLicenseWithFile;
  static constexpr auto remove = &app::Permits::DeleteWarehouseLicenseWithFile;

  // An absent or empty `cadastres` does not decode and is refused.
  static std::optional<Record> fromForm(http::ResponseWriter& w, const http::MultipartForm& f) {
    Record license;
    // As for a source's licence, the reply is written before the empty result is returned, so the
    // calling template must stay silent.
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
auto removePaper(app::Permits& permits, std::string_view owner, std::string_view id) {
  // The two groups of remove functions take different numbers of arguments. `if constexpr` drops
  // the branch that does not fit the kind; with a plain `if` both calls would have to compile and
  // one would not.
  if constexpr (requires { K::kOwnerless; }) {
    return (permits.*K::remove)(id);
  } else {
    return (permits.*K::remove)(owner, id);
  }
}

// The row and, from the part "file", its file come from the form.
template <class K>
void createPaper(app::Permits& permits, app::Access& access, app::Auth& auth, http::ResponseWriter& w,
                 http::Request& r) {
  // The permission comes before the upload is read, so a caller without it does not have its form
  // processed. The helpers that follow are given the writer, and an empty result ends the handler
  // without a second reply.
  if (!permitted(access, w, r, *K::kCreate)) return;
  auto user = currentUserOr400(auth, w, r);
  if (!user) return;
  auto form = uploadForm(w, r);
  if (!form) return;
  auto record = K::fromForm(w, *form);
  if (!record) return;
  // The record is moved into the service and must not be read afterwards. The reply is made from
  // what the service returns, not from the form.
  auto created = (permits.*K::create)(std::move(*record), form->file("file"), *user);
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

// The row named by the form's id and source changes.
template <class K>
void updatePaper(app::Permits& permits, app::Access& access, app::Auth& auth, http::ResponseWriter& w,
                 http::Request& r) {
  // Runs the same steps as createPaper with the update permission and the update call. The path is
  // not read here: the id comes from the form, unlike in deletePaper.
  if (!permitted(access, w, r, *K::kUpdate)) return;
  auto user = currentUserOr400(auth, w, r);
  if (!user) return;
  auto form = uploadForm(w, r);
  if (!form) return;
  auto record = K::fromForm(w, *form);
  if (!record) return;
  auto updated = (permits.*K::update)(std::move(*record), form->file("file"), *user);
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// Needs neither the user nor a form, only ids from the path. For a document these are the source
// in `{id}` and the document in `{did}`; for a warehouse paper both reads give `{id}`.
template <class K>
void deletePaper(app::Permits& permits, app::Access& access, http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access, w, r, *K::kDelete)) return;
  if (auto done = removePaper<K>(permits, r.pathValue("id"), r.pathValue(K::kPathID)); !done) {
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

// The warehouse page lists permits under the destination clients' permission.
constexpr std::string_view kWarehousePage = "warehouse-data";

}  // namespace detail_permits_api

namespace dpa = detail_permits_api;

// ---- Felling permits -----------------------------------------------------------------------

void Permits::createSourceFellingPermit(http::ResponseWriter& w, http::Request& r) {
  // The template argument alone selects the permission, the form fields and the service call. The
  // create, update and delete handlers below differ only in it and in the template they use.
  dpa::createPaper<dpa::PermitPaper>(permits_, access_, auth_, w, r);
}

// Serves two lists. The path's `type` decides which one is read, while the query's `source` page
// decides which permission is asked for.
void Permits::getSourceFellingPermits(http::ResponseWriter& w, http::Request& r) {
  const std::string_view page = r.query("source");
  // The last argument itself depends on the page: `source=warehouse-data` passes the destination
  // clients' permission, any other value the felling permits' one.
  const auto& permission = permissionBySource(page, kRoutePages,
                                              page == dpa::kWarehousePage ? domain::PermissionViewDestinationClients
                                                                          : domain::PermissionViewSourceFellingPermits);
  if (!permitted(access_, w, r, permission)) return;
  // The permits of the warehouse invoice that `{id}` names.
  if (r.pathValue("type") == dpa::kWarehouse) {
    // The same lookup as in getWarehouseFellingPermits, which finds the invoice under `{wid}`. It
    // returns here, so the source lookup below never sees the type "warehouse".
    auto permits = warehouses_.GetWarehousePermits(r.pathValue("id"));
    if (!permits) return writeError(w, permits.error());
    return writeJSON(w, *permits);
  }
  auto permits = permits_.GetSourceFellingPermits(r.pathValue("id"), r.pathValue("type"));
  if (!permits) return writeError(w, permits.error());
  writeJSON(w, *permits);
}

void Permits::deleteSourceFellingPermit(http::ResponseWriter& w, http::Request& r) {
  dpa::deletePaper<dpa::PermitPaper>(permits_, access_, w, r);
}

void Permits::updateSourceFellingPermit(http::ResponseWriter& w, http::Request& r) {
  dpa::updatePaper<dpa::PermitPaper>(permits_, access_, auth_, w, r);
}

// ---- Licences ------------------------------------------------------------------------------

void Permits::createSourceLicense(http::ResponseWriter& w, http::Request& r) {
  dpa::createPaper<dpa::LicensePaper>(permits_, access_, auth_, w, r);
}

// Has no branch for warehouses: the path's `type` goes to the service as it is. The licences of
// warehouse invoices come from getWarehouseLicenses.
void Permits::getSourceLicenses(http::ResponseWriter& w, http::Request& r) {
  const auto& permission = permissionBySource(r.query("source"), kRoutePages, domain::PermissionViewSourceLicenses);
  if (!permitted(access_, w, r, permission)) return;
  auto licenses = permits_.GetSourceLicenses(r.pathValue("id"), r.pathValue("type"));
  if (!licenses) return writeError(w, licenses.error());
  writeJSON(w, *licenses);
}

void Permits::deleteSourceLicense(http::ResponseWriter& w, http::Request& r) {
  dpa::deletePaper<dpa::LicensePaper>(permits_, access_, w, r);
}

void Permits::updateSourceLicense(http::ResponseWriter& w, http::Request& r) {
  dpa::updatePaper<dpa::LicensePaper>(permits_, access_, auth_, w, r);
}

// ---- Documents -----------------------------------------------------------------------------

void Permits::createSourceDocument(http::ResponseWriter& w, http::Request& r) {
  dpa::createPaper<dpa::DocumentPaper>(permits_, access_, auth_, w, r);
}

// Asks for one fixed permission whatever page calls it, and looks the documents up by `{id}`
// alone, without the `type` that permits and licences take.
void Permits::getSourceDocuments(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewSourceDocuments)) return;
  auto documents = permits_.GetSourceDocuments(r.pathValue("id"));
  if (!documents) return writeError(w, documents.error());
  writeJSON(w, *documents);
}

void Permits::deleteSourceDocument(http::ResponseWriter& w, http::Request& r) {
  dpa::deletePaper<dpa::DocumentPaper>(permits_, access_, w, r);
}

void Permits::updateSourceDocument(http::ResponseWriter& w, http::Request& r) {
  dpa::updatePaper<dpa::DocumentPaper>(permits_, access_, auth_, w, r);
}

// ---- Permits and licences of warehouse invoices --------------------------------------------

void Permits::createWarehouseFellingPermit(http::ResponseWriter& w, http::Request& r) {
  // Warehouse, client and invoice are taken from the form, not from the path.
  dpa::createPaper<dpa::WarehousePermitPaper>(permits_, access_, auth_, w, r);
}

// `{wid}` is the invoice's id. The list is read through `warehouses_`, although creating, changing
// and deleting these permits goes through `permits_`.
void Permits::getWarehouseFellingPermits(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDestinationClients)) return;
  auto permits = warehouses_.GetWarehousePermits(r.pathValue("wid"));
  if (!permits) return writeError(w, permits.error());
  writeJSON(w, *permits);
}

// The permit to change is the one whose id the form carries; a different id in the path would have
// no effect.
void Permits::updateWarehouseFellingPermit(http::ResponseWriter& w, http::Request& r) {
  dpa::updatePaper<dpa::WarehousePermitPaper>(permits_, access_, auth_, w, r);
}

// The permit's own `{id}` is enough; no warehouse or invoice id reaches the service.
void Permits::deleteWarehouseFellingPermit(http::ResponseWriter& w, http::Request& r) {
  dpa::deletePaper<dpa::WarehousePermitPaper>(permits_, access_, w, r);
}

void Permits::createWarehouseLicense(http::ResponseWriter& w, http::Request& r) {
  dpa::createPaper<dpa::WarehouseLicensePaper>(permits_, access_, auth_, w, r);
}

// Like the permits' list, this one is keyed by the invoice in `{wid}` and read through
// `warehouses_`, under the destination clients' view permission.
void Permits::getWarehouseLicenses(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewDestinationClients)) return;
  auto licenses = warehouses_.GetWarehouseLicenses(r.pathValue("wid"));
  if (!licenses) return writeError(w, licenses.error());
  writeJSON(w, *licenses);
}

void Permits::updateWarehouseLicense(http::ResponseWriter& w, http::Request& r) {
  dpa::updatePaper<dpa::WarehouseLicensePaper>(permits_, access_, auth_, w, r);
}

void Permits::deleteWarehouseLicense(http::ResponseWriter& w, http::Request& r) {
  dpa::deletePaper<dpa::WarehouseLicensePaper>(permits_, access_, w, r);
}

// Each name is text that the compiler does not compare with the method beside it. The methods
// share one signature, so a wrong pair, such as a delete name with an update method, would build
// and show only when called.
void Permits::bind(Bindings& b) {
  b.add("createSourceFellingPermit", *this, &Permits::createSourceFellingPermit);
  b.add("getSourceFellingPermits", *this, &Permits::getSourceFellingPermits);
  b.add("deleteSourceFellingPermit", *this, &Permits::deleteSourceFellingPermit);
  b.add("updateSourceFellingPermit", *this, &Permits::updateSourceFellingPermit);
  b.add("createSourceLicense", *this, &Permits::createSourceLicense);
  b.add("getSourceLicenses", *this, &Permits::getSourceLicenses);
  b.add("deleteSourceLicense", *this, &Permits::deleteSourceLicense);
  b.add("updateSourceLicense", *this, &Permits::updateSourceLicense);
  b.add("createSourceDocument", *this, &Permits::createSourceDocument);
  b.add("getSourceDocuments", *this, &Permits::getSourceDocuments);
  b.add("deleteSourceDocument", *this, &Permits::deleteSourceDocument);
  b.add("updateSourceDocument", *this, &Permits::updateSourceDocument);
  b.add("createWarehouseFellingPermit", *this, &Permits::createWarehouseFellingPermit);
  b.add("getWarehouseFellingPermits", *this, &Permits::getWarehouseFellingPermits);
  b.add("updateWarehouseFellingPermit", *this, &Permits::updateWarehouseFellingPermit);
  b.add("deleteWarehouseFellingPermit", *this, &Permits::deleteWarehouseFellingPermit);
  b.add("createWarehouseLicense", *this, &Permits::createWarehouseLicense);
  b.add("getWarehouseLicenses", *this, &Permits::getWarehouseLicenses);
  b.add("updateWarehouseLicense", *this, &Permits::updateWarehouseLicense);
  b.add("deleteWarehouseLicense", *this, &Permits::deleteWarehouseLicense);
}

}  // namespace vd::api
