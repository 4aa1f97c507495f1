#pragma once

// The calls that carry every request to a peer server: the bearer token
// goes into "Authorization", and only status 200 counts as success. They keep
// no state and may be called from several threads at once.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/httpclient/client.hpp"

namespace vd::httpclient {

// GET `url` (used as given). Status 200: the whole body as received (also an
// empty one). Any other status: "HTTP get request failed with status code: N"
// and the body is dropped. A transport failure: the client's error.
std::expected<std::string, Error> DoGetRequest(std::string_view url, std::string_view token, const Limits& limits = {});

// POST `body` as "application/json"; as DoGetRequest otherwise, with the text
// "HTTP post request failed with status code: N".
std::expected<std::string, Error> DoPostRequest(std::string_view url, std::string_view token, std::string_view body,
                                                const Limits& limits = {});

// One GET of DoGetRequests: the address and the bearer token.
struct PeerGet {
  std::string url;
  std::string token;
};

// DoGetRequest for every `gets[i]` at once, all from the calling thread
// (Client::sendAll, no thread per request); each result goes to `receive`
// with its index as soon as it is complete, in the order they complete.
void DoGetRequests(std::span<const PeerGet> gets, const Limits& limits,
                   const std::function<void(std::size_t, std::expected<std::string, Error>&&)>& receive);

}  // namespace vd::httpclient
