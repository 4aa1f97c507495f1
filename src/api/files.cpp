// Uploaded documents, stored notifications and the notification websocket.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "app/access_rules.hpp"
#include "app/app.hpp"
#include "app/hub.hpp"
#include "domain/notifications.hpp"
#include "domain/permissions.hpp"
#include "platform/http/websocket.hpp"
#include "platform/httpclient/client.hpp"
#include "platform/json/record.hpp"
#include "shared/filestore/filestore.hpp"
#include "shared/filestore/sigv4.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "utils/in_flight.hpp"
#include "utils/token.hpp"

namespace vd::api {

namespace detail_files {

constexpr std::size_t kMaxUploadBytes = 10 * 1024 * 1024;
constexpr std::string_view kTypeRefused = "file type does not match the specified types (PDF, PNG, JPG, DOC, DOCX, EDOC)";
constexpr std::string_view kTooLarge = "file size exceeds the maximum allowed size";
constexpr std::string_view kFileNotFound = "File not found";
constexpr std::string_view kTooManyRelays = "Too many peer file requests";

// File relays through peers running in this process.
utils::InFlight relays;

// The stored extension of a sniffed content type; "" when refused.
std::string_view extensionOf(std::string_view sniffed) {
  struct Entry {
    std::string_view type;
    std::string_view ext;
  };
  static constexpr Entry kAccepted[] = {
      {"application/pdf", "pdf"},
      {"image/png", "png"},
      {"image/jpeg", "jpg"},
      {"application/zip", "edoc"},
      {"application/octet-stream", "doc"},
  };
  for (const auto& e : kAccepted)
    if (e.type == sniffed) return e.ext;
  return {};
}

std::string osError(std::string_view op, std::string_view path, int err) {
  std::string m = std::strerror(err);
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = static_cast<char>(m[0] + 32);
  return std::string(op) + " " + std::string(path) + ": " + m;
}

// The folder's last element names its kind, and the kind its permission.
const domain::SystemPermission* folderPermission(std::string_view path) {
  std::string clean = filestore::cleanPath(path);
  std::string_view kind = clean;
  if (auto slash = kind.rfind('/'); slash != std::string_view::npos) kind = kind.substr(slash + 1);
  if (kind == "permits") return &domain::PermissionViewSourceFellingPermits;
  if (kind == "licenses") return &domain::PermissionViewSourceLicenses;
  if (kind == "documents") return &domain::PermissionViewSourceDocuments;
  if (kind == "signatures") return &domain::PermissionViewSignatures;
  return nullptr;
}

// A stored name never holds a path step.
bool plainName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// A file's headers: a download, never content for the browser to show or
// sniff. `name` is left out when empty.
void attachmentHeaders(http::ResponseWriter& w, std::string_view name) {
  w.headers().set("Content-Disposition", name.empty() ? std::string("attachment")
                                                      : "attachment; filename=" + std::string(name));
  w.headers().set("Content-Type", "application/octet-stream");
  w.headers().set("X-Content-Type-Options", "nosniff");
}

// The file name of a peer's "attachment; filename=NAME" when it is a plain
// stored name (letters, digits, ".", "-", "_"); otherwise "".
std::string peerFileName(std::string_view disposition) {
  constexpr std::string_view kKey = "filename=";
  auto at = disposition.find(kKey);
  if (at == std::string_view::npos) return {};
  std::string_view name = disposition.substr(at + kKey.size());
  name = name.substr(0, name.find(';'));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  const bool plain = !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
                     });
  return plain ? std::string(name) : std::string();
}

// Answers the stored file as an attachment named by its stored name.
void sendStoredFile(http::ResponseWriter& w, const domain::File& f) {
  attachmentHeaders(w, f.Name);
  std::string path = filestore::joinPath(f.Path, f.Name);
  int fd = plainName(f.Name) ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return writeError(w, kFileNotFound, 404);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  w.writeHeader(200);
  w.write(data);
}

}  // namespace detail_files

// ---- uploadFile / deleteFile -----------------------------------------------------

