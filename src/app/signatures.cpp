// Users' signatures.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "app/accounts.hpp"
#include "app/app.hpp"
#include "app/results.hpp"
#include "utils/file.hpp"

namespace vd::app {

namespace detail_signatures_ops {

constexpr std::string_view kFileNotFound = "File not found";

AppError fileNotFound() { return AppError{std::string(kFileNotFound), 404}; }

}  // namespace detail_signatures_ops

std::string App::SignaturesDir() const {
  const std::filesystem::path dir =
      std::filesystem::path(Config()->FileSettings.Directory.value_or("data/")) / domain::kSignaturesFolder;
  std::error_code ec;
  if (std::filesystem::create_directories(dir, ec)) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  }
  return dir.string();
}

std::expected<std::vector<domain::Signatures>, AppError> App::ListSignatures(const domain::User& user) {
  auto list = user.Role == kSystemAdminRole ? Store.Administration->GetAllSignatures()
                                            : Store.Administration->GetSignatures(user.ID);
  if (!list) return std::unexpected(Logged400(list.error().message));
  for (domain::Signatures& s : *list) {
    if (s.FileID.empty()) continue;
    auto file = FileCache->GetFileByID(s.FileID);
    if (!file) return std::unexpected(Logged400(file.error().message));
    s.FileDisplayName = std::move(file->DisplayName);
  }
  return std::move(*list);
}

std::expected<domain::Signatures, AppError> App::CreateSignatures(std::string_view owner, std::string_view file_id) {
  domain::Signatures s;
  s.OwnerID = owner;
  s.FileID = file_id;
  return orLogged400(Store.Administration->CreateSignatures(s));
}

std::expected<std::optional<domain::Signatures>, AppError> App::GetSignature(std::string_view id) {
  return orLogged400(Store.Administration->GetSignature(id));
}

std::expected<domain::Signatures, AppError> App::UpdateSignature(const domain::Signatures& signature) {
  auto updated = Store.Administration->UpdateSignature(signature);
  if (!updated) return std::unexpected(Logged400(updated.error().message, "Failed to update signature"));
  return std::move(*updated);
}

std::expected<void, AppError> App::DeleteSignature(std::string_view id) {
  return orOwn400(Store.Administration->DeleteSignature(id));
}

std::expected<std::string, AppError> App::SignatureFileName(std::string_view file_id) {
  auto file = FileCache->GetFileByID(file_id);
  if (!file) return std::unexpected(detail_signatures_ops::fileNotFound());
  return std::move(file->DisplayName);
}

std::expected<std::string, AppError> App::SignatureImageOfUser(std::string_view user_id) {
  namespace d = detail_signatures_ops;
  auto list = Store.Administration->GetSignatures(user_id);
  if (!list) {
    vdlog::plain::Println("error getting signature", list.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  if (list->empty()) return std::unexpected(AppError{"No signatures found", 404});
  auto file = FileCache->GetFileByID(list->front().FileID);
  if (!file) {
    vdlog::plain::Println("error getting file by id", file.error().message);
    return std::unexpected(d::fileNotFound());
  }
  if (!utils::IsValidName(file->Name)) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  const std::filesystem::path path = std::filesystem::path(SignaturesDir()) / file->Name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(d::fileNotFound());
  return path.string();
}

}  // namespace vd::app
