#pragma once

// Reading config/services.json, the addresses of the outside services.

#include <filesystem>

#include "domain/services.hpp"

namespace vd::config {

// Reads <base>/config/services.json (an empty base means the working
// directory). A missing file gives empty settings silently; a file that
// cannot be read or does not decode gives empty settings and one diagnostic
// line. A trailing slash of an address is dropped. The file is never written.
domain::ServicesConfig LoadServices(const std::filesystem::path& base = {});

}  // namespace vd::config
