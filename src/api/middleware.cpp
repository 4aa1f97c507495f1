/*
 * Wraps route handlers so that a request reaches them only after a check: one wrapper asks the
 * application to admit it, the other compares its bearer token with the stored federation tokens.
 * Both return a closure that owns the next handler but holds the API object by pointer, so that
 * object must outlive the routes. A refused request is answered here, and the next handler does
 * not run.
 */
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "app/app.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "utils/token.hpp"

namespace vd::api {

http::Handler API::RequireSession(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (auto admitted = app.AdmitRequest(w, r); !admitted) return writeError(w, admitted.error());
    next(w, r);
  };
}

http::Handler API::RequireFederationToken(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    std::string_view header = r.header("Authorization");
    if (header.empty()) {
      vdlog::Error("no authorization header is set");
      return writeError(w, kNotAuthorized, 401);
    }
    // The token is the text after the first "Bearer ", up to the next one.
    constexpr std::string_view kBearer = "Bearer ";
    auto first = header.find(kBearer);
    if (first == std::string_view::npos) {
      vdlog::Error("authorization token is not present");
      return writeError(w, kNotAuthorized, 401);
    }
    std::string_view presented = header.substr(first + kBearer.size());
    if (auto second = presented.find(kBearer); second != std::string_view::npos) presented = presented.substr(0, second);

    auto tokens = app.Store.Federation->GetAccessTokens();
    if (!tokens) {
      vdlog::Error("failed to load federation access token: %s", tokens.error().message);
      return writeError(w, kNotAuthorized, 401);
    }
    bool match = false;
    // The comparison stands left of `||`, so it runs for each stored token even after a match. An
    // empty token list leaves `match` false and ends in 401.
    for (const auto& t : *tokens) match = utils::SecretsEqual(t.Token, presented) || match;
    if (!match) {
      vdlog::Error("authorization token does not match known federation access token");
      return writeError(w, kNotAuthorized, 401);
    }
    next(w, r);
  };
}

}  // namespace vd::api
