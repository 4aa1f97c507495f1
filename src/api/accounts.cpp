// Account handlers: reset links, user administration, pictures.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "api/accounts.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/reply.hpp"
#include "app/accounts.hpp"
#include "app/auth.hpp"
#include "domain/accounts.hpp"
#include "platform/http/files.hpp"
#include "platform/http/multipart.hpp"
#include "platform/http/request.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_accounts {

// Decodes the body into `out`; an undecodable body is logged and answered 400.
template <class T>
bool decodeBody(http::ResponseWriter& w, const http::Request& r, T& out) {
  if (auto ok = json::decode(r.body(), out); !ok) {
    vdlog::Error("%s", ok.error());
    writeError(w, kBadRequest, 400);
    // The 400 is already written at this point, so a caller that gets false has to return without
    // writing anything more.
    return false;
  }
  return true;
}

// Pictures larger than this are refused with the form.
constexpr std::size_t kMaxPictureBytes = 10u << 20;

// Parses the form with a limit of 10485760 bytes per file. An empty result means that the 413 has
// been written and the caller must return. Every parse failure gets that same answer; the log line
// holds the actual error.
std::optional<http::MultipartForm> pictureForm(http::ResponseWriter& w, const http::Request& r) {
  http::MultipartLimits limits;
  limits.max_file_bytes = kMaxPictureBytes;
  auto form = http::parseMultipartForm(r, limits);
  if (!form) {
    vdlog::Error("%s", form.error());
    writeError(w, "File too big", 413);
    return std::nullopt;
  }
  // Moves the form out of the result, so the uploaded data needn't be copied.
  return std::move(*form);
}

// Gives a view of the data in the field "file", or nothing when the form has no such file. The
// view doesn't own the bytes, so the form has to stay alive while it is used; both callers keep it
// in a local variable until the operation returns.
std::optional<std::string_view> uploadedFile(const http::MultipartForm& form) {
  if (const http::FormFile* f = form.file("file")) return std::string_view(f->data);
  return std::nullopt;
}

}  // namespace detail_accounts

// --- Links -----------------------------------------------------------------------------

void Accounts::isValidLink(http::ResponseWriter& w, http::Request& r) {
  if (auto ok = accounts_.IsValidLink(r.pathValue("token")); !ok) return writeError(w, ok.error());
  writeEmpty(w);
}

void Accounts::resetPassword(http::ResponseWriter& w, http::Request& r) {
  domain::NewPassword body;
  if (!detail_accounts::decodeBody(w, r, body)) return;
  // Compared before ResetPassword is called, so a mismatch is answered 400 without the token from
  // the path being used.
  if (body.Password != body.ConfirmPassword) return writeError(w, "Passwords don't match", 400);
  if (auto ok = accounts_.ResetPassword(r.pathValue("token"), body.Password); !ok) return writeError(w, ok.error());
  writeEmpty(w);
}

// --- User administration ---------------------------------------------------------------

void Accounts::getUsers(http::ResponseWriter& w, http::Request&) {
  auto users = accounts_.GetUsers();
  if (!users) return writeError(w, users.error());
  writeJSON(w, *users);
}

void Accounts::createUser(http::ResponseWriter& w, http::Request& r) {
  domain::NewUser input;
  if (!detail_accounts::decodeBody(w, r, input)) return;
  auto admin = currentAdmin(auth_, w, r);
  if (!admin) return;
  // The hashing key is made from the ID of the admin who sends the request, not from the new user.
  // input is moved away here and must not be read afterwards.
  auto user = accounts_.CreateUser(std::move(input), app::HashingKey::User(admin->ID));
  if (!user) return writeError(w, user.error());
  writeJSON(w, *user);
}

void Accounts::editUser(http::ResponseWriter& w, http::Request& r) {
  domain::UserPatch patch;
  if (!detail_accounts::decodeBody(w, r, patch)) return;
  // The admin serves only as a gate: EditUser gets the patch and not the caller.
  if (!currentAdmin(auth_, w, r)) return;
  auto user = accounts_.EditUser(patch);
  if (!user) return writeError(w, user.error());
  writeJSON(w, *user);
}

void Accounts::deactivateUser(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(auth_, w, r)) return;
  auto user = accounts_.DeactivateUser(r.pathValue("id"));
  if (!user) return writeError(w, user.error());
  // Sessions are ended only after DeactivateUser has succeeded, so a refused deactivation doesn't
  // sign the user out. The user is written as the answer only when both steps have succeeded.
  if (auto ended = auth_.DeleteUserSessions(*user); !ended) return writeError(w, ended.error());
  writeJSON(w, *user);
}

void Accounts::updateName(http::ResponseWriter& w, http::Request& r) {
  domain::NameChange body;
  if (!detail_accounts::decodeBody(w, r, body)) return;
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  // Users may change their own name, and system admins anyone's. A caller with ID "a" who sends
  // "a" passes; one who sends "b" passes only with the admin role and gets 403 otherwise.
  // updateEmail keeps the same rule, so a change here probably belongs there too.
  if (user->ID != body.ID && user->Role != app::kSystemAdminRole) return writeError(w, kForbidden, 403);
  if (auto ok = accounts_.UpdateName(body.ID, body.Name, body.Lastname); !ok) return writeError(w, ok.error());
  // The answer repeats the request body; the user isn't read again.
  writeJSON(w, body);
}

void Accounts::updateEmail(http::ResponseWriter& w, http::Request& r) {
  domain::EmailChange body;
  if (!detail_accounts::decodeBody(w, r, body)) return;
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  if (user->ID != body.ID && user->Role != app::kSystemAdminRole) return writeError(w, kForbidden, 403);
  // The address is passed on as it was sent; the lowering below only shapes the answer.
  if (auto ok = accounts_.UpdateEmail(body.ID, body.Email); !ok) return writeError(w, ok.error());
  body.Email = app::LowerEmail(body.Email);  // as stored
  writeJSON(w, body);
}

