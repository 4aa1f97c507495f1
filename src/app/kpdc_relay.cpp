// The KPDC look-ups that the front end makes through this server, which
// holds the token: one request to the service per look-up, its body relayed.

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "app/app.hpp"

namespace vd::app {

httpclient::Limits App::KpdcRelayLimits() const {
  const std::optional<std::int64_t>& setting = Config()->ServerSettings.KpdcRelayTimeoutSeconds;
  const std::int64_t seconds =
      setting && *setting >= 1 ? std::min<std::int64_t>(*setting, 24 * 3600) : domain::kDefaultKpdcRelayTimeoutSeconds;
  httpclient::Limits limits;
  limits.total = std::chrono::seconds(seconds);
  limits.connect = std::chrono::seconds(std::min(seconds, domain::kKpdcRelayConnectSeconds));
  limits.max_body = ServiceAnswerLimit();
  return limits;
}

std::expected<std::string, AppError> App::RelayKpdcLookup(KpdcCall call, std::string_view value) {
  auto stored = Store.Administration->GetKpdcToken();
  if (!stored) return std::unexpected(Logged400("Error getting token: " + stored.error().message));
  const KpdcClient client(Services.KpdcSettings.BaseURL, KpdcRelayLimits());
  auto answer = client.send({.call = call, .segments = {std::string(value)}, .token = stored->Token});
  if (!answer) {
    // The client's error names the failed step: building, sending, waiting
    // or reading the body; it never holds the token.
    StdoutLine(answer.error().message);
    return std::unexpected(AppError{"Internal Server Error", 500});
  }
  return std::move(answer->body);
}

}  // namespace vd::app
