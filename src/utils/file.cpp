#include "utils/file.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace vd::utils {

bool FileExists(const std::string& path) {
  // A path with a NUL byte cannot be asked about; that is not "missing".
  if (path.find('\0') != std::string::npos) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

}  // namespace vd::utils
