#pragma once

// Certificates of the company and of its clients.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vd::domain {

// The label of a certificate in client lists: "<type name> (DD.MM.YYYY)",
// the date of `valid_to` as a calendar date in Europe/Riga. Fails only when
// the zone's data cannot be read.
std::expected<std::string, std::string> CertificateLabel(std::string_view type_name, std::int64_t valid_to);

}  // namespace vd::domain
