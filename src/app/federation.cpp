// This server's place in the federation.

#include "app/app.hpp"

namespace vd::app {

std::expected<domain::Federation, AppError> App::HomeFederation(const domain::Company& company) {
  auto token = Store.Federation->GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(Logged400("this server has no federation access token"));
  return domain::Federation{(*token)->ID, company.Name};
}

}  // namespace vd::app
