/*
 * Gives the JSON form of a stored notification and of the request that sets read state for a list
 * of ids. Each struct's fields() pairs keys with members, and the keys need not match the member
 * names.
 */
#pragma once

// Stored notifications: rows of `notifications`, addressed to one receiving user.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

struct NotificationMessage {
  std::string ID;
  std::string Sender;
  std::string Message;
  std::string Subject;  // neither stored nor written
  std::string Receiver;
  std::string App;
  // Its JSON key is the shorter "type", and that of ItemID is "item".
  std::string NotificationType;
  std::string ItemID;
  bool IsRead = false;
  bool IsSent = false;  // stored, never written
  std::int64_t Created = 0;

  // A member reaches JSON only through this list: Subject is absent from it, while IsSent is
  // listed but marked skip. A new member needs an entry here too.
  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("id", &NotificationMessage::ID),
        vd::json::field("sender", &NotificationMessage::Sender),
        vd::json::field("message", &NotificationMessage::Message),
        vd::json::field("receiver", &NotificationMessage::Receiver),
        vd::json::field("app", &NotificationMessage::App),
        vd::json::field("type", &NotificationMessage::NotificationType),
        vd::json::field("item", &NotificationMessage::ItemID),
        vd::json::field("is_read", &NotificationMessage::IsRead),
        vd::json::field("is_sent", &NotificationMessage::IsSent, vd::json::skip),
        vd::json::field("created", &NotificationMessage::Created),
    };
  }
};

// The body of the read request: {"Read": true, "ID": ["..."]}.
struct ReadNotificationsRequest {
  bool Read = false;
  std::vector<std::string> ID;

  // These keys are capitalised, unlike the lower-case ones of the notification itself.
  static constexpr auto fields() {
    return vd::json::FieldList{
        vd::json::field("Read", &ReadNotificationsRequest::Read),
        vd::json::field("ID", &ReadNotificationsRequest::ID),
    };
  }
};

}  // namespace vd::domain
