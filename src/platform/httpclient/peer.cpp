#include "platform/httpclient/peer.hpp"

#include <utility>

namespace vd::httpclient {

namespace detail_peer {

std::expected<std::string, Error> call(Request request, const char* verb) {
  auto statusError = [verb](long status) {
    return Error{Error::Kind::Transport,
                 std::string("HTTP ") + verb + " request failed with status code: " + std::to_string(status),
                 status};
  };
  auto response = Send(request);
  if (!response) {
    // An answer other than 200 whose body broke off still reports its status,
    // since that body would not have been read anyway.
    if (response.error().status != 0 && response.error().status != 200)
      return std::unexpected(statusError(response.error().status));
    return std::unexpected(std::move(response.error()));
  }
  if (response->status != 200) return std::unexpected(statusError(response->status));
  return std::move(response->body);
}

}  // namespace detail_peer

std::expected<std::string, Error> DoGetRequest(std::string_view url, std::string_view token, const Limits& limits) {
  Request request;
  request.method = "GET";
  request.url = std::string(url);
  request.bearer_token = std::string(token);
  request.limits = limits;
  return detail_peer::call(std::move(request), "get");
}

std::expected<std::string, Error> DoPostRequest(std::string_view url, std::string_view token, std::string_view body,
                                                const Limits& limits) {
  Request request;
  request.method = "POST";
  request.url = std::string(url);
  request.bearer_token = std::string(token);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::string(body);
  request.limits = limits;
  return detail_peer::call(std::move(request), "post");
}

}  // namespace vd::httpclient
