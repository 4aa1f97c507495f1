/*
 * Stores users' notifications in one table and tracks separately whether each was sent and read.
 * Create inserts a message and returns it; Get lists a receiver's recent ones, while
 * GetBySentStatus picks unread ones across all receivers. MarkAsSent takes such messages back and
 * flags them by id, which removes them from the unsent selection. The column list, the insert and
 * the reads come from one table description, so they stay in step.
 */
#include <chrono>

#include "platform/mysql/table.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_notification {

using domain::NotificationMessage;

// The subject is not stored.
constexpr auto kNotifications = mysql::Table<NotificationMessage>::of("notifications")
                                    .rename(&NotificationMessage::NotificationType, "notification_type")
                                    .rename(&NotificationMessage::ItemID, "item_id");
const std::string kInsertNotification = kNotifications.insert();
const std::string kSelectRecentForReceiver =
    kNotifications.select() + " WHERE receiver = ? AND created > ? ORDER BY created DESC";
// Bound neither to a receiver nor to an age, so an unread message older than the listed week still
// turns up here.
const std::string kSelectUnreadBySent = kNotifications.select() + " WHERE is_sent = ? AND is_read = 0";
constexpr std::string_view kDeleteForReceiver = "DELETE FROM notifications WHERE id = ? AND receiver = ?";
// The IN lists get one placeholder per id.
constexpr std::string_view kMarkReadHead = "UPDATE notifications SET is_read = 1 WHERE receiver = ? AND id IN (";
constexpr std::string_view kMarkSentHead = "UPDATE notifications SET is_sent = 1 WHERE id IN (";

// Seven days, 604800 seconds. At time 1000000 the limit is 395200, and a message created exactly
// then is no longer listed, since the comparison is strict.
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
    // Taken from this process's clock, the same source that Get uses to work out its limit.
    n.Created = nowSeconds();
    auto r = Db->exec(kInsertNotification, kNotifications.values(n));
    if (!r) return std::unexpected(r.error());
    return n;
  }

  // The receiver is part of the condition, so an id that belongs to another user deletes nothing,
  // and the call still succeeds.
  store::Result<void> Delete(std::string_view id, std::string_view receiver) override {
    auto r = Db->exec(kDeleteForReceiver, id, receiver);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  store::Result<std::vector<domain::NotificationMessage>> Get(std::string_view receiver) override {
    return Db->query(kNotifications.columns(), kSelectRecentForReceiver, receiver, nowSeconds() - kListedSeconds);
  }

  store::Result<std::vector<domain::NotificationMessage>> GetBySentStatus(bool sent) override {
    return Db->query(kNotifications.columns(), kSelectUnreadBySent, sent);
  }

  // The receiver is bound first because its placeholder stands before the IN list; two ids make
  // three parameters. Ids of other receivers are passed over without an error.
  store::Result<void> MarkAsRead(const std::vector<std::string>& ids, std::string_view receiver) override {
    if (ids.empty()) return {};  // an empty IN list would not be valid SQL, and marks nothing anyway
    std::string sql = std::string(kMarkReadHead) + mysql::placeholders(ids.size()) + ")";
    auto r = Db->exec(sql, receiver, mysql::Args::of(ids));
    if (!r) return std::unexpected(r.error());
    return {};
  }

  // Only the ids of the messages are used; the caller's objects keep their old sent flag.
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