std::expected<std::string, std::string> API::uploadFile(std::string_view data, std::string_view filename,
                                                        std::string_view user, std::string_view path) {
  namespace d = detail_files;
  std::string_view ext = d::extensionOf(http::detectContentType(data));
  if (ext.empty()) return std::unexpected(std::string(d::kTypeRefused));
  if (data.size() > d::kMaxUploadBytes) return std::unexpected(std::string(d::kTooLarge));

  // Exclusive creation: a name that exists already is drawn again.
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::string name;
  std::string full;
  int fd = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    name = "upload-" + std::to_string(rng()) + "." + std::string(ext);
    full = filestore::joinPath(path, name);
    fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(d::osError("open", full, errno));
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(full.c_str());
      return std::unexpected(d::osError("write", full, err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);

  auto id = app.FileCache->SaveFileMetadata(user, path, name, static_cast<std::int64_t>(data.size()), ext, filename);
  if (!id) {
    // No row names the file, so nothing would ever find or remove it.
    ::unlink(full.c_str());
    return std::unexpected(id.error().message);
  }
  return *id;
}

std::expected<void, std::string> API::deleteFile(std::string_view fileID) {
  auto f = app.FileCache->GetFileByID(fileID);
  if (!f) return std::unexpected(f.error().message);
  std::string full = filestore::joinPath(f->Path, f->Name);
  // A file that is already gone is removed as far as the row is concerned.
  if (::unlink(full.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(detail_files::osError("remove", full, errno));
  if (auto del = app.FileCache->DeleteFileFromDatabase(fileID); !del) return std::unexpected(del.error().message);
  return {};
}

// ---- downloads ---------------------------------------------------------------------

void API::downloadFile(http::ResponseWriter& w, http::Request& r) {
  auto f = app.FileCache->GetFileByID(r.pathValue("fid"));
  if (!f) return writeError(w, detail_files::kFileNotFound, 404);
  const domain::SystemPermission* permission = detail_files::folderPermission(f->Path);
  // A folder of no known kind is guarded by no permission, so it is not served.
  if (permission == nullptr) return writeError(w, app::kPermissionDenied, 403);
  if (auto ok = app.SessionHasPermission(r, *permission); !ok) return writeError(w, ok.error());
  detail_files::sendStoredFile(w, *f);
}

void API::federationFileRequest(http::ResponseWriter& w, http::Request& r) {
  if (auto ok = app.SessionHasPermission(r, domain::PermissionViewRoutes); !ok) return writeError(w, ok.error());
  if (auto token = app.Store.Federation->GetAccessToken(); !token) {
    vdlog::plain::Println(token.error().message);
    return writeError(w, kBadRequest, 400);
  }
  auto servers = app.Store.Federation->GetServers();
  if (!servers) return writeError(w, "No server available", 404);

  // A relay holds its handler while peers answer: only so many run at once,
  // and one more is refused at once instead of waiting.
  auto slot = detail_files::relays.take(maxPeerRelays());
  if (!slot) return writeError(w, detail_files::kTooManyRelays, 503);

  std::string federation_id(r.pathValue("federationID"));
  std::string fid(r.pathValue("fid"));
  const httpclient::Limits limits = app::App::clientLimits(peerLimits());
  std::vector<httpclient::Request> requests;
  requests.reserve(servers->size());
  for (const auto& server : *servers) {
    httpclient::Request req;
    req.url = server.ServerAddress + "api/federation/" + filestore::uriEncode(federation_id, false) + "/download/" +
              filestore::uriEncode(fid, false);
    req.bearer_token = server.Token;
    req.limits = limits;
    requests.push_back(std::move(req));
  }
  // Every peer is asked at once; only the peer whose federation id the path
  // names holds the file, so the first that serves it answers and the others
  // are abandoned. Peers are numbered from 1 in the order of the listing.
  std::optional<httpclient::Response> served;
  auto receive = [&](std::size_t index, std::expected<httpclient::Response, httpclient::Error>&& res) {
    const std::size_t number = index + 1;
    if (!res) {
      if (res.error().kind == httpclient::Error::Kind::InvalidRequest) {
        vdlog::plain::Printf("Internal server error creating request for Server %d: %v", number, res.error().message);
      } else {
        vdlog::plain::Printf("Failed to trigger file download on Server %d: %v", number, res.error().message);
      }
      return false;
    }
    if (res->status == 200) {
      served = std::move(*res);
      return true;
    }
    if (res->status == 404) {
      vdlog::plain::Printf("File not found on Server %d", number);
    } else {
      vdlog::plain::Printf("Failed to trigger file download on Server %d with status: %d", number, res->status);
    }
    return false;
  };
  httpclient::Client::shared().sendAll(requests, receive);
  if (!served) return writeError(w, "File not found on any server", 404);
  // Served as this server's own download: a peer's type or disposition
  // (text/html, inline) would have its file shown as this server's page.
  auto disposition = served->header("Content-Disposition");
  detail_files::attachmentHeaders(w, detail_files::peerFileName(disposition ? *disposition : std::string_view()));
  w.writeHeader(200);
  w.write(served->body);
}

void API::downloadFederationFile(http::ResponseWriter& w, http::Request& r) {
  std::string_view auth = r.header("Authorization");
  if (auth.empty()) return writeError(w, "Unauthorized: Missing token", 401);
  constexpr std::string_view kBearer = "Bearer ";
  if (auth.substr(0, kBearer.size()) != kBearer) return writeError(w, "Unauthorized: Invalid token format", 401);
  std::string_view token = auth.substr(kBearer.size());
  auto own = app.Store.Federation->GetAccessToken();
  if (!own) {
    vdlog::plain::Println(own.error().message);
    return writeError(w, kBadRequest, 400);
  }
  if (!*own || r.pathValue("federationID") != (*own)->ID)
    return writeError(w, "Unauthorized: Invalid federation ID", 401);
  if (!utils::SecretsEqual(token, (*own)->Token)) return writeError(w, "Unauthorized: Invalid token", 401);
  auto f = app.FileCache->GetFileByID(r.pathValue("fid"));
  if (!f) return writeError(w, detail_files::kFileNotFound, 404);
  detail_files::sendStoredFile(w, *f);
}

// ---- notifications ---------------------------------------------------------------------

void API::getUserNotifications(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUser(app, w, r);
  if (!user) return;
  auto list = app.GetUserNotifications(user->ID);
  if (!list) return writeError(w, list.error());
  writeJSON(w, *list);
}

void API::readNotification(http::ResponseWriter& w, http::Request& r) {
  domain::ReadNotificationsRequest body;
  if (auto decoded = json::decode(r.body(), body); !decoded) {
    vdlog::Error("%s", decoded.error());
    return writeError(w, kBadRequest, 400);
  }
  auto user = currentUser(app, w, r);
  if (!user) return;
  if (auto done = app.ReadNotification(body.Read, body.ID, user->ID); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void API::deleteNotification(http::ResponseWriter& w, http::Request& r) {
  std::string id(r.pathValue("id"));
  auto user = currentUser(app, w, r);
  if (!user) return;
  if (auto done = app.DeleteNotification(id, user->ID); !done) return writeError(w, done.error());
  writeEmpty(w);
}

void API::wsNotifications(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUser(app, w, r);
  if (!user) return;
  http::UpgradeOptions options;
  options.on_error = [](const std::string& text) { vdlog::Error("%s", text); };
  app::App* a = &app;
  app::SocketOwner owner = app.NotificationSocketOwner(r, *user);
  auto place = app.TakeNotificationSocketPlace(owner);
  if (!place) return writeError(w, place.error());
  // The handshake's own refusals (400, 403, 405) are already answered; a
  // refused or failed handshake gives the place back.
  (void)http::upgradeWebSocket(w, r, std::move(options),
                               [a, u = std::move(*user), owner = std::move(owner),
                                place = std::move(*place)](std::shared_ptr<http::WebSocket> conn) {
                                 (void)a->NewWebsocketConnection(std::move(conn), u, owner, place);
                               });
}

void addFilesBindings(BindingMap& m) {
  m["getUserNotifications"] = &API::getUserNotifications;
  m["readNotification"] = &API::readNotification;
  m["deleteNotification"] = &API::deleteNotification;
  m["wsNotifications"] = &API::wsNotifications;
  m["downloadFile"] = &API::downloadFile;
  m["federationFileRequest"] = &API::federationFileRequest;
  m["downloadFederationFile"] = &API::downloadFederationFile;
}

}  // namespace vd::api
