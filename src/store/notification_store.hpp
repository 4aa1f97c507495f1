#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/notifications.hpp"
#include "domain/user.hpp"
#include "store/result.hpp"

namespace vd::store {

// Stored notifications of one receiving user each.
class NotificationStore {
 public:
  virtual ~NotificationStore() = default;

  // Stores a new unread, unsent notification from `sender` created now.
  virtual Result<domain::NotificationMessage> Create(const domain::User& sender, std::string_view message,
                                                     std::string_view receiver, std::string_view app,
                                                     std::string_view type, std::string_view item) = 0;
  // Deletes the receiver's notification with this id; none is no error.
  virtual Result<void> Delete(std::string_view id, std::string_view receiver) = 0;
  // The receiver's notifications of the last 7 days, newest first.
  virtual Result<std::vector<domain::NotificationMessage>> Get(std::string_view receiver) = 0;
  // Every unread notification whose sent flag is `sent`, of all receivers.
  virtual Result<std::vector<domain::NotificationMessage>> GetBySentStatus(bool sent) = 0;
  // Marks the receiver's notifications with these ids read; other ids change nothing.
  virtual Result<void> MarkAsRead(const std::vector<std::string>& ids, std::string_view receiver) = 0;
  // Marks the notifications sent.
  virtual Result<void> MarkAsSent(const std::vector<domain::NotificationMessage>& messages) = 0;
};

}  // namespace vd::store
