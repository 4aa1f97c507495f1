#pragma once

// Users' signatures: an uploaded image kept for its owner. A user who is not
// a system_admin reaches only the signatures he owns.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "app/files.hpp"
#include "domain/signatures.hpp"
#include "domain/user.hpp"

namespace vd::config {
class ConfigStore;
}
namespace vd::store {
class AdministrationStore;
class FileCacheStore;
}  // namespace vd::store

namespace vd::app {

class Signatures {
 public:
  // `file_cache` is the application's, made at start-up (InitFiles).
  Signatures(store::AdministrationStore& administration, config::ConfigStore& config, Files& files,
             const std::shared_ptr<store::FileCacheStore>& file_cache);
  Signatures(const Signatures&) = delete;
  Signatures& operator=(const Signatures&) = delete;

  // <data folder>/signatures, made (owner only) when missing.
  std::string SignaturesDir() const;

  // Every live signature for a system_admin, the user's own ones for anybody
  // else, each with its file's display name. Error: 400 "Bad request" (also
  // when a signature's file record cannot be read).
  std::expected<std::vector<domain::Signatures>, AppError> ListSignatures(const domain::User& user);
  // Stores a signature of `owner` naming the file (may be empty). Error: 400 "Bad request".
  std::expected<domain::Signatures, AppError> CreateSignatures(std::string_view owner, std::string_view file_id);
  // The signature with that id, or none. Error: 400 "Bad request".
  std::expected<std::optional<domain::Signatures>, AppError> GetSignature(std::string_view id);
  // Rewrites owner and file of the signature. Error: 400 "Failed to update signature".
  std::expected<domain::Signatures, AppError> UpdateSignature(const domain::Signatures& signature);
  // Error: 400 with the store's text.
  std::expected<void, AppError> DeleteSignature(std::string_view id);
  // The display name of a signature's file. Error: 404 "File not found".
  std::expected<std::string, AppError> SignatureFileName(std::string_view file_id);
  // The image file of the user's first signature, as a path on disk. Errors:
  // 400 "Bad request" (a failed read, a stored name that is not a plain file
  // name), 404 "No signatures found", 404 "File not found" (no file record, no
  // file on disk).
  std::expected<std::string, AppError> SignatureImageOfUser(std::string_view user_id);

  // --- With their image files (stored and removed through Files) ---------------

  // A new signature with the uploaded image, if any: the owner is `owner_id`
  // for a system_admin, the user himself for anybody else; the answer names
  // the upload's file as the browser did (FileDisplayName). Errors: 500
  // "Failed to process file" (the upload refused or not stored, the cause
  // logged), CreateSignatures' refusal (the stored image then stays).
  std::expected<domain::Signatures, AppError> CreateSignatureOf(const domain::User& user, std::string_view owner_id,
                                                                std::optional<UploadedFile> file);
  // Rewrites the signature `signature.ID` (owner and times as given) and,
  // with an upload, replaces its image: the new file is stored first, then
  // the row names it, then the previous file goes, so no failure leaves the
  // signature naming a removed file. Errors, in order: GetSignature's, 403
  // "User is not authorized to update this signature" (not a system_admin,
  // and the stored or the given owner is not the user), 500 "Failed to
  // process file", UpdateSignature's (the new file is removed again), 500
  // "Failed to delete existing file", SignatureFileName's.
  std::expected<domain::Signatures, AppError> UpdateSignatureOf(const domain::User& user, domain::Signatures signature,
                                                                std::optional<UploadedFile> file);
  // Deletes the signature and then its image file. Errors, in order:
  // GetSignature's, 403 "User is not authorized to delete this signature"
  // (not a system_admin and not the owner), DeleteSignature's, 500 "Failed to
  // delete file".
  std::expected<void, AppError> DeleteSignatureOf(const domain::User& user, std::string_view id);

 private:
  store::AdministrationStore& administration_;
  config::ConfigStore& config_;
  Files& files_;
  const std::shared_ptr<store::FileCacheStore>& file_cache_;
};

}  // namespace vd::app
