// The KPDC look-ups that the front end makes through this server, which
// holds the token: one request to the service per look-up, its body relayed.

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "app/kpdc.hpp"
#include "app/maps.hpp"
#include "config/config.hpp"
#include "domain/services.hpp"
#include "store/administration_store.hpp"

namespace vd::app {

httpclient::Limits Kpdc::KpdcRelayLimits() const {
  const std::optional<std::int64_t> setting = config_.Get()->ServerSettings.KpdcRelayTimeoutSeconds;
  const std::int64_t seconds =
      setting && *setting >= 1 ? std::min<std::int64_t>(*setting, 24 * 3600) : domain::kDefaultKpdcRelayTimeoutSeconds;
  httpclient::Limits limits;
  limits.total = std::chrono::seconds(seconds);
  limits.connect = std::chrono::seconds(std::min(seconds, domain::kKpdcRelayConnectSeconds));
  limits.max_body = maps_.ServiceAnswerLimit();
  return limits;
}

std::expected<std::string, AppError> Kpdc::RelayKpdcLookup(KpdcCall call, std::string_view value) {
  auto stored = administration_.GetKpdcToken();
  if (!stored) return std::unexpected(Logged400("Error getting token: " + stored.error().message));
  const KpdcClient client(services_.KpdcSettings.BaseURL, KpdcRelayLimits());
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
