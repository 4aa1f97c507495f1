// Storage nodes, uploaded documents and their downloads, the federation name
// on shared rows.

#include "app/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "app/access.hpp"
#include "app/access_rules.hpp"
#include "app/federation_pull.hpp"
#include "app/settings.hpp"
#include "config/config.hpp"
#include "domain/permissions.hpp"
#include "platform/http/response.hpp"
#include "platform/httpclient/client.hpp"
#include "shared/filestore/filestore.hpp"
#include "shared/filestore/sigv4.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"
#include "store/file_cache_store.hpp"
#include "store/source_store.hpp"
#include "utils/in_flight.hpp"
#include "utils/token.hpp"

namespace vd::app {

namespace detail_files_app {

// 10 × 1024 × 1024 = 10,485,760 bytes. The test in uploadFile is "greater than", so a file of
// exactly this size is accepted.
constexpr std::size_t kMaxUploadBytes = 10 * 1024 * 1024;
constexpr std::string_view kTypeRefused =
    "file type does not match the specified types (PDF, PNG, JPG, DOC, DOCX, EDOC)";
constexpr std::string_view kTooLarge = "file size exceeds the maximum allowed size";

// The stored extension of a sniffed content type; "" when refused.
std::string_view extensionOf(std::string_view sniffed) {
  struct Entry {
    std::string_view type;
    std::string_view ext;
  };
  // The list is matched exactly and is the whole of what is accepted. The extension follows the
  // sniffed content, never the user's file name: zip content is stored as "edoc" and unrecognised
  // binary as "doc".
  static constexpr Entry kAccepted[] = {
      {"application/pdf", "pdf"},          {"image/png", "png"}, {"image/jpeg", "jpg"}, {"application/zip", "edoc"},
      {"application/octet-stream", "doc"},
  };
  for (const auto& e : kAccepted)
    if (e.type == sniffed) return e.ext;
  return {};
}

// Builds "operation path: reason" with the reason's first letter in lower case: "Permission
// denied" for an open becomes "open PATH: permission denied". Take errno before any other call
// that may change it.
std::string osError(std::string_view op, std::string_view path, int err) {
  std::string m = std::strerror(err);
  // In ASCII a capital and its small letter are 32 apart: 'P' is 80 and 'p' is 112.
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = static_cast<char>(m[0] + 32);
  return std::string(op) + " " + std::string(path) + ": " + m;
}

constexpr std::string_view kFileNotFound = "File not found";
constexpr std::string_view kTooManyRelays = "Too many peer file requests";

// File relays through peers running in this process.
utils::InFlight relays;

AppError badRequest() { return AppError{"Bad request", 400}; }

// The folder's last element names its kind, and the kind its permission.
const domain::SystemPermission* folderPermission(std::string_view path) {
  // The path is normalised first so that the last element can be found by the last slash.
  // "a/licenses" yields "licenses"; a path with no slash is compared whole.
  std::string clean = filestore::cleanPath(path);
  std::string_view kind = clean;
  if (auto slash = kind.rfind('/'); slash != std::string_view::npos) kind = kind.substr(slash + 1);
  if (kind == "permits") return &domain::PermissionViewSourceFellingPermits;
  if (kind == "licenses") return &domain::PermissionViewSourceLicenses;
  if (kind == "documents") return &domain::PermissionViewSourceDocuments;
  if (kind == "signatures") return &domain::PermissionViewSignatures;
  // Null means an unknown folder, and callers must treat it as a refusal. A new kind of folder
  // needs a line above before its files can be downloaded through DownloadableFile.
  return nullptr;
}

// The file name of a peer's "attachment; filename=NAME" when it is a plain
// stored name (letters, digits, ".", "-", "_"); otherwise "".
std::string peerFileName(std::string_view disposition) {
  constexpr std::string_view kKey = "filename=";
  auto at = disposition.find(kKey);
  if (at == std::string_view::npos) return {};
  std::string_view name = disposition.substr(at + kKey.size());
  // Cuts off later parameters; with no semicolon, find gives npos and the whole rest is kept. From
  // filename="a.pdf"; size=1 this leaves "a.pdf" in its quotes, and the next step strips them.
  name = name.substr(0, name.find(';'));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  // The name comes from another server, so it is accepted whole or not at all. With no slash among
  // the permitted characters, and "." and ".." excluded, it cannot lead to another folder.
  const bool plain = !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       // isalnum is undefined for negative values, which a plain char can hold for
                       // bytes above 127, hence the cast.
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
                     });
  return plain ? std::string(name) : std::string();
}

}  // namespace detail_files_app

