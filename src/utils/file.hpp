#pragma once

#include <string>
#include <string_view>

namespace vd::utils {

// False only when the path's status says it does not exist (ENOENT); any
// other outcome, a refused look-up included, counts as existing.
bool FileExists(const std::string& path);

// Whether a stored file name may be joined to its folder: false when it holds
// "./" anywhere (so "../", "/../" and "a./b" too), and, beyond that, when any
// of its elements is "." or "..", so that no name reaches the folder itself or
// its parent.
bool IsValidName(std::string_view name);

}  // namespace vd::utils
