#pragma once

#include <string>

namespace vd::utils {

// False only when the path's status says it does not exist (ENOENT); any
// other outcome, a refused look-up included, counts as existing.
bool FileExists(const std::string& path);

}  // namespace vd::utils
