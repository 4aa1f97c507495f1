#pragma once

// Client addresses as the server's shares count them.

#include <string>
#include <string_view>

namespace vd::http {

// The host of a peer address text ("host:port" or "[v6]:port"), without the
// port and the brackets; the text itself when it has neither.
std::string hostOf(std::string_view remote);

// The key a client address's share counts under: the IPv4 address, or the
// IPv6 /64 network ("2001:db8:1:2::"), which one client commonly holds whole;
// the host text itself when it is neither.
std::string addressShare(std::string_view remote);

}  // namespace vd::http
