// Users' signatures.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "app/signatures.hpp"

#include "app/accounts.hpp"
#include "app/results.hpp"
#include "config/config.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/file_cache_store.hpp"
#include "utils/file.hpp"

namespace vd::app {

namespace detail_signatures_ops {

constexpr std::string_view kFileNotFound = "File not found";

AppError fileNotFound() { return AppError{std::string(kFileNotFound), 404}; }

bool isAdmin(const domain::User& u) { return u.Role == kSystemAdminRole; }

}  // namespace detail_signatures_ops

// file_cache_ is a reference to the caller's shared_ptr, not a copy: that pointer must outlive
// this object, and a later assignment to it is seen here.
Signatures::Signatures(store::AdministrationStore& administration, config::ConfigStore& config, Files& files,
                       const std::shared_ptr<store::FileCacheStore>& file_cache)
    : administration_(administration), config_(config), files_(files), file_cache_(file_cache) {}

// Without a configured directory the folder lies under "data/". Errors in making it are not
// reported here; the path is returned either way, and a later use of the folder shows the failure.
std::string Signatures::SignaturesDir() const {
  const std::filesystem::path dir =
      std::filesystem::path(config_.Get()->FileSettings.Directory.value_or("data/")) / domain::kSignaturesFolder;
  std::error_code ec;
  // True only when the folder was newly made, so the permissions of an existing one are left as
  // the administrator set them.
  if (std::filesystem::create_directories(dir, ec)) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  }
  return dir.string();
}

// Does one file lookup for each signature that has a file, and a single failed lookup fails the
// whole list.
std::expected<std::vector<domain::Signatures>, AppError> Signatures::ListSignatures(const domain::User& user) {
  auto list =
      user.Role == kSystemAdminRole ? administration_.GetAllSignatures() : administration_.GetSignatures(user.ID);
  if (!list) return std::unexpected(Logged400(list.error().message));
  for (domain::Signatures& s : *list) {
    // A signature may have no file; looking up an empty id would turn it into an error for the
    // entire list.
    if (s.FileID.empty()) continue;
    auto file = file_cache_->GetFileByID(s.FileID);
    if (!file) return std::unexpected(Logged400(file.error().message));
    s.FileDisplayName = std::move(file->DisplayName);
  }
  return std::move(*list);
}

std::expected<domain::Signatures, AppError> Signatures::CreateSignatures(std::string_view owner,
                                                                         std::string_view file_id) {
  domain::Signatures s;
  s.OwnerID = owner;
  s.FileID = file_id;
  return orLogged400(administration_.CreateSignatures(s));
}

std::expected<std::optional<domain::Signatures>, AppError> Signatures::GetSignature(std::string_view id) {
  return orLogged400(administration_.GetSignature(id));
}

std::expected<domain::Signatures, AppError> Signatures::UpdateSignature(const domain::Signatures& signature) {
  auto updated = administration_.UpdateSignature(signature);
  if (!updated) return std::unexpected(Logged400(updated.error().message, "Failed to update signature"));
  return std::move(*updated);
}

std::expected<void, AppError> Signatures::DeleteSignature(std::string_view id) {
  return orOwn400(administration_.DeleteSignature(id));
}

// Any failure of the lookup, a failed read included, is answered as 404.
std::expected<std::string, AppError> Signatures::SignatureFileName(std::string_view file_id) {
  auto file = file_cache_->GetFileByID(file_id);
  if (!file) return std::unexpected(detail_signatures_ops::fileNotFound());
  return std::move(file->DisplayName);
}

