// Uploaded documents, stored notifications and the notification websocket.

#include <memory>
#include <string>
#include <utility>

#include "api/files.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "api/json_stream.hpp"
#include "api/reply.hpp"
#include "app/auth.hpp"
#include "app/files.hpp"
#include "app/hub.hpp"
#include "domain/files.hpp"
#include "domain/notifications.hpp"
#include "domain/permissions.hpp"
#include "platform/http/files.hpp"
#include "platform/http/websocket.hpp"
#include "platform/json/record.hpp"
#include "shared/filestore/filestore.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_files {

constexpr std::string_view kFileNotFound = "File not found";

// A stored name never holds a path step.
bool plainName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// A file's headers: a download, never content for the browser to show or
// sniff. `name` is left out when empty.
void attachmentHeaders(http::ResponseWriter& w, std::string_view name) {
  w.headers().set("Content-Disposition",
                  name.empty() ? std::string("attachment") : "attachment; filename=" + std::string(name));
  w.headers().set("Content-Type", "application/octet-stream");
  w.headers().set("X-Content-Type-Options", "nosniff");
}

// Answers the stored file as an attachment named by its stored name.
void sendStoredFile(http::ResponseWriter& w, const http::Request& r, const domain::File& f) {
  attachmentHeaders(w, f.Name);
  if (!plainName(f.Name) || !http::sendFile(w, r, filestore::joinPath(f.Path, f.Name)))
    writeError(w, kFileNotFound, 404);
}

}  // namespace detail_files

// ---- downloads ---------------------------------------------------------------------

void Files::downloadFile(http::ResponseWriter& w, http::Request& r) {
  auto f = files_.DownloadableFile(r, r.pathValue("fid"));
  if (!f) return writeError(w, f.error());
  detail_files::sendStoredFile(w, r, *f);
}

void Files::federationFileRequest(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewRoutes)) return;
  auto file = files_.RequestPeerFile(r.pathValue("federationID"), r.pathValue("fid"));
  if (!file) return writeError(w, file.error());
  // Served as this server's own download: a peer's type or disposition
  // (text/html, inline) would have its file shown as this server's page.
  detail_files::attachmentHeaders(w, file->name);
  // The peer's answer came whole; it waits for a slow reader on disk, not in memory.
  http::sendSpooled(w, r, std::move(file->body), {files_.SpoolFolder(), files_.SpoolDisk(), callerOwner(r).key});
}

void Files::downloadFederationFile(http::ResponseWriter& w, http::Request& r) {
  auto f = files_.FederationFile(r.header("Authorization"), r.pathValue("federationID"), r.pathValue("fid"));
  if (!f) return writeError(w, f.error());
  detail_files::sendStoredFile(w, r, *f);
}

// ---- notifications ---------------------------------------------------------------------

void Files::getUserNotifications(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  auto list = files_.GetUserNotifications(user->ID);
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void Files::readNotification(http::ResponseWriter& w, http::Request& r) {
  domain::ReadNotificationsRequest body;
  if (auto decoded = json::decode(r.body(), body); !decoded) {
    vdlog::Error("%s", decoded.error());
    return writeError(w, kBadRequest, 400);
  }
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  if (auto done = files_.ReadNotification(body.Read, body.ID, user->ID); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void Files::deleteNotification(http::ResponseWriter& w, http::Request& r) {
  std::string id(r.pathValue("id"));
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  if (auto done = files_.DeleteNotification(id, user->ID); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void Files::wsNotifications(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUser(auth_, w, r);
  if (!user) return;
  http::UpgradeOptions options;
  options.on_error = [](const std::string& text) { vdlog::Error("%s", text); };
  app::Files* files = &files_;
  app::SocketOwner owner = auth_.NotificationSocketOwner(r, *user);
  auto place = files_.TakeNotificationSocketPlace(owner);
  if (!place) return writeError(w, place.error());
  // The handshake's own refusals (400, 403, 405) are already answered; a
  // refused or failed handshake gives the place back.
  (void)http::upgradeWebSocket(w, r, std::move(options),
                               [files, u = std::move(*user), owner = std::move(owner),
                                place = std::move(*place)](std::shared_ptr<http::WebSocket> conn) {
                                 (void)files->NewWebsocketConnection(std::move(conn), u, owner, place);
                               });
}

void Files::bind(Bindings& b) {
  b.add("getUserNotifications", *this, &Files::getUserNotifications);
  b.add("readNotification", *this, &Files::readNotification);
  b.add("deleteNotification", *this, &Files::deleteNotification);
  b.add("wsNotifications", *this, &Files::wsNotifications);
  b.add("downloadFile", *this, &Files::downloadFile);
  b.add("federationFileRequest", *this, &Files::federationFileRequest);
  b.add("downloadFederationFile", *this, &Files::downloadFederationFile);
}

}  // namespace vd::api