// The account is taken from the session and not from the body, so this handler changes only the
// caller's own password. The user is looked up before the body is decoded, the reverse of
// updateName.
void Accounts::updatePassword(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  domain::PasswordChange body;
  if (!detail_accounts::decodeBody(w, r, body)) return;
  // The new password is the first argument and the old one the second.
  if (auto ok = accounts_.UpdatePassword(body.Password, body.OldPassword, *user); !ok) return writeError(w, ok.error());
  writeEmpty(w);
}

void Accounts::resetUserPassword(http::ResponseWriter& w, http::Request& r) {
  auto user = currentAdmin(auth_, w, r);
  if (!user) return;
  domain::ResetRequest body;
  if (!detail_accounts::decodeBody(w, r, body)) return;
  // body.ID names the account to reset, while the user passed along is the admin who asked for it.
  if (auto ok = accounts_.ResetUserPassword(body.ID, *user); !ok) return writeError(w, ok.error());
  writeEmpty(w);
}

void Accounts::updateTimezone(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  domain::TimezoneChange body;
  if (!detail_accounts::decodeBody(w, r, body)) return;
  // As with the password, the settings go to the caller's own account; the body carries no ID that
  // is used here.
  if (auto ok = accounts_.UpdateTimezone(body.AutomaticTimezone, body.ManualTimezone, body.UseAutomaticTimezone,
                                         body.ClockDisplay, *user);
      !ok) {
    return writeError(w, ok.error());
  }
  writeEmpty(w);
}

// --- Pictures -----------------------------------------------------------------------------

void Accounts::getUserPhoto(http::ResponseWriter& w, http::Request& r) {
  const std::string name(r.pathValue("id"));
  // The name comes from the client and becomes part of a file path, so it has to be checked before
  // it is joined to the folder.
  if (!app::IsValidPhotoName(name)) return writeError(w, kBadRequest, 400);
  const std::string path = accounts_.PhotosDir() + "/" + name;

  // Only pictures are shown inline: anything else that was uploaded goes out
  // as a download the browser never renders as a page of this server.
  std::error_code ec;
  // With the error code this call doesn't throw. A missing file, a folder and a failed status
  // query are all answered as not found.
  if (!std::filesystem::is_regular_file(path, ec)) return http::notFound(w);
  std::ifstream in(path, std::ios::binary);
  char head[512];
  in.read(head, sizeof head);
  // Only the bytes that were really read may be examined, since the rest of head is uninitialized.
  // A file of 100 bytes ends the read early, and gcount() then gives 100 instead of 512.
  const std::string_view type = http::detectContentType(std::string_view(head, static_cast<std::size_t>(in.gcount())));
  // Set for both branches, so that the browser keeps to the type declared here and doesn't guess
  // another from the content.
  w.headers().set("X-Content-Type-Options", "nosniff");
  if (app::IsInlineImageType(type)) {
    w.headers().set("Content-Type", type);
  } else {
    // The detected type isn't sent in this case; the generic type and the attachment header make
    // the browser save the file.
    w.headers().set("Content-Type", "application/octet-stream");
    w.headers().set("Content-Disposition", "attachment");
  }
  http::serveFile(w, r, path);
}

void Accounts::uploadPhoto(http::ResponseWriter& w, http::Request& r) {
  auto form = detail_accounts::pictureForm(w, r);
  if (!form) return;
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  // A form without a file isn't refused here: the operation receives the empty value and decides.
  auto name = accounts_.UploadPhoto(detail_accounts::uploadedFile(*form), *user);
  if (!name) return writeError(w, name.error());
  writeJSON(w, *name);
}

void Accounts::uploadUsersPhoto(http::ResponseWriter& w, http::Request& r) {
  // The admin check comes before the form is parsed, so other callers cause no parsing of an
  // upload. uploadPhoto does it the other way round.
  if (!currentAdmin(auth_, w, r)) return;
  auto form = detail_accounts::pictureForm(w, r);
  if (!form) return;
  // The id of the query string wins over the form's, as with any form value.
  std::string_view id = r.hasQuery("id") ? r.query("id") : form->value("id").value_or("");
  // When neither the query nor the form has an id, the operation gets an empty one.
  auto name = accounts_.UploadUsersPhoto(id, detail_accounts::uploadedFile(*form));
  if (!name) return writeError(w, name.error());
  writeJSON(w, *name);
}

// Links each handler with the name the route table uses for it; a new handler needs a line here
// before a route can reach it.
void Accounts::bind(Bindings& b) {
  b.add("isValidLink", *this, &Accounts::isValidLink);
  b.add("resetPassword", *this, &Accounts::resetPassword);
  b.add("getUsers", *this, &Accounts::getUsers);
  b.add("getUserPhoto", *this, &Accounts::getUserPhoto);
  b.add("createUser", *this, &Accounts::createUser);
  b.add("editUser", *this, &Accounts::editUser);
  b.add("deactivateUser", *this, &Accounts::deactivateUser);
  b.add("updateName", *this, &Accounts::updateName);
  b.add("updateEmail", *this, &Accounts::updateEmail);
  b.add("updatePassword", *this, &Accounts::updatePassword);
  b.add("resetUserPassword", *this, &Accounts::resetUserPassword);
  b.add("uploadPhoto", *this, &Accounts::uploadPhoto);
  b.add("uploadUsersPhoto", *this, &Accounts::uploadUsersPhoto);
  b.add("updateTimezone", *this, &Accounts::updateTimezone);
}

}  // namespace vd::api
