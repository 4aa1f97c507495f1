// User pictures: the generated initials picture and uploaded photos.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/accounts.hpp"
#include "config/config.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "utils/id.hpp"
#include "utils/picture.hpp"

namespace vd::app {

namespace detail_pictures {

// Takes the error number as an argument because cleanup calls such as close and unlink can
// overwrite errno before the message is built.
std::string errnoText(const char* step, const std::string& path, int err) {
  return std::string(step) + " " + path + ": " + std::strerror(err);
}

// Writes `data` as `dir`/`name`: into a temporary file of the same folder
// first, renamed over the final name only once everything is written, so the
// name never shows a partial file. The folder is made when missing.
std::expected<void, std::string> writeFileWhole(const std::string& dir, const std::string& name, std::string_view data,
                                                mode_t mode) {
  std::error_code ec;
  // The return value is false when the folder already exists, so only the error code tells a
  // failure.
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("mkdir " + dir + ": " + ec.message());

  const std::string final_path = (std::filesystem::path(dir) / name).string();
  const std::string tmp_path = (std::filesystem::path(dir) / ("." + name + ".tmp")).string();
  // O_EXCL makes the open fail if the temporary name is already there, so two writers never share
  // one file. The process umask still narrows `mode`: 0666 under a umask of 022 gives 0644.
  int fd = ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errnoText("open", tmp_path, errno));

  std::size_t done = 0;
  // One write may take fewer bytes than asked. Of 10000 bytes, if the first call takes 4096, the
  // next starts at offset 4096 and asks for 5904. Empty data skips the loop and leaves an empty
  // file.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp_path.c_str());
      return std::unexpected(errnoText("write", tmp_path, err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp_path.c_str());
    return std::unexpected(errnoText("close", tmp_path, err));
  }
  // Both names lie in one folder, so the rename stays within a file system and replaces an
  // existing file of that name in one step.
  if (::rename(tmp_path.c_str(), final_path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp_path.c_str());
    return std::unexpected(errnoText("rename", final_path, err));
  }
  return {};
}

}  // namespace detail_pictures

std::string Accounts::PhotosDir() const {
  // An unset directory gives "data/photos". The setting is read anew on each call.
  return (std::filesystem::path(config_.Get()->FileSettings.Directory.value_or("data/")) / "photos").string();
}

// Returns nothing to the caller: each failure is logged and ends the work. The file is written
// before the user's row is updated, so the row isn't pointed at a picture that could not be
// written.
void StoreInitialsPicture(store::UserStore& users, const std::string& photos_dir, std::string_view id,
                          std::string_view name) {
  auto png = utils::CreatePhoto(id, name);
  if (!png) {
    vdlog::Error("%s", png.error().message);
    return;
  }
  const std::string file_name = NewPhotoName();
  // Only a view into the buffer of `png`, which must outlive the write.
  std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  if (auto written = detail_pictures::writeFileWhole(photos_dir, file_name, bytes, 0666); !written) {
    vdlog::Error("%s", written.error());
    return;
  }
  if (auto r = users.UpdatePhoto(id, file_name); !r) vdlog::Error("%v", r.error());
}

void Accounts::CreatePhoto(std::string_view id, std::string_view name) {
  StoreInitialsPicture(users_, PhotosDir(), id, name);
}

// `user` must be the record as it stood before the upload, since its Photo names the old file to
// remove. Returns the new file's name.
std::expected<std::string, AppError> Accounts::UploadPhoto(std::optional<std::string_view> upload,
                                                           const domain::User& user) {
  const AppError failed{"Error while uploading", 500};
  const std::string file_name = NewPhotoName();
  if (!upload) {
    vdlog::Error("http: no such file");
    return std::unexpected(failed);
  }
  const std::string dir = PhotosDir();
  if (auto written = detail_pictures::writeFileWhole(dir, file_name, *upload, 0700); !written) {
    vdlog::Error("%s", written.error());
    return std::unexpected(failed);
  }
  // Without a row naming it the new file would be an orphan, so it is removed again. Any store
  // error is answered with 404.
  if (auto r = users_.UpdatePhoto(user.ID, file_name); !r) {
    vdlog::Error("%v", r.error());
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(dir) / file_name, ec);
    return std::unexpected(AppError{"Not found", 404});
  }
  // The new picture is in place; only now does the old file go.
  if (!user.Photo.empty() && user.Photo != file_name && IsValidPhotoName(user.Photo)) {
    std::error_code ec;
    // A file already gone sets no error code. Other failures are only logged, because the upload
    // itself has succeeded.
    std::filesystem::remove(std::filesystem::path(dir) / user.Photo, ec);
    if (ec) vdlog::Error("Error while deleting file %s: %s", user.Photo, ec.message());
  }
  return file_name;
}

std::expected<std::string, AppError> Accounts::UploadUsersPhoto(std::string_view id,
                                                                std::optional<std::string_view> upload) {
  // A failed lookup is logged while an empty result is not, yet both answer 404.
  auto user = users_.FindUserByID(id);
  if (!user) {
    vdlog::Error("%v", user.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  if (!*user) return std::unexpected(AppError{"Not found", 404});
  return UploadPhoto(upload, **user);
}

}  // namespace vd::app
