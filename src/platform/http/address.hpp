#pragma once

// Client addresses as the server's shares count them, and the proxies whose
// word on a request's client address is taken.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/headers.hpp"

namespace vd::http {

// The host of a peer address text ("host:port" or "[v6]:port"), without the
// port and the brackets; the text itself when it has neither.
std::string hostOf(std::string_view remote);

// The key a client address's share counts under: the IPv4 address, or the
// IPv6 /64 network ("2001:db8:1:2::"), which one client commonly holds whole;
// the host text itself when it is neither.
std::string addressShare(std::string_view remote);

// The reverse proxies in front of the server: addresses and CIDR blocks, IPv4
// and IPv6 ("192.0.2.10", "10.0.0.0/8", "2001:db8::/32"). An IPv4 address
// mapped into IPv6 ("::ffff:10.1.2.3") is the IPv4 address.
class TrustedProxies {
 public:
  TrustedProxies() = default;
  // The entries that read as an address or a block; the others are put in
  // `unread` (when given) and left out.
  static TrustedProxies parse(const std::vector<std::string>& entries, std::vector<std::string>* unread = nullptr);

  bool empty() const { return blocks_.empty(); }
  // Whether `host` (an address without a port, as hostOf gives it) is one of them.
  bool trusts(std::string_view host) const;

  // The client address of a request whose connection came from the proxy
  // `remote` ("ip:port"): the rightmost address of its X-Forwarded-For headers
  // (all of them, in order, as one list) that is not a trusted proxy, without
  // its port and brackets. Empty list elements are skipped. Where the header
  // is missing, or an element met before that address is not an address
  // ("unknown", garbage), it is `remote` itself. Where every address listed
  // is trusted, it is the leftmost: the request began at a trusted machine.
  std::string clientOf(std::string_view remote, const Headers& headers) const;

 private:
  // An address as 16 bytes, IPv4 mapped into IPv6.
  using Bytes = std::array<std::uint8_t, 16>;
  struct Block {
    Bytes bytes{};
    int bits = 128;
  };
  bool trusts(const Bytes& a) const;

  std::vector<Block> blocks_;
};

}  // namespace vd::http