// Goes from the user to his signatures, takes the first in the store's order, then its file
// record, and from the record's name to a path. The causes of failed reads are logged, while the
// caller gets only the general text.
std::expected<std::string, AppError> Signatures::SignatureImageOfUser(std::string_view user_id) {
  namespace d = detail_signatures_ops;
  auto list = administration_.GetSignatures(user_id);
  if (!list) {
    vdlog::plain::Println("error getting signature", list.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  if (list->empty()) return std::unexpected(AppError{"No signatures found", 404});
  auto file = file_cache_->GetFileByID(list->front().FileID);
  if (!file) {
    vdlog::plain::Println("error getting file by id", file.error().message);
    return std::unexpected(d::fileNotFound());
  }
  // Must come before the name is joined to the folder: a name with path parts could lead outside
  // SignaturesDir.
  if (!utils::IsValidName(file->Name)) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  const std::filesystem::path path = std::filesystem::path(SignaturesDir()) / file->Name;
  std::error_code ec;
  // The overload with ec does not throw; a path that cannot be examined counts as not found.
  if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(d::fileNotFound());
  return path.string();
}

// --- With their image files ------------------------------------------------------

std::expected<domain::Signatures, AppError> Signatures::CreateSignatureOf(const domain::User& user,
                                                                          std::string_view owner_id,
                                                                          std::optional<UploadedFile> file) {
  namespace d = detail_signatures_ops;
  // Both stay empty without an upload, and the signature is then stored with an empty file id.
  std::string file_id, display_name;
  if (file) {
    auto stored = files_.uploadFile(file->data, file->filename, user.ID, SignaturesDir());
    if (!stored) {
      vdlog::plain::Println(stored.error());
      return std::unexpected(AppError{"Failed to process file", 500});
    }
    file_id = std::move(*stored);
    display_name = file->filename;
  }
  // The owner_id given by a user who is not an administrator is ignored without an error.
  const std::string owner = d::isAdmin(user) ? std::string(owner_id) : user.ID;
  auto created = CreateSignatures(owner, file_id);
  if (!created) return std::unexpected(created.error());
  // Taken from the upload itself, which saves reading the file record back.
  created->FileDisplayName = std::move(display_name);
  return std::move(*created);
}

std::expected<domain::Signatures, AppError> Signatures::UpdateSignatureOf(const domain::User& user,
                                                                          domain::Signatures signature,
                                                                          std::optional<UploadedFile> file) {
  namespace d = detail_signatures_ops;
  auto stored = GetSignature(signature.ID);
  if (!stored) return std::unexpected(stored.error());
  // Kept from before the update, because the row will no longer name this file once it is
  // rewritten. Empty when there is no such signature or it has no file.
  const std::string previous_file = *stored ? (*stored)->FileID : std::string();
  // Both owners are checked: the stored one so that a user cannot change another's signature, the
  // given one so that he cannot hand his own to somebody else. A missing row is also 403 for him,
  // whereas an administrator goes on to UpdateSignature.
  if (!d::isAdmin(user) && (!*stored || (*stored)->OwnerID != user.ID || signature.OwnerID != user.ID)) {
    return std::unexpected(AppError{"User is not authorized to update this signature", 403});
  }

  // The file id in the given signature is overwritten, so a caller can change the file only by
  // uploading one.
  signature.FileID = previous_file;
  if (file) {
    auto uploaded = files_.uploadFile(file->data, file->filename, user.ID, SignaturesDir());
    if (!uploaded) {
      vdlog::plain::Println(uploaded.error());
      return std::unexpected(AppError{"Failed to process file", 500});
    }
    signature.FileID = std::move(*uploaded);
  }
  auto updated = UpdateSignature(signature);
  if (!updated) {
    // The row still names the previous file; the new one would be named by nothing.
    if (file) (void)files_.deleteFile(signature.FileID);
    return std::unexpected(updated.error());
  }
  // Runs only after the row names the new file. Without an upload the previous file is still in
  // use and must stay.
  if (file && !previous_file.empty()) {
    if (auto removed = files_.deleteFile(previous_file); !removed) {
      vdlog::plain::Println(removed.error());
      return std::unexpected(AppError{"Failed to delete existing file", 500});
    }
  }
  // Reads the name by the id the store returned, so the answer is also complete when the file was
  // not replaced.
  if (!updated->FileID.empty()) {
    auto name = SignatureFileName(updated->FileID);
    if (!name) return std::unexpected(name.error());
    updated->FileDisplayName = std::move(*name);
  }
  return std::move(*updated);
}

// Reads the signature first, both to check its owner and to learn its file id, which could not be
// read from the row after the deletion.
std::expected<void, AppError> Signatures::DeleteSignatureOf(const domain::User& user, std::string_view id) {
  namespace d = detail_signatures_ops;
  auto stored = GetSignature(id);
  if (!stored) return std::unexpected(stored.error());
  if (!d::isAdmin(user) && (!*stored || (*stored)->OwnerID != user.ID)) {
    return std::unexpected(AppError{"User is not authorized to delete this signature", 403});
  }
  // The row goes before the file, so if this step fails the signature still has its image.
  if (auto done = DeleteSignature(id); !done) return std::unexpected(done.error());
  // An administrator may get here with no stored signature, hence the test before its file id is
  // read.
  if (*stored && !(*stored)->FileID.empty()) {
    if (auto removed = files_.deleteFile((*stored)->FileID); !removed) {
      vdlog::plain::Println(removed.error());
      return std::unexpected(AppError{"Failed to delete file", 500});
    }
  }
  return {};
}

}  // namespace vd::app
