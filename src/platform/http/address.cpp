#include "platform/http/address.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace vd::http {

std::string hostOf(std::string_view remote) {
  if (remote.starts_with('[')) {
    auto close = remote.find(']');
    return std::string(remote.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // One colon: "host:port"; more: a bare IPv6 address.
  if (auto colon = remote.rfind(':'); colon != std::string_view::npos && remote.find(':') == colon)
    return std::string(remote.substr(0, colon));
  return std::string(remote);
}

std::string addressShare(std::string_view remote) {
  std::string host = hostOf(remote);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    std::memset(v6.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN] = {0};
    if (inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr) return text;
  }
  return host;
}

}  // namespace vd::http
