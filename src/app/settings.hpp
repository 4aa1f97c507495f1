#pragma once

// Company details, brand images, server-wide settings and notification
// preferences.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/company.hpp"
#include "domain/config.hpp"
#include "domain/preferences.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/value.hpp"

namespace vd::config {
class ConfigStore;
}
namespace vd::store {
class ClientStore;
class FederationStore;
class LockStore;
class SettingsStore;
}  // namespace vd::store

namespace vd::app {

// The security settings as they are read and written together.
struct SecuritySettings {
  domain::PasswordSettings PasswordSettings;
  std::string SessionLength;

  static constexpr auto fields() {
    return vd::json::FieldList{
        json::field("PasswordSettings", &SecuritySettings::PasswordSettings),
        json::field("SessionLength", &SecuritySettings::SessionLength),
    };
  }
};

class Settings {
 public:
  Settings(store::SettingsStore& settings, store::FederationStore& federation, store::ClientStore& clients,
           store::LockStore& locks, config::ConfigStore& config);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Company details. GetCompanyDetails reads the row on every call; before the
  // first save it is the empty record. Any read failure is 400 "Bad request".
  std::expected<domain::Company, AppError> GetCompanyDetails();
  // Stores the details and, when the company is published as a shared client
  // under this server's federation, rewrites that published row too; both
  // under HoldCompanyPublication.
  std::expected<void, AppError> UpdateCompanyDetails(const domain::Company& company);
  // The lock of the company's published shared-client row, across server
  // processes: the change of the details and the change of the company's
  // roles (which publishes or retracts the row) each read what they publish
  // and write it under it, so the row ends as the last of them left the
  // details and the roles. Error: 503 "Server busy" when it is not had
  // within 30 s.
  std::expected<std::shared_ptr<void>, AppError> HoldCompanyPublication();
  // The company as the key/value map of its shared-client row.
  static json::Object CompanyToMap(const domain::Company& company);

  // Brand images ("logo", "favicon", "background") in FileSettings.BrandDir.
  // The upload must be a PNG; it is decoded and written anew.
  std::expected<void, AppError> SaveCustomBrandImage(std::string_view file, std::string_view kind);
  // The path to serve: the custom image, else the front end's own picture.
  std::expected<std::string, AppError> GetCustomBrandImage(std::string_view kind);
  std::expected<void, AppError> RemoveAppearanceImage(std::string_view kind);
  // The folder of the stored files (FileSettings.Directory). Answers relayed
  // whole from another service wait there for their readers, in files
  // without a name, and hold SpoolDisk() bytes of it at most.
  std::string FilesFolder() const;
  std::uint64_t SpoolDisk() const;

  // Server-wide settings as configured; the e-mail server's password is
  // shown as "********" (the stored one never leaves the server).
  domain::AppearanceSettings GetAppearanceSettings() const;
  domain::EmailSettings GetEmailServer() const;
  SecuritySettings GetSecuritySettings() const;
  domain::PasswordSettings GetPasswordPolicy() const;

  // Server-wide settings, changed in memory and written back to the configuration file.
  std::expected<void, AppError> UpdateAppearances(const domain::AppearanceSettings& appearance);
  // A password of exactly "********" (or none at all) keeps the configured one.
  std::expected<void, AppError> UpdateEmailServer(const domain::EmailSettings& email);
  std::expected<bool, AppError> TestEmailServerConnection();
  // The session length must be a whole number of days, at least 1.
  std::expected<void, AppError> UpdateSecuritySettings(const domain::PasswordSettings& password,
                                                       const std::string& session_length);

  // Notification preferences: the company's (owner "0") and a user's own, each
  // completed with the built-in defaults.
  std::expected<std::vector<domain::Preference>, AppError> GetPreferences();
  std::expected<void, AppError> UpdatePreferences(const std::vector<domain::Preference>& preferences);
  std::expected<domain::Preferences, AppError> GetMyPreferences(std::string_view user_id);
  std::expected<void, AppError> UpdateUserPreferences(std::string_view user_id,
                                                      const std::vector<domain::Preference>& preferences);

 private:
  store::SettingsStore& settings_;
  store::FederationStore& federation_;
  store::ClientStore& clients_;
  store::LockStore& locks_;
  config::ConfigStore& config_;
};

}  // namespace vd::app
