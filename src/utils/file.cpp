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

bool IsValidName(std::string_view name) {
  if (name.find("./") != std::string_view::npos) return false;
  // What is left of a dot element: "." or ".." alone or as the last element.
  std::string_view last = name.substr(name.rfind('/') + 1);
  return last != "." && last != "..";
}

}  // namespace vd::utils
