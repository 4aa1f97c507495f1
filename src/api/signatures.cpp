// Users' signatures: an uploaded image kept for its owner.

#include <cstdint>
#include <optional>
#include <string>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/accounts.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "domain/signatures.hpp"
#include "platform/http/files.hpp"
#include "platform/http/multipart.hpp"

namespace vd::api {

namespace detail_signatures_api {

bool isAdmin(const domain::User& u) { return u.Role == app::kSystemAdminRole; }

}  // namespace detail_signatures_api

void API::getSignatures(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewSignatures)) return;
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto list = app.ListSignatures(*user);
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void API::createSignatures(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_signatures_api;
  if (!permitted(app.access, w, r, domain::PermissionCreateSignatures)) return;
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto f = uploadForm(w, r);
  if (!f) return;
  std::string file_id, display_name;
  if (const http::FormFile* file = f->file("file")) {
    auto stored = app.uploadFile(file->data, file->filename, user->ID, app.SignaturesDir());
    if (!stored) {
      vdlog::plain::Println(stored.error());
      return writeError(w, "Failed to process file", 500);
    }
    file_id = std::move(*stored);
    display_name = file->filename;
  }
  const std::string owner = d::isAdmin(*user) ? std::string(f->value("owner_id").value_or("")) : user->ID;
  auto created = app.CreateSignatures(owner, file_id);
  if (!created) return writeError(w, created.error());
  created->FileDisplayName = std::move(display_name);
  writeJSON(w, *created);
}

void API::updateSignature(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_signatures_api;
  vdlog::plain::Println("File Upload and Signatures Update Endpoint Hit");
  if (!permitted(app.access, w, r, domain::PermissionUpdateSignatures)) return;
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto f = uploadForm(w, r);
  if (!f) return;
  domain::Signatures signature;
  signature.ID = f->value("id").value_or("");
  signature.OwnerID = f->value("owner_id").value_or("");
  signature.CreatedAt = formInt(*f, "created_at");
  signature.DeletedAt = formInt(*f, "deleted_at");

  auto stored = app.GetSignature(signature.ID);
  if (!stored) return writeError(w, stored.error());
  const std::string previous_file = *stored ? (*stored)->FileID : std::string();
  if (!d::isAdmin(*user) && (!*stored || (*stored)->OwnerID != user->ID || signature.OwnerID != user->ID)) {
    return writeError(w, "User is not authorized to update this signature", 403);
  }

  signature.FileID = previous_file;
  const http::FormFile* file = f->file("file");
  if (file != nullptr) {
    auto uploaded = app.uploadFile(file->data, file->filename, user->ID, app.SignaturesDir());
    if (!uploaded) {
      vdlog::plain::Println(uploaded.error());
      return writeError(w, "Failed to process file", 500);
    }
    signature.FileID = std::move(*uploaded);
  }
  auto updated = app.UpdateSignature(signature);
  if (!updated) {
    // The row still names the previous file; the new one would be named by nothing.
    if (file != nullptr) (void)app.deleteFile(signature.FileID);
    return writeError(w, updated.error());
  }
  if (file != nullptr && !previous_file.empty()) {
    if (auto removed = app.deleteFile(previous_file); !removed) {
      vdlog::plain::Println(removed.error());
      return writeError(w, "Failed to delete existing file", 500);
    }
  }
  if (!updated->FileID.empty()) {
    auto name = app.SignatureFileName(updated->FileID);
    if (!name) return writeError(w, name.error());
    updated->FileDisplayName = std::move(*name);
  }
  writeJSON(w, *updated);
}

void API::deleteSignature(http::ResponseWriter& w, http::Request& r) {
  namespace d = detail_signatures_api;
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto body = decodeBody<domain::Signatures>(w, r);
  if (!body) return;
  if (!permitted(app.access, w, r, domain::PermissionDeleteSignatures)) return;
  auto stored = app.GetSignature(body->ID);
  if (!stored) return writeError(w, stored.error());
  if (!d::isAdmin(*user) && (!*stored || (*stored)->OwnerID != user->ID)) {
    return writeError(w, "User is not authorized to delete this signature", 403);
  }
  if (auto done = app.DeleteSignature(body->ID); !done) return writeError(w, done.error());
  if (*stored && !(*stored)->FileID.empty()) {
    if (auto removed = app.deleteFile((*stored)->FileID); !removed) {
      vdlog::plain::Println(removed.error());
      return writeError(w, "Failed to delete file", 500);
    }
  }
  writeEmpty(w);
}

void API::getSignatureByUserID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewSignatures)) return;
  auto path = app.SignatureImageOfUser(r.pathValue("uid"));
  if (!path) return writeError(w, path.error());
  http::serveFile(w, r, *path);
}

void addSignaturesBindings(BindingMap& m) {
  m["getSignatures"] = &API::getSignatures;
  m["createSignatures"] = &API::createSignatures;
  m["updateSignature"] = &API::updateSignature;
  m["deleteSignature"] = &API::deleteSignature;
  m["getSignatureByUserID"] = &API::getSignatureByUserID;
}

}  // namespace vd::api
