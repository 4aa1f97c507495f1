/*
 * Builds bearer-token requests for the shared `Client` and reduces each `Response` to its body or
 * an error. Single calls and batches take the same path: `request` fills a `Request`, the client
 * runs it, and `result` applies the status rule.
 */
#include "platform/httpclient/peer.hpp"

#include <utility>
#include <vector>

namespace vd::httpclient {

namespace detail_peer {

// Copies the views, so they need to live only for this call. The token is set even when empty.
Request request(std::string method, std::string_view url, std::string_view token, const Limits& limits) {
  Request r;
  r.method = std::move(method);
  r.url = std::string(url);
  r.bearer_token = std::string(token);
  r.limits = limits;
  return r;
}

// Only status 200 is success.
std::expected<std::string, Error> result(std::expected<Response, Error>&& response, const char* verb) {
  auto statusError = [verb](long status) {
    return Error{Error::Kind::Transport,
                 std::string("HTTP ") + verb + " request failed with status code: " + std::to_string(status), status};
  };
  if (!response) {
    // An answer other than 200 whose body broke off still reports its status,
    // since that body would not have been read anyway.
    if (response.error().status != 0 && response.error().status != 200)
      return std::unexpected(statusError(response.error().status));
    // Left here are status 0 (no answer) and a 200 whose body broke off: a partial body is not a
    // success.
    return std::unexpected(std::move(response.error()));
  }
  if (response->status != 200) return std::unexpected(statusError(response->status));
  return std::move(response->body);
}

}  // namespace detail_peer

std::expected<std::string, Error> DoGetRequest(std::string_view url, std::string_view token, const Limits& limits) {
  return detail_peer::result(Send(detail_peer::request("GET", url, token, limits)), "get");
}

std::expected<std::string, Error> DoPostRequest(std::string_view url, std::string_view token, std::string_view body,
                                                const Limits& limits) {
  Request request = detail_peer::request("POST", url, token, limits);
  // Without this entry `prepare` would suppress the content type altogether.
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::string(body);
  return detail_peer::result(Send(request), "post");
}

void DoGetRequests(std::span<const PeerGet> gets, const Limits& limits,
                   const std::function<void(std::size_t, std::expected<std::string, Error>&&)>& receive) {
  // Must outlive the batch, which it does because `sendAll` returns only when it is done.
  std::vector<Request> requests;
  requests.reserve(gets.size());
  for (const PeerGet& get : gets) requests.push_back(detail_peer::request("GET", get.url, get.token, limits));
  Client::shared().sendAll(requests, [&](std::size_t i, std::expected<Response, Error>&& response) {
    receive(i, detail_peer::result(std::move(response), "get"));
    // Never asks to stop, so one failed peer does not end the others.
    return false;
  });
}

}  // namespace vd::httpclient
