// The kernel's own tcp_info, which has the acknowledged bytes that the C
// library's copy lacks: this source is built on its own (no unity batch), as
// the kernel's header and the C library's <netinet/tcp.h> (which Asio reads)
// cannot meet in one unit.
#include "platform/http/tcp_progress.hpp"

#include <cstddef>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vd::http::detail_server {

std::optional<std::uint64_t> bytesAcked(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // A kernel older than the field fills less of the structure.
  if (size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return std::nullopt;
  return info.tcpi_bytes_acked;
}

}  // namespace vd::http::detail_server
