#pragma once

// Short names of federation servers, shown beside their shared places.

#include <string>
#include <string_view>

namespace vd::app {

// The initials of the significant words of a company name (company forms and
// linking words skipped), at most five collected; with fewer than two, the
// first three characters of the first significant word, else of the whole
// trimmed name; all upper case.
std::string GenerateFederationShortName(std::string_view name);

}  // namespace vd::app
