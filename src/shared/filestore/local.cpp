/*
 * Keeps files in a folder on local disk, using POSIX calls for file contents and std::filesystem
 * for whole folders. Most methods turn an id into a path under directory_ with joinPath, open it
 * through openFile and report failures as text made of the operation, the path and the system's
 * message. CopyFileFromReader and ComposeFile build the new file under "tmp" first and then rename
 * it into place, so the final name does not show a half-written file. Descriptors are owned by Fd,
 * which closes them on every return path.
 */
#include "shared/filestore/local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/http/files.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "utils/file.hpp"
#include "utils/id.hpp"

namespace vd::filestore {

namespace detail_local {

// "open data/x: no such file or directory".
std::string osError(std::string_view op, std::string_view path, int err) {
  // strerror texts usually begin with a capital; the first letter is lowered (adding 32 turns 'N'
  // into 'n') because the text follows a colon.
  std::string m = std::strerror(err);
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = static_cast<char>(m[0] + 32);
  return std::string(op) + " " + std::string(path) + ": " + m;
}

std::string wrap(std::string_view message, const std::string& cause) { return std::string(message) + ": " + cause; }

// Sole owner of a file descriptor, with -1 meaning none. It can be moved but not copied, so a
// descriptor is not closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // The source is set to -1, or its destructor would close the descriptor that now belongs to the
  // new object.
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

Result<Fd> openFile(const std::string& path, int flags, mode_t mode) {
  // O_CLOEXEC keeps the descriptor from leaking into programs the process starts. The mode matters
  // only when O_CREAT makes a new file, and the umask is taken off it.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return Fd(fd);
}

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    // write may take only part of the data. What it took is cut from the front and the loop goes
    // on with the rest; an interruption by a signal (EINTR) is simply retried.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Holds the entire file in memory, so the cost grows with the file's size.
Result<std::string> readWhole(const std::string& path) {
  auto fd = openFile(path, O_RDONLY, 0);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  char buf[32768];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osError("read", path, errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Replaces an existing target in one step. It works only within one file system, which is why
// callers stage their files under directory_. The message names both paths, so osError, which
// takes one, does not fit.
Result<void> renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    std::string m = std::strerror(errno);
    if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = static_cast<char>(m[0] + 32);
    return std::unexpected("rename " + from + " " + to + ": " + m);
  }
  return {};
}

Result<void> makeDirs(const std::string& path, mode_t mode) {
  std::error_code ec;
  // A folder that exists already is no error. Missing parents are made too, but the mode is then
  // set on the last folder only.
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected("mkdir " + path + ": " + ec.message());
  ::chmod(path.c_str(), mode);
  return {};
}

Result<void> removeAll(const std::string& path) {
  std::error_code ec;
  // A path that does not exist counts as removed, without an error.
  std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected("unlinkat " + path + ": " + ec.message());
  return {};
}

// Owns its descriptor, so the file stays open as long as the reader lives. The path is kept only
// for error messages.
class FileReader final : public Reader {
 public:
  FileReader(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(osError("read", path_, errno));
      // At the end of the file read returns 0, which is also the end mark of the Reader interface.
      return static_cast<std::size_t>(n);
    }
  }

 private:
  Fd fd_;
  std::string path_;
};

}  // namespace detail_local

Result<void> LocalFileBackend::CreateFile(const std::string& id) {
  std::string path = joinPath(directory_, id);
  // O_TRUNC empties a file that already exists. The descriptor is not needed further and closes
  // when the method returns.
  auto fd = detail_local::openFile(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!fd) return std::unexpected(detail_local::wrap("failed to create file", fd.error()));
  return {};
}

Result<void> LocalFileBackend::CreateDirectory(const std::string& id) {
  auto made = detail_local::makeDirs(joinPath(directory_, id), 0700);
  if (!made) return std::unexpected(detail_local::wrap("failed to create directory", made.error()));
  return {};
}

bool LocalFileBackend::FileExists(const std::string& id) { return utils::FileExists(joinPath(directory_, id)); }

Result<std::int64_t> LocalFileBackend::FileSize(const std::string& id) {
  std::string path = joinPath(directory_, id);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(detail_local::osError("stat", path, errno));
  return static_cast<std::int64_t>(st.st_size);
}

Result<std::unique_ptr<Reader>> LocalFileBackend::ReadFile(const std::string& id) {
  std::string path = joinPath(directory_, id);
  auto fd = detail_local::openFile(path, O_RDONLY, 0);
  if (!fd) return std::unexpected(fd.error());
  // The descriptor moves into the reader, so the file is opened here and a missing one is reported
  // now, not at the first read.
  return std::unique_ptr<Reader>(std::make_unique<detail_local::FileReader>(std::move(*fd), path));
}

