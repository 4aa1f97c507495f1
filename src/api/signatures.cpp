// Users' signatures: an uploaded image kept for its owner.

#include <cstdint>
#include <optional>
#include <string>

#include "api/signatures.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "api/reply.hpp"
#include "app/files.hpp"
#include "app/signatures.hpp"
#include "domain/permissions.hpp"
#include "domain/signatures.hpp"
#include "platform/http/files.hpp"
#include "platform/http/multipart.hpp"

namespace vd::api {

namespace detail_signatures_api {

// The form's "file" part as an upload, or none.
std::optional<app::UploadedFile> uploadedFile(const http::MultipartForm& form) {
  // The file is optional on both create and update: without this part the services receive no
  // upload and decide what that means.
  const http::FormFile* file = form.file("file");
  if (file == nullptr) return std::nullopt;
  return app::UploadedFile{file->data, file->filename};
}

}  // namespace detail_signatures_api

// Two separate checks: the permission opens the endpoint, and the user is then passed on so that
// the service can choose the list for him.
void Signatures::getSignatures(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewSignatures)) return;
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  auto list = signatures_.ListSignatures(*user);
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void Signatures::createSignatures(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionCreateSignatures)) return;
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  auto f = uploadForm(w, r);
  if (!f) return;
  // An absent owner_id becomes an empty string, so the service cannot tell a missing field from an
  // empty one. The user goes along, which lets it weigh the requested owner against the caller.
  auto created =
      signatures_.CreateSignatureOf(*user, f->value("owner_id").value_or(""), detail_signatures_api::uploadedFile(*f));
  if (!created) return writeError(w, created.error());
  writeJSON(w, *created);
}

// Permission, user and form are settled in that order, and each failing step ends the request
// before a record is built.
void Signatures::updateSignature(http::ResponseWriter& w, http::Request& r) {
  vdlog::plain::Println("File Upload and Signatures Update Endpoint Hit");
  if (!permitted(access_, w, r, domain::PermissionUpdateSignatures)) return;
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  auto f = uploadForm(w, r);
  if (!f) return;
  // The record is put together from form text, since a multipart body is not JSON. Only the two
  // ids and the two times below are filled; other members keep their defaults.
  domain::Signatures signature;
  signature.ID = f->value("id").value_or("");
  signature.OwnerID = f->value("owner_id").value_or("");
  signature.CreatedAt = formInt(*f, "created_at");
  signature.DeletedAt = formInt(*f, "deleted_at");
  // The record is moved into the call and must not be read afterwards; the reply is built from
  // what the service returns.
  auto updated = signatures_.UpdateSignatureOf(*user, std::move(signature), detail_signatures_api::uploadedFile(*f));
  if (!updated) return writeError(w, updated.error());
  writeJSON(w, *updated);
}

// The order differs from the other handlers: user, body, then permission. A caller without the
// permission who sends a bad body therefore gets the decoding error and not the refusal.
void Signatures::deleteSignature(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  auto body = decodeBody<domain::Signatures>(w, r);
  if (!body) return;
  if (!permitted(access_, w, r, domain::PermissionDeleteSignatures)) return;
  // Only the id is passed on, together with the user, so owner or times in the body have no effect
  // on which signature is deleted.
  if (auto done = signatures_.DeleteSignatureOf(*user, body->ID); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void Signatures::getSignatureByUserID(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewSignatures)) return;
  // The user id comes from the path and the signed-in user is not looked up, so here the view
  // permission alone decides, whoever owns the signature.
  auto path = signatures_.SignatureImageOfUser(r.pathValue("uid"));
  if (!path) return writeError(w, path.error());
  http::serveFile(w, r, *path);
}

// The strings must match the names that the routing side uses; a handler left out here is not
// registered by this class.
void Signatures::bind(Bindings& b) {
  b.add("getSignatures", *this, &Signatures::getSignatures);
  b.add("createSignatures", *this, &Signatures::createSignatures);
  b.add("updateSignature", *this, &Signatures::updateSignature);
  b.add("deleteSignature", *this, &Signatures::deleteSignature);
  b.add("getSignatureByUserID", *this, &Signatures::getSignatureByUserID);
}

}  // namespace vd::api
