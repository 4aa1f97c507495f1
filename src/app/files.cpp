#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "app/app.hpp"
#include "app/hub.hpp"
#include "config/config.hpp"
#include "platform/http/response.hpp"
#include "shared/filestore/filestore.hpp"
#include "store/sqlstore/files.hpp"

namespace vd::app {

namespace detail_files_app {

constexpr std::size_t kMaxUploadBytes = 10 * 1024 * 1024;
constexpr std::string_view kTypeRefused = "file type does not match the specified types (PDF, PNG, JPG, DOC, DOCX, EDOC)";
constexpr std::string_view kTooLarge = "file size exceeds the maximum allowed size";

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

}  // namespace detail_files_app

std::expected<void, std::string> App::LoadFileStorageObjects(const std::filesystem::path& base) {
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

void App::InitFiles() {
  NotificationHub = newHub();
  if (auto nodes = LoadFileStorageObjects(); !nodes) {
    Logger.Error("%s", nodes.error());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  Projects = projects::NewProjects(&Store);
  FileCache = sqlstore::NewFileCacheRepository(Store.db);
}

std::expected<void, std::string> App::RefreshSharedFederationName() {
  auto company = settings.GetCompanyDetails();
  if (!company) return std::unexpected(company.error().message);
  auto token = Store.Federation->GetAccessToken();
  if (!token) return std::unexpected(token.error().message);
  if (!*token) return std::unexpected("no federation identity");
  if (auto touched = Store.Destinations->TouchFederationDestinationsName((*token)->ID, company->Name); !touched)
    return std::unexpected(touched.error().message);
  if (auto touched = Store.Sources->TouchFederationLogyardsName((*token)->ID, company->Name); !touched)
    return std::unexpected(touched.error().message);
  return {};
}

std::expected<std::string, std::string> App::uploadFile(std::string_view data, std::string_view filename,
                                                        std::string_view user, std::string_view path) {
  namespace d = detail_files_app;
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

  auto id = FileCache->SaveFileMetadata(user, path, name, static_cast<std::int64_t>(data.size()), ext, filename);
  if (!id) {
    // No row names the file, so nothing would ever find or remove it.
    ::unlink(full.c_str());
    return std::unexpected(id.error().message);
  }
  return *id;
}

std::expected<void, std::string> App::deleteFile(std::string_view fileID) {
  auto f = FileCache->GetFileByID(fileID);
  if (!f) return std::unexpected(f.error().message);
  std::string full = filestore::joinPath(f->Path, f->Name);
  // A file that is already gone is removed as far as the row is concerned.
  if (::unlink(full.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(detail_files_app::osError("remove", full, errno));
  if (auto del = FileCache->DeleteFileFromDatabase(fileID); !del) return std::unexpected(del.error().message);
  return {};
}

}  // namespace vd::app