// The size argument is ignored; the reader is drained to its end and held in memory.
Result<void> LocalFileBackend::WriteFile(const std::string& id, Reader& fr, std::int64_t) {
  std::string path = joinPath(directory_, id);
  // This empties the file before fr is read, so fr must not be a reader over the same file: it
  // would find nothing.
  auto fd = detail_local::openFile(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!fd) return std::unexpected(detail_local::wrap("failed to create file", fd.error()));
  auto bytes = readAll(fr);
  if (!bytes) return std::unexpected(detail_local::wrap("failed to read bytes from file", bytes.error()));
  // The content is written with mode 0644 as a whole, replacing the file.
  auto out = detail_local::openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!out) return std::unexpected(detail_local::wrap("failed to write bytes to file", out.error()));
  if (auto w = detail_local::writeAll(out->get(), *bytes, path); !w)
    return std::unexpected(detail_local::wrap("failed to write bytes to file", w.error()));
  return {};
}

Result<void> LocalFileBackend::AppendFile(Reader& fr, const std::string& path) {
  // Here path is used as given and is not joined to directory_, unlike the ids of the other
  // methods. O_APPEND puts each write at the current end of the file.
  auto fd = detail_local::openFile(path, O_WRONLY | O_CREAT | O_APPEND, 0700);
  if (!fd) return std::unexpected(fd.error());
  // The reader is drained before the first write, so if it fails, nothing has been appended.
  auto bytes = readAll(fr);
  if (!bytes) return std::unexpected(bytes.error());
  return detail_local::writeAll(fd->get(), *bytes, path);
}

Result<void> LocalFileBackend::RemoveFile(const std::string& id) {
  std::string path = joinPath(directory_, id);
  // A missing file is an error here, unlike in removeAll.
  if (::unlink(path.c_str()) != 0)
    return std::unexpected(detail_local::wrap("failed to remove file", detail_local::osError("remove", path, errno)));
  return {};
}

Result<void> LocalFileBackend::ServeFile(const std::string& id, const std::string&, http::ResponseWriter& w,
                                         const http::Request& r) {
  // serveFile writes the response itself, so this method has no failure of its own to report. The
  // URL parameters are not used.
  http::serveFile(w, r, joinPath(directory_, id));
  return {};
}

Result<void> LocalFileBackend::CopyFileFromReader(const std::string& id, Reader& reader, std::int64_t) {
  // A fresh id for each copy gives it a folder of its own, so parallel copies of the same id do
  // not write into one staged file.
  std::string tmp = joinPath(directory_, "tmp", utils::NewID());
  (void)detail_local::makeDirs(tmp, 0700);
  std::string staged = joinPath(tmp, id);
  {
    auto fd = detail_local::openFile(staged, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (!fd) return std::unexpected(fd.error());
    // Copied in pieces of at most 1024 bytes, so a large upload does not have to fit in memory.
    char buf[1024];
    for (;;) {
      auto n = reader.read(buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      if (auto w = detail_local::writeAll(fd->get(), std::string_view(buf, *n), staged); !w) return w;
    }
  }
  // The descriptor was closed at the end of the block above. Only now does the file appear under
  // its final name, replacing an older one.
  if (auto mv = detail_local::renameFile(staged, joinPath(directory_, id)); !mv) return mv;
  // The file is already in place, so a failed cleanup is logged and the copy still counts as a
  // success.
  if (auto rm = detail_local::removeAll(tmp); !rm)
    vdlog::Error("failed to remove temprary directory %s: %s", tmp, rm.error());
  return {};
}

// Joins the parts found in "tmp/<id>" into one file. A missing folder is an error, while an empty
// one gives an empty file.
Result<void> LocalFileBackend::ComposeFile(const std::string& id) {
  std::string folder = joinPath(directory_, "tmp", id);
  std::vector<std::string> parts;
  {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::unexpected(detail_local::osError("open", folder, errno));
    // The names are collected before the composed file is created in the same folder; listing
    // afterwards would pick it up as a part. readdir promises no order, hence the sort that
    // follows.
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      parts.push_back(joinPath(folder, name));
    }
    ::closedir(dir);
  }
  // Byte order of the full paths: "-part-10" sorts before "-part-2".
  std::sort(parts.begin(), parts.end());
  std::string composed = joinPath(folder, id);
  {
    auto fd = detail_local::openFile(composed, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (!fd) return std::unexpected(fd.error());
    for (const auto& part : parts) {
      // One part at a time is held in memory, so the largest part sets the need, not the whole
      // file.
      auto bytes = detail_local::readWhole(part);
      if (!bytes) return std::unexpected(bytes.error());
      if (auto w = detail_local::writeAll(fd->get(), *bytes, composed); !w) return w;
    }
  }
  // The rename must come before removeAll, since the composed file still lies in the folder that
  // is about to be deleted.
  if (auto mv = detail_local::renameFile(composed, joinPath(directory_, id)); !mv) return mv;
  if (auto rm = detail_local::removeAll(folder); !rm) vdlog::Error("%s", rm.error());
  return {};
}

}  // namespace vd::filestore
