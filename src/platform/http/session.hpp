#pragma once

// Internal to platform/http: one connection of the server, from its first
// request to its close (or its handing over to the websocket layer).
// Included by .cpp files only.

// Boost 1.74 Asio needs <utility> first under GCC 12 in C++23 mode.
#include <utility>

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "platform/http/connection_table.hpp"
#include "platform/http/server_impl.hpp"

namespace vd::http::detail_server {

// A connection of `srv` on `sock` (over TLS when the server speaks it), not
// started yet; `remote` is its peer's address and port, `address` its
// address as the shares count it.
std::shared_ptr<SessionBase> makeSession(Server::Impl& srv, boost::asio::ip::tcp::socket sock, std::string remote,
                                         std::string address);

}  // namespace vd::http::detail_server
