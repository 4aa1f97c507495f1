#include <chrono>

#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_notification {

// Rows are read in the record's field order (the subject is not stored).
#define VD_NOTIFICATION_COLUMNS \
  "id, sender, message, receiver, app, notification_type, item_id, is_read, is_sent, created"

constexpr std::string_view kInsertNotification = "INSERT INTO notifications VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kSelectRecentForReceiver =
    "SELECT " VD_NOTIFICATION_COLUMNS " FROM notifications WHERE receiver = ? AND created > ? ORDER BY created DESC";
constexpr std::string_view kSelectUnreadBySent =
    "SELECT " VD_NOTIFICATION_COLUMNS " FROM notifications WHERE is_sent = ? AND is_read = 0";
constexpr std::string_view kDeleteForReceiver = "DELETE FROM notifications WHERE id = ? AND receiver = ?";
// The IN lists get one placeholder per id.
constexpr std::string_view kMarkReadHead = "UPDATE notifications SET is_read = 1 WHERE receiver = ? AND id IN (";
constexpr std::string_view kMarkSentHead = "UPDATE notifications SET is_sent = 1 WHERE id IN (";

#undef VD_NOTIFICATION_COLUMNS

constexpr std::int64_t kListedSeconds = 7 * 24 * 3600;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class notificationRepository final : public store::NotificationStore {
 public:
  explicit notificationRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  store::Result<domain::NotificationMessage> Create(const domain::User& sender, std::string_view message,
                                                    std::string_view receiver, std::string_view app,
                                                    std::string_view type, std::string_view item) override {
    domain::NotificationMessage n;
    n.ID = utils::NewID();
    n.Sender = sender.ID;
    n.Message = message;
    n.Receiver = receiver;
    n.App = app;
    n.NotificationType = type;
    n.ItemID = item;
    n.Created = nowSeconds();
    auto r = Db->exec(kInsertNotification, n.ID, n.Sender, n.Message, n.Receiver, n.App, n.NotificationType, n.ItemID,
                      n.IsRead, n.IsSent, n.Created);
    if (!r) return std::unexpected(r.error());
    return n;
  }

  store::Result<void> Delete(std::string_view id, std::string_view receiver) override {
    auto r = Db->exec(kDeleteForReceiver, id, receiver);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  store::Result<std::vector<domain::NotificationMessage>> Get(std::string_view receiver) override {
    return Db->query<domain::NotificationMessage>(kSelectRecentForReceiver, receiver, nowSeconds() - kListedSeconds);
  }

  store::Result<std::vector<domain::NotificationMessage>> GetBySentStatus(bool sent) override {
    return Db->query<domain::NotificationMessage>(kSelectUnreadBySent, sent);
  }

  store::Result<void> MarkAsRead(const std::vector<std::string>& ids, std::string_view receiver) override {
    if (ids.empty()) return {};  // an empty IN list would not be valid SQL, and marks nothing anyway
    std::string sql = std::string(kMarkReadHead) + mysql::placeholders(ids.size()) + ")";
    auto r = Db->exec(sql, receiver, mysql::Args::of(ids));
    if (!r) return std::unexpected(r.error());
    return {};
  }

  store::Result<void> MarkAsSent(const std::vector<domain::NotificationMessage>& messages) override {
    if (messages.empty()) return {};
    std::vector<std::string> ids;
    for (const auto& m : messages) ids.push_back(m.ID);
    std::string sql = std::string(kMarkSentHead) + mysql::placeholders(ids.size()) + ")";
    auto r = Db->exec(sql, mysql::Args::of(ids));
    if (!r) return std::unexpected(r.error());
    return {};
  }

  // Kept for the interface's users: does nothing.
  store::Result<void> MarkAsUnread(std::string_view, std::string_view) { return {}; }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_notification

std::shared_ptr<store::NotificationStore> NewNotificationRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_notification::notificationRepository>(std::move(db));
}

}  // namespace vd::sqlstore
