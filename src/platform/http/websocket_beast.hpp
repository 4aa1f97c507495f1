#pragma once

// Internal to platform/http: hands a server connection over to the websocket
// layer after a handler asked for an upgrade. Included by .cpp files only.

#include <memory>

#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include "platform/http/websocket.hpp"

namespace vd::http::detail_websocket {

void startWebSocket(boost::beast::tcp_stream stream, const Request& r, std::shared_ptr<PendingUpgrade> upgrade);
void startWebSocket(boost::beast::ssl_stream<boost::beast::tcp_stream> stream, const Request& r,
                    std::shared_ptr<PendingUpgrade> upgrade);

}  // namespace vd::http::detail_websocket
