#pragma once

// The two calls that carry every request to a peer server: the bearer token
// goes into "Authorization", and only status 200 counts as success. They keep
// no state and may be called from several threads at once.

#include <expected>
#include <string>
#include <string_view>

#include "platform/httpclient/client.hpp"

namespace vd::httpclient {

// GET `url` (used as given). Status 200: the whole body as received (also an
// empty one). Any other status: "HTTP get request failed with status code: N"
// and the body is dropped. A transport failure: the client's error.
std::expected<std::string, Error> DoGetRequest(std::string_view url, std::string_view token,
                                               const Limits& limits = {});

// POST `body` as "application/json"; as DoGetRequest otherwise, with the text
// "HTTP post request failed with status code: N".
std::expected<std::string, Error> DoPostRequest(std::string_view url, std::string_view token,
                                                std::string_view body, const Limits& limits = {});

}  // namespace vd::httpclient
