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

// An administrator's short name as stored: white space trimmed at both ends,
// then the first 16 code points; empty clears the stored one.
std::string StoredFederationShortName(std::string_view text);

}  // namespace vd::app
