// Stored notifications and the notification sockets' places and joins.

#include <cstdint>
#include <optional>
#include <string>

#include "app/auth.hpp"
#include "app/files.hpp"
#include "app/hub.hpp"
#include "config/config.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/notification_store.hpp"

namespace vd::app {

// Passes notification reads, read marks and deletions to the store, turning a store failure into a
// 400 answer, and admits notification sockets in two steps. A caller first takes a place, counted
// under the total, session and user caps. It then hands that place over with the connection, and
// both move into the client that gets registered.
std::expected<std::vector<domain::NotificationMessage>, AppError> Files::GetUserNotifications(
    std::string_view receiver) {
  auto list = notifications_.Get(receiver);
  if (!list) return std::unexpected(AppError{"Failed to get notifications", 400});
  return std::move(*list);
}

std::expected<void, AppError> Files::ReadNotification(bool read, const std::vector<std::string>& ids,
                                                      std::string_view user_id) {
  // A false flag succeeds without touching the store, so this call cannot turn a read notification
  // back to unread.
  if (!read) return {};
  if (auto r = notifications_.MarkAsRead(ids, user_id); !r) {
    // The store's own text goes to the log only; the caller gets the general answer.
    vdlog::Error("%s", r.error().message);
    return std::unexpected(AppError{"Bad request", 400});
  }
  return {};
}

std::expected<void, AppError> Files::DeleteNotification(std::string_view id, std::string_view user_id) {
  if (!notifications_.Delete(id, user_id)) return std::unexpected(AppError{"Bad request", 400});
  return {};
}

std::expected<std::shared_ptr<void>, AppError> Files::TakeNotificationSocketPlace(const SocketOwner& owner) {
  // The snapshot is held while its settings are read: a configuration saved
  // meanwhile replaces it.
  const auto config = config_.Get();
  const auto& server = config->ServerSettings;
  // Unset, zero and negative settings take the default. The sign is tested before the cast, since
  // -1 as a size_t would become a huge cap.
  auto positiveOr = [](const std::optional<std::int64_t>& v, std::int64_t fallback) {
    return static_cast<std::size_t>(v && *v > 0 ? *v : fallback);
  };
  SocketCaps caps;
  caps.total = positiveOr(server.MaxWebsockets, domain::kDefaultMaxWebsockets);
  caps.per_session = positiveOr(server.MaxWebsocketsPerSession, domain::kDefaultMaxWebsocketsPerSession);
  caps.per_user = positiveOr(server.MaxWebsocketsPerUser, domain::kDefaultMaxWebsocketsPerUser);
  // A token takes precedence over the session id, and the prefixes keep equal token and session
  // texts from sharing one count.
  const std::string key = owner.token.empty() ? "session " + owner.session_id : "token " + owner.token;
  SocketPlaces::Refusal why = SocketPlaces::Refusal::None;
  auto place = hub_->Places.take(key, owner.user_id, caps, why);
  if (place) return place;
  if (why == SocketPlaces::Refusal::Session)
    return std::unexpected(AppError{"Too many notification connections for this session", 429});
  if (why == SocketPlaces::Refusal::User)
    return std::unexpected(AppError{"Too many notification connections for this user", 429});
  // Any refusal not tied to the session or user answers 503 instead of 429.
  return std::unexpected(AppError{"Too many notification connections", 503});
}

std::expected<void, AppError> Files::NewWebsocketConnection(std::shared_ptr<http::WebSocket> conn,
                                                            const domain::User& user, SocketOwner owner,
                                                            std::shared_ptr<void> place) {
  // The authenticated user's id replaces whatever the owner carried.
  owner.user_id = user.ID;
  // The callback captures this object, which must outlive its use by the client.
  auto client = std::make_shared<Client>(
      hub_, std::move(conn), std::move(owner), [this](const SocketOwner& o) { return auth_.SocketStillOwned(o); },
      std::move(place));
  registerClient(client);
  return {};
}

}  // namespace vd::app