Files::Files(store::NotificationStore& notifications, store::FederationStore& federation,
             store::DestinationStore& destinations, store::SourceStore& sources, config::ConfigStore& config,
             Settings& settings, Access& access, Auth& auth, FederationPull& peers, const std::shared_ptr<Hub>& hub,
             const std::shared_ptr<store::FileCacheStore>& file_cache)
    : notifications_(notifications),
      federation_(federation),
      destinations_(destinations),
      sources_(sources),
      config_(config),
      settings_(settings),
      access_(access),
      auth_(auth),
      peers_(peers),
      hub_(hub),
      file_cache_(file_cache) {}

std::expected<void, std::string> Files::LoadFileStorageObjects(const std::filesystem::path& base) {
  // Stops at the first node whose backend cannot be built, leaving the nodes before it in the map.
  // If two nodes share an id, the later one replaces the earlier.
  for (const auto& node : config::LoadStorageNodes(base)) {
    filestore::FileBackendSettings s;
    s.DriverName = node.Type;
    s.Directory = node.Directory;
    s.S3AccessKeyId = node.AccessKeyID;
    s.S3SecretAccessKey = node.SecretAccessKey;
    s.S3Bucket = node.Bucket;
    s.S3Endpoint = node.Endpoint;
    s.S3SSL = node.SSL;
    auto backend = filestore::NewFileBackend(s);
    if (!backend) return std::unexpected(backend.error());
    FileStorageObjects[node.ID] = std::move(*backend);
  }
  return {};
}

std::expected<void, std::string> Files::RefreshSharedFederationName() {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(company.error().message);
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(token.error().message);
  // A readable store without an identity is also a failure here, because the rows to rename are
  // found by the federation id.
  if (!*token) return std::unexpected("no federation identity");
  // The two renames are separate calls, destinations first. If the second fails, the destinations
  // already have the new name; running the whole method again repeats both with the current name.
  if (auto touched = destinations_.TouchFederationDestinationsName((*token)->ID, company->Name); !touched)
    return std::unexpected(touched.error().message);
  if (auto touched = sources_.TouchFederationLogyardsName((*token)->ID, company->Name); !touched)
    return std::unexpected(touched.error().message);
  return {};
}

