// Felling permits, licences and documents of sources: the rows; the handlers
// keep the attached files.

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/results.hpp"
#include "shared/filestore/filestore.hpp"

namespace vd::app {

namespace detail_permits_ops {

constexpr std::string_view kFederation = "federation";
constexpr std::string_view kPermitNotCreated = "Failed to create source felling permit";
constexpr std::string_view kPermitNotUpdated = "Failed to update source felling permit";

}  // namespace detail_permits_ops

namespace dpo = detail_permits_ops;

std::string App::SourcePaperDir(std::string_view folder) const {
  return filestore::joinPath(Config()->FileSettings.Directory.value_or("data/"), folder);
}

std::expected<std::string, AppError> App::AttachedFileName(std::string_view file_id) {
  auto file = FileCache->GetFileByID(file_id);
  if (!file) return std::unexpected(AppError{"File not found", 404});
  return std::move(file->DisplayName);
}

// ---- permits

std::expected<domain::SourcePermit, AppError> App::CreateSourceFellingPermit(const domain::SourcePermit& permit) {
  auto created = Store.Sources->CreateSourceFellingPermit(permit);
  if (!created) return std::unexpected(Logged400(created.error().message, dpo::kPermitNotCreated));
  return std::move(*created);
}

std::expected<std::vector<domain::SourcePermit>, AppError> App::GetSourceFellingPermits(std::string_view source_id,
                                                                                        std::string_view type) {
  if (type == dpo::kFederation) return orLogged400(Store.Sources->GetFederationSourceFellingPermits(source_id));
  return orLogged400(Store.Sources->GetSourceFellingPermits(source_id, false));
}

std::expected<domain::SourcePermit, AppError> App::GetSourceFellingPermit(std::string_view source_id,
                                                                          std::string_view id) {
  return orOwn400(Store.Sources->GetSourceFellingPermitByID(source_id, id));
}

std::expected<domain::SourcePermit, AppError> App::UpdateSourceFellingPermit(const domain::SourcePermit& permit) {
  auto updated = Store.Sources->UpdateSourceFellingPermit(permit);
  if (!updated) return std::unexpected(Logged400(updated.error().message, dpo::kPermitNotUpdated));
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteSourceFellingPermit(std::string_view source_id, std::string_view id) {
  return orOwn400(Store.Sources->DeleteSourceFellingPermit(source_id, id));
}

// ---- licences

std::expected<domain::SourceLicense, AppError> App::CreateSourceLicense(const domain::SourceLicense& license) {
  return orLogged400(Store.Sources->CreateSourceLicense(license));
}

std::expected<std::vector<domain::SourceLicense>, AppError> App::GetSourceLicenses(std::string_view source_id,
                                                                                   std::string_view type) {
  if (type == dpo::kFederation) return orLogged400(Store.Sources->GetFederationSourceLicenses(source_id));
  return orLogged400(Store.Sources->GetSourceLicenses(source_id, false));
}

std::expected<domain::SourceLicense, AppError> App::GetSourceLicense(std::string_view source_id,
                                                                     std::string_view id) {
  return orOwn400(Store.Sources->GetSourceLicenseByID(source_id, id));
}

std::expected<domain::SourceLicense, AppError> App::UpdateSourceLicense(const domain::SourceLicense& license) {
  return orLogged400(Store.Sources->UpdateSourceLicense(license));
}

std::expected<void, AppError> App::DeleteSourceLicense(std::string_view source_id, std::string_view id) {
  return orOwn400(Store.Sources->DeleteSourceLicense(source_id, id));
}

// ---- documents

std::expected<domain::SourceDocument, AppError> App::CreateSourceDocument(const domain::SourceDocument& document) {
  return orLogged400(Store.Sources->CreateSourceDocument(document));
}

std::expected<std::vector<domain::SourceDocument>, AppError> App::GetSourceDocuments(std::string_view source_id) {
  return orLogged400(Store.Sources->GetSourceDocuments(source_id));
}

std::expected<domain::SourceDocument, AppError> App::GetSourceDocument(std::string_view source_id,
                                                                       std::string_view id) {
  return orOwn400(Store.Sources->GetSourceDocumentByID(source_id, id));
}

std::expected<domain::SourceDocument, AppError> App::UpdateSourceDocument(const domain::SourceDocument& document) {
  return orLogged400(Store.Sources->UpdateSourceDocument(document));
}

std::expected<void, AppError> App::DeleteSourceDocument(std::string_view source_id, std::string_view id) {
  return orOwn400(Store.Sources->DeleteSourceDocument(source_id, id));
}

}  // namespace vd::app
