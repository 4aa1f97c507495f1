#pragma once

// Storage nodes, uploaded documents and their downloads, stored notifications
// and the notification sockets, the federation name on shared rows.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/files.hpp"
#include "domain/notifications.hpp"
#include "domain/user.hpp"

namespace vd::config {
class ConfigStore;
}
namespace vd::filestore {
class FileBackend;
}
namespace vd::http {
class Request;
class WebSocket;
}  // namespace vd::http
namespace vd::store {
class DestinationStore;
class FederationStore;
class FileCacheStore;
class NotificationStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Access;
class Auth;
class FederationPull;
class Hub;
class Settings;
struct SocketOwner;  // app/hub.hpp

// An uploaded part: its bytes and the browser's file name.
struct UploadedFile {
  std::string_view data;
  std::string_view filename;
};

// A document as a peer served it: its bytes, and the file name of the peer's
// "attachment; filename=NAME" when that is a plain stored name (letters,
// digits, ".", "-", "_"), else "".
struct PeerFile {
  std::string name;
  std::string body;
};

class Files {
 public:
  // `hub` and `file_cache` are the application's, made at start-up (InitFiles).
  Files(store::NotificationStore& notifications, store::FederationStore& federation,
        store::DestinationStore& destinations, store::SourceStore& sources, config::ConfigStore& config,
        Settings& settings, Access& access, Auth& auth, FederationPull& peers, const std::shared_ptr<Hub>& hub,
        const std::shared_ptr<store::FileCacheStore>& file_cache);
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // --- Storage nodes ------------------------------------------------------------

  // Builds FileStorageObjects from <base>/config/storage.json in file order.
  // The first node whose backend cannot be made is the error (its text).
  std::expected<void, std::string> LoadFileStorageObjects(const std::filesystem::path& base = {});

  // --- Uploaded files ----------------------------------------------------------------

  // Stores an uploaded part (its bytes and the browser's file name; callers
  // take the form's "file" part) in the folder `path` (the file directory
  // joined with a folder kind) for the user and returns the new file id. The type comes
  // from the content (pdf, png, jpg, edoc, doc); errors: "file type does not
  // match the specified types (PDF, PNG, JPG, DOC, DOCX, EDOC)", "file size
  // exceeds the maximum allowed size" (over 10 MiB), the file system's and the
  // database's errors. A failed row insert removes the file again.
  std::expected<std::string, std::string> uploadFile(std::string_view data, std::string_view filename,
                                                     std::string_view user, std::string_view path);
  // Removes the stored file and then its row; a file already gone from disk
  // counts as removed. The first failure is returned.
  std::expected<void, std::string> deleteFile(std::string_view fileID);

  // --- Downloads ---------------------------------------------------------------------

  // The stored document `file_id` when the caller of `r` holds the permission
  // of its folder, named by the folder's last element (permits, licenses,
  // documents, signatures). Errors, in order: 404 "File not found", 403
  // kPermissionDenied (a folder of no known kind is guarded by no permission,
  // so it is served to nobody), the permission check's refusals.
  std::expected<domain::File, AppError> DownloadableFile(const http::Request& r, std::string_view file_id);

  // The document `file_id` that a peer stored under its federation id
  // `federation_id`: every peer is asked at once and the first that serves it
  // (200) answers; the others are abandoned. Only so many of these relays run
  // at once in the process (FederationPull::maxPeerRelays). Errors, in order:
  // 400 "Bad request" (this server's token cannot be read), 404 "No server
  // available", 503 "Too many peer file requests", 404 "File not found on any
  // server". Each peer's failure is logged with its number (from 1, in the
  // order of the listing).
  std::expected<PeerFile, AppError> RequestPeerFile(std::string_view federation_id, std::string_view file_id);
  // Where a relayed document waits for its reader (Settings::FilesFolder),
  // and the disk such answers hold there at most (Settings::SpoolDisk).
  std::string SpoolFolder() const;
  std::uint64_t SpoolDisk() const;

  // One of this server's documents for a peer whose request carries
  // `authorization` ("Bearer " and this server's federation token) and names
  // this server's federation id. Errors, in order: 401 "Unauthorized: Missing
  // token", 401 "Unauthorized: Invalid token format", 400 "Bad request" (this
  // server's token cannot be read), 401 "Unauthorized: Invalid federation ID",
  // 401 "Unauthorized: Invalid token", 404 "File not found".
  std::expected<domain::File, AppError> FederationFile(std::string_view authorization, std::string_view federation_id,
                                                       std::string_view file_id);

  // --- Stored notifications -------------------------------------------------------------

  // The receiver's notifications of the last 7 days, newest first.
  // Error: 400 "Failed to get notifications".
  std::expected<std::vector<domain::NotificationMessage>, AppError> GetUserNotifications(std::string_view receiver);
  // Marks the user's notifications with these ids read; a false flag does
  // nothing. Error: 400 "Bad request" (the cause is logged).
  std::expected<void, AppError> ReadNotification(bool read, const std::vector<std::string>& ids,
                                                 std::string_view user_id);
  // Deletes the user's notification; a missing id is no error. Error: 400 "Bad request".
  std::expected<void, AppError> DeleteNotification(std::string_view id, std::string_view user_id);
  // A place for one more notification socket of the owner's session (or API
  // token), held until the connection ends; taken before the handshake.
  // Errors: 429 "Too many notification connections for this session" when
  // the session has MaxWebsocketsPerSession open, 429 "... for this user" when
  // the user has MaxWebsocketsPerUser open over all its sessions and tokens,
  // 503 "Too many notification connections" when MaxWebsockets are open in all.
  std::expected<std::shared_ptr<void>, AppError> TakeNotificationSocketPlace(const SocketOwner& owner);
  // Joins an open websocket of the user to the notification hub, known by its
  // owner (NotificationSocketOwner of the handshake), holding its place under
  // the caps. Never fails.
  std::expected<void, AppError> NewWebsocketConnection(std::shared_ptr<http::WebSocket> conn, const domain::User& user,
                                                       SocketOwner owner, std::shared_ptr<void> place = nullptr);

  // --- Federation name on shared rows ------------------------------------------------------

  // After a rename of the company: with this server's federation id (its access
  // token's id) and the company name, stamps the rows this server shares in the
  // mirror tables of destinations and logyards with the new name. Errors: the
  // company details' message, the token read's message, "no federation access
  // token found" (then nothing changes), or the first failed statement.
  std::expected<void, std::string> RefreshSharedFederationName();

 private:
  store::NotificationStore& notifications_;
  store::FederationStore& federation_;
  store::DestinationStore& destinations_;
  store::SourceStore& sources_;
  config::ConfigStore& config_;
  Settings& settings_;
  Access& access_;
  Auth& auth_;
  FederationPull& peers_;
  const std::shared_ptr<Hub>& hub_;
  const std::shared_ptr<store::FileCacheStore>& file_cache_;

  // A file backend that nothing sets or reads.
  std::shared_ptr<filestore::FileBackend> FileStore;
  // One file backend per node of config/storage.json, by node id (a later
  // entry with the same id wins). Filled at start-up; nothing else reads it.
  std::map<std::string, std::shared_ptr<filestore::FileBackend>> FileStorageObjects;
};

}  // namespace vd::app
