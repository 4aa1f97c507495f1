#pragma once

// Internal to platform/http: what a connection's peer has taken of what was
// sent to it. Included by .cpp files only.

#include <cstdint>
#include <optional>

namespace vd::http::detail_server {

// The bytes of the TCP connection `fd` that its peer acknowledged since the
// connection began, where the system tells.
std::optional<std::uint64_t> bytesAcked(int fd);

}  // namespace vd::http::detail_server
