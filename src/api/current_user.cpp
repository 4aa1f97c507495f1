#include "api/current_user.hpp"

#include "api/reply.hpp"
#include "app/app.hpp"

namespace vd::api {

std::optional<domain::User> currentUser(app::App& a, http::ResponseWriter& w, const http::Request& r) {
  auto user = a.GetCurrentUser(r);
  if (!user) {
    writeError(w, user.error());
    return std::nullopt;
  }
  if (!*user) {
    writeError(w, kNotFound, 404);
    return std::nullopt;
  }
  return std::move(**user);
}

}  // namespace vd::api