std::expected<std::string, std::string> Files::uploadFile(std::string_view data, std::string_view filename,
                                                          std::string_view user, std::string_view path) {
  namespace d = detail_files_app;
  // The type is judged from the bytes before the size is, so an oversized file of a refused type
  // gets the type message.
  std::string_view ext = d::extensionOf(http::detectContentType(data));
  if (ext.empty()) return std::unexpected(std::string(d::kTypeRefused));
  if (data.size() > d::kMaxUploadBytes) return std::unexpected(std::string(d::kTooLarge));

  // Exclusive creation: a name that exists already is drawn again.
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::string name;
  std::string full;
  int fd = -1;
  // The loop goes round again only for a name already taken. Success or any other error, such as a
  // missing folder, leaves it at once, since a new name would not help. After 10000 taken names fd
  // is still -1 and the last error is reported below.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    name = "upload-" + std::to_string(rng()) + "." + std::string(ext);
    full = filestore::joinPath(path, name);
    // O_EXCL makes the check for an existing file and its creation one step, so two uploads cannot
    // share a name. Mode 0600 limits the file to the process's own user, and O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(d::osError("open", full, errno));
  std::string_view rest = data;
  // write may take fewer bytes than offered, so the rest is offered again: of 10 bytes with 4
  // written, 6 remain. An interrupted call (EINTR) wrote nothing and is simply repeated.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close and unlink, either of which may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(full.c_str());
      return std::unexpected(d::osError("write", full, err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);

  // The row is written only after the content is complete, so a file id never points to a
  // half-written upload. The user's own file name is kept only in the row; on disk the file has
  // the generated name.
  auto id = file_cache_->SaveFileMetadata(user, path, name, static_cast<std::int64_t>(data.size()), ext, filename);
  if (!id) {
    // No row names the file, so nothing would ever find or remove it.
    ::unlink(full.c_str());
    return std::unexpected(id.error().message);
  }
  return *id;
}

std::expected<void, std::string> Files::deleteFile(std::string_view fileID) {
  // The row gives the file's location, so it has to be read before anything is removed.
  auto f = file_cache_->GetFileByID(fileID);
  if (!f) return std::unexpected(f.error().message);
  std::string full = filestore::joinPath(f->Path, f->Name);
  // A file that is already gone is removed as far as the row is concerned.
  if (::unlink(full.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(detail_files_app::osError("remove", full, errno));
  // Removed last: if this fails, the row still names the file and the deletion can be repeated,
  // the missing file then being tolerated.
  if (auto del = file_cache_->DeleteFileFromDatabase(fileID); !del) return std::unexpected(del.error().message);
  return {};
}

// --- Downloads ---------------------------------------------------------------------

std::expected<domain::File, AppError> Files::DownloadableFile(const http::Request& r, std::string_view file_id) {
  namespace d = detail_files_app;
  // Any lookup failure is answered as 404, a store error included.
  auto f = file_cache_->GetFileByID(file_id);
  if (!f) return std::unexpected(AppError{std::string(d::kFileNotFound), 404});
  const domain::SystemPermission* permission = d::folderPermission(f->Path);
  // A folder of no known kind is guarded by no permission, so it is not served.
  if (permission == nullptr) return std::unexpected(AppError{std::string(kPermissionDenied), 403});
  // The permission depends on the folder of the stored row, so this check can come only after the
  // lookup.
  if (auto ok = access_.SessionHasPermission(r, *permission); !ok) return std::unexpected(ok.error());
  return std::move(*f);
}

std::expected<PeerFile, AppError> Files::RequestPeerFile(std::string_view federation_id, std::string_view file_id) {
  namespace d = detail_files_app;
  if (auto token = federation_.GetAccessToken(); !token) {
    vdlog::plain::Println(token.error().message);
    return std::unexpected(d::badRequest());
  }
  auto servers = federation_.GetServers();
  if (!servers) return std::unexpected(AppError{"No server available", 404});

  // A relay holds its handler while peers answer: only so many run at once,
  // and one more is refused at once instead of waiting.
  auto slot = d::relays.take(peers_.maxPeerRelays());
  if (!slot) return std::unexpected(AppError{std::string(d::kTooManyRelays), 503});

  const httpclient::Limits limits = FederationPull::clientLimits(peers_.peerLimits());
  std::vector<httpclient::Request> requests;
  requests.reserve(servers->size());
  for (const auto& server : *servers) {
    httpclient::Request req;
    // The parts are joined with no separator added, so the stored server address has to end in a
    // slash. Both ids are encoded because they come from the caller and become path elements.
    req.url = server.ServerAddress + "api/federation/" + filestore::uriEncode(federation_id, false) + "/download/" +
              filestore::uriEncode(file_id, false);
    // Each peer gets the token from its own row, not this server's token.
    req.bearer_token = server.Token;
    req.limits = limits;
    requests.push_back(std::move(req));
  }
  // Every peer is asked at once; only the peer whose federation id the path
  // names holds the file, so the first that serves it answers and the others
  // are abandoned. Peers are numbered from 1 in the order of the listing.
  std::optional<httpclient::Response> served;
  // Returning true ends the exchange with this answer; false lets the remaining peers go on. A
  // peer that fails or answers otherwise is only logged, so one unreachable server does not spoil
  // the download.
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
      // The response is moved out because it belongs to the exchange, while header and body are
      // needed after sendAll has returned.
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
  // Reached when every peer failed or refused, whatever their reasons; those are found only in the
  // log.
  if (!served) return std::unexpected(AppError{"File not found on any server", 404});
  auto disposition = served->header("Content-Disposition");
  // A missing header and a name that is not plain both give an empty file name, so the user of
  // PeerFile must be ready for one. The name is worked out before the body is moved, as braces
  // evaluate from left to right.
  return PeerFile{d::peerFileName(disposition ? *disposition : std::string_view()), std::move(served->body)};
}

std::string Files::SpoolFolder() const { return settings_.FilesFolder(); }

std::uint64_t Files::SpoolDisk() const { return settings_.SpoolDisk(); }

std::expected<domain::File, AppError> Files::FederationFile(std::string_view authorization,
                                                            std::string_view federation_id, std::string_view file_id) {
  namespace d = detail_files_app;
  // The checks run from the header's form to the identity and then the token, and the file is
  // looked up only after all of them. An unauthorised caller therefore gets 401 whether or not the
  // file exists.
  if (authorization.empty()) return std::unexpected(AppError{"Unauthorized: Missing token", 401});
  constexpr std::string_view kBearer = "Bearer ";
  // Matched exactly, capital letter and single space included: "bearer x" is refused. A header
  // shorter than the seven characters is no problem, as substr stops at its end.
  if (authorization.substr(0, kBearer.size()) != kBearer)
    return std::unexpected(AppError{"Unauthorized: Invalid token format", 401});
  std::string_view token = authorization.substr(kBearer.size());
  auto own = federation_.GetAccessToken();
  if (!own) {
    vdlog::plain::Println(own.error().message);
    return std::unexpected(d::badRequest());
  }
  // The null test comes first so that a server without an identity refuses the call instead of
  // reading through an empty value. The id in the path must be this server's own; files of other
  // servers are not passed on from here.
  if (!*own || federation_id != (*own)->ID)
    return std::unexpected(AppError{"Unauthorized: Invalid federation ID", 401});
  if (!utils::SecretsEqual(token, (*own)->Token)) return std::unexpected(AppError{"Unauthorized: Invalid token", 401});
  auto f = file_cache_->GetFileByID(file_id);
  if (!f) return std::unexpected(AppError{std::string(d::kFileNotFound), 404});
  // No session or folder permission is consulted, unlike in DownloadableFile: the caller is a
  // server that presents this server's token.
  return std::move(*f);
}

}  // namespace vd::app
