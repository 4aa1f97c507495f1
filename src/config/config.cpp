/*
 * Keeps the server configuration as an in-memory snapshot backed by a JSON file. LoadConfig makes
 * sure the file exists, decodes it and sends the result through UpdateConfig, so loading and later
 * changes share one path: fill defaults, publish, encode, replace the file. Writers hold write_mu_
 * for that whole path and take read_mu_ inside it just to copy or swap the pointer, so readers
 * don't wait for the disk. The file helpers hand system errors back as text for their callers to
 * log or pass on.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::config {

namespace detail_config_store {

namespace fs = std::filesystem;

std::string errnoText(int err) { return std::system_category().message(err); }

// write may accept only part of the data, so the accepted prefix is dropped and the rest retried:
// if 4096 of 10000 bytes go out, 5904 remain. On false, errno holds the cause and must be read
// before another call changes it.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes over the file in place (truncating it); used when the folder does
// not let a replacement file be made beside it.
std::expected<void, std::string> writeInPlace(const fs::path& file, std::string_view data) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("open " + file.string() + ": " + errnoText(errno));
  const bool ok = writeAll(fd, data);
  // Saved before close, which can overwrite errno. A close error is reported only when the write
  // itself succeeded.
  const int err = errno;
  if (::close(fd) != 0 && ok) return std::unexpected("write " + file.string() + ": " + errnoText(errno));
  if (!ok) return std::unexpected("write " + file.string() + ": " + errnoText(err));
  return {};
}

// Replaces the file's content through a temporary file and a rename, so a
// crash leaves either the old or the new content. The file keeps its
// permission bits (600 for a new one); a symbolic link is followed.
std::expected<void, std::string> replaceFile(const fs::path& file, std::string_view data) {
  std::error_code ec;
  fs::path target = file;
  // Renaming onto a link would replace the link and leave the file behind it unchanged, so the
  // real path is used. If it cannot be resolved, the given path stays.
  if (fs::is_symlink(file, ec)) {
    const fs::path resolved = fs::canonical(file, ec);
    if (!ec) target = resolved;
  }
  mode_t mode = 0600;
  struct stat st {};
  // The mask drops the file type: 0100640 becomes 0640.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // The process id and counter keep names apart between processes and threads, and O_EXCL refuses
  // a leftover file of the same name. Staying in the target's folder keeps the rename within one
  // file system.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // These codes mean that no new file may be made here. Others, such as a full disk, are
    // returned before the old content is touched.
    if (errno == EACCES || errno == EROFS || errno == EPERM) return writeInPlace(target, data);
    return std::unexpected("open " + target.string() + ": " + errnoText(errno));
  }
  std::string failure;
  // open limits the mode to 0600, so the wanted bits are set explicitly. From here each step runs
  // only if the earlier ones succeeded, and failure keeps the first error.
  if (::fchmod(fd, mode) != 0) failure = "chmod " + tmp.string() + ": " + errnoText(errno);
  if (failure.empty() && !writeAll(fd, data)) failure = "write " + tmp.string() + ": " + errnoText(errno);
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (failure.empty() && ::fsync(fd) != 0) failure = "sync " + tmp.string() + ": " + errnoText(errno);
  if (::close(fd) != 0 && failure.empty()) failure = "close " + tmp.string() + ": " + errnoText(errno);
  if (failure.empty() && ::rename(tmp.c_str(), target.c_str()) != 0) {
    failure = "rename " + tmp.string() + " " + target.string() + ": " + errnoText(errno);
  }
  if (!failure.empty()) {
    ::unlink(tmp.c_str());
    return std::unexpected(failure);
  }
  // Syncing the folder makes the rename itself durable. Errors are ignored, since the new content
  // is already in place.
  const int dir =
      ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Creates the file empty with mode 600 (and its folder, 700) unless it exists.
std::expected<void, std::string> createIfMissing(const fs::path& file) {
  std::error_code ec;
  const fs::path dir = file.parent_path();
  if (!dir.empty() && !fs::exists(dir, ec)) {
    // Makes a single level, so the folder above must exist. EEXIST covers another process creating
    // it after the check.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected("mkdir " + dir.string() + ": " + errnoText(errno));
    }
  }
  // O_EXCL checks and creates in one step, so an existing file is never truncated and counts as
  // success.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return std::unexpected("open " + file.string() + ": " + errnoText(errno));
  }
  ::close(fd);
  return {};
}

// The whole file; ENOENT is reported through `missing`.
std::expected<std::string, std::string> readFile(const fs::path& file, bool& missing) {
  missing = false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return std::unexpected("open " + file.string() + ": " + errnoText(errno));
  }
  std::string data;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected("read " + file.string() + ": " + errnoText(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// Also true for empty text, so a file just made by createIfMissing counts as holding no settings.
bool onlySpace(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace detail_config_store

ConfigStore::ConfigStore(std::filesystem::path file, domain::ServerConfig initial) : file_(std::move(file)) {
  initial.SetDefaults();
  current_ = std::make_shared<const domain::ServerConfig>(std::move(initial));
}

std::shared_ptr<const domain::ServerConfig> ConfigStore::Get() const {
  std::lock_guard lock(read_mu_);
  return current_;
}

std::expected<void, std::string> ConfigStore::UpdateConfig(domain::ServerConfig next) {
  std::lock_guard lock(write_mu_);
  return publishAndWrite(std::move(next));
}

// change runs with write_mu_ held and must not call UpdateConfig on the same store, which would
// deadlock. Calling Get() is fine, as it takes the other mutex.
std::expected<void, std::string> ConfigStore::UpdateConfig(const std::function<void(domain::ServerConfig&)>& change) {
  std::lock_guard lock(write_mu_);
  domain::ServerConfig next = *Get();
  change(next);
  return publishAndWrite(std::move(next));
}

// The caller must hold write_mu_; otherwise two writers could publish in one order and write the
// file in the other.
std::expected<void, std::string> ConfigStore::publishAndWrite(domain::ServerConfig next) {
  next.SetDefaults();
  auto snapshot = std::make_shared<const domain::ServerConfig>(std::move(next));
  {
    std::lock_guard lock(read_mu_);
    current_ = snapshot;
  }
  const auto text = EncodeConfig(*snapshot);
  if (!text) {
    const std::string err = "json: unsupported value in configuration";
    vdlog::Error("%s", err);
    return std::unexpected(err);
  }
  auto written = detail_config_store::replaceFile(file_, *text);
  if (!written) vdlog::Error("%s", written.error());
  return written;
}

std::optional<std::string> EncodeConfig(const domain::ServerConfig& cfg) {
  return json::encode(cfg, json::WriteOptions{.indent = 4, .escapeHtml = true});
}

std::expected<std::unique_ptr<ConfigStore>, std::string> LoadConfig(const std::filesystem::path& base) {
  namespace impl = detail_config_store;
  const std::filesystem::path file = base / "config" / "config.json";
  if (auto created = impl::createIfMissing(file); !created) {
    return std::unexpected("could not create config file: " + created.error());
  }
  bool missing = false;
  auto data = impl::readFile(file, missing);
  if (!data && missing) {
    // Removed between the two steps: make it again and go on with nothing.
    if (!impl::createIfMissing(file)) vdlog::Error("could not create config file");
    data = std::string();
  }
  if (!data) return std::unexpected("could not read config file: " + data.error());

  domain::ServerConfig cfg;
  // Blank text skips the decoder, and cfg goes on as constructed for UpdateConfig to complete.
  if (!impl::onlySpace(*data)) {
    if (auto decoded = json::decode(*data, cfg); !decoded) {
      return std::unexpected("could not decode config file " + file.string() + ": " + decoded.error());
    }
  }
  auto store = std::make_unique<ConfigStore>(file, domain::ServerConfig{});
  (void)store->UpdateConfig(std::move(cfg));  // a failed write-back is logged and loading goes on
  return store;
}

std::unique_ptr<ConfigStore> NewConfig() {
  auto store = LoadConfig({});  // paths relative to the working directory
  // The dereference below relies on Fatalf not returning.
  if (!store) vdlog::plain::Fatalf("%s", store.error());
  return std::move(*store);
}

std::vector<domain::StorageNode> LoadStorageNodes(const std::filesystem::path& base) {
  bool missing = false;
  const auto data = detail_config_store::readFile(base / "config" / "storage.json", missing);
  if (!data) return {};
  std::vector<domain::StorageNode> nodes;
  // Returns a new list, so anything decoded before the error is dropped.
  if (!json::decode(*data, nodes)) return {};
  return nodes;
}

}  // namespace vd::config
