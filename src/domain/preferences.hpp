/*
 * Defines the shapes in which settings travel as JSON: a row of four texts, a wrapper that sorts a
 * user's rows into two lists, and a wrapper that takes rows as one flat list. Each type states its
 * JSON keys in fields(). The defaults are a compile-time table with its size written out: an entry
 * added without raising the size does not compile, and one removed without lowering it leaves an
 * empty pair at the end.
 */
#pragma once

// Per-user and company-wide name/value settings (`preferences`) and the
// built-in notification defaults.

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/json/fields.hpp"

namespace vd::domain {

// The owner id of the company's own rows.
inline constexpr std::string_view kCompanyPreferencesUser = "0";

// These texts are the values themselves, so a row holding an old spelling no longer compares equal
// once a constant is changed.
inline constexpr std::string_view kCategoryDisplaySettings = "display_settings";
inline constexpr std::string_view kCategoryNotifications = "notifications";
inline constexpr std::string_view kCategoryDefaultNotifications = "default_notifications";

// All members are text, the owner included, so an owner is compared with kCompanyPreferencesUser
// as the text "0", not as a number.
struct Preference {
  std::string UserID;
  std::string Category;
  std::string Name;
  // Not always a switch: the defaults hold "true" and "false" but also "immediately", so a reader
  // must interpret the value by its name.
  std::string Value;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("user_id", &Preference::UserID),
        json::field("category", &Preference::Category),
        json::field("name", &Preference::Name),
        json::field("value", &Preference::Value),
    };
  }
};

// A user's own preferences.
struct Preferences {
  // Only two categories have a list here; rows of kCategoryDefaultNotifications have no place of
  // their own in this type.
  std::vector<Preference> DisplaySettings;
  std::vector<Preference> Notifications;

  static constexpr auto fields() {
    // These keys are capitalised, unlike the snake_case keys of a row. The strings fix the JSON
    // form; the C++ member names do not.
    return vd::json::FieldList{
        json::field("DisplaySettings", &Preferences::DisplaySettings),
        json::field("Notifications", &Preferences::Notifications),
    };
  }
};

// The body of both preference updates.
struct PreferencesRequest {
  // Inside this struct the member hides the type of the same name, so that type has to be written
  // vd::domain::Preferences here.
  std::vector<Preference> Preferences;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Preferences", &PreferencesRequest::Preferences)};
  }
};

// Every notification key with its default value. Wherever defaults are added
// to an answer they come in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 35> DefaultNotifications{{
    {"notify_email_file_or_folder_created", "false"},
    {"notify_app_file_or_folder_created", "true"},
    {"notify_email_file_or_folder_renamed", "false"},
    {"notify_app_file_or_folder_renamed", "true"},
    {"notify_email_file_or_folder_deleted", "false"},
    {"notify_app_file_or_folder_deleted", "true"},
    {"notify_email_file_or_folder_restored", "true"},
    {"notify_app_file_or_folder_restored", "true"},
    {"notify_email_file_or_folder_add_or_remove_favorites", "false"},
    {"notify_app_file_or_folder_add_or_remove_favorites", "true"},
    {"notify_email_file_or_folder_shared", "true"},
    {"notify_app_file_or_folder_shared", "true"},
    {"notify_email_file_or_folder_shared_from_another_server", "false"},
    {"notify_app_file_or_folder_shared_from_another_server", "true"},
    {"notify_email_file_or_folder_downloaded_by_mail_or_publick_link", "false"},
    {"notify_app_file_or_folder_downloaded_by_mail_or_publick_link", "true"},
    {"notify_email_file_or_folder_shared_by_mail_or_publick_link_opened", "false"},
    {"notify_app_file_or_folder_shared_by_mail_or_publick_link_opened", "true"},
    {"notify_email_project_invited", "true"},
    {"notify_app_project_invited", "true"},
    {"notify_email_project_deleted", "true"},
    {"notify_app_project_deleted", "true"},
    {"notify_email_project_renamed", "false"},
    {"notify_app_project_renamed", "false"},
    {"notify_email_task_deleted", "false"},
    {"notify_app_task_deleted", "false"},
    {"notify_email_task_created", "false"},
    {"notify_app_task_created", "false"},
    {"notify_email_task_assigned", "true"},
    {"notify_app_task_assigned", "true"},
    {"notify_email_owned_task_status_changed", "true"},
    {"notify_app_owned_task_status_changed", "true"},
    {"notify_email_assigned_task_status_changed", "true"},
    {"notify_app_assigned_task_status_changed", "true"},
    {"send_email_notifications", "immediately"},
}};

}  // namespace vd::domain
