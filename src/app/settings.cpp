/*
 * Reads and changes the server's settings: the company record, brand images, appearance, mail
 * server, security rules and notification preferences. The company record and the preferences go
 * through the settings store, while appearance, mail and security values are read with
 * config_.Get() and changed inside config_.UpdateConfig(). Brand images are PNG files in a
 * configured folder, written through a temporary file, with a default image standing in when none
 * is stored. A company update takes a lock first and holds it over both the own record and its
 * published copy. Preference reads fill in defaults for names that have no stored row, without
 * storing them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/settings.hpp"
#include "config/config.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "shared/vdmail/vdmail.hpp"
#include "store/client_store.hpp"
#include "store/federation_store.hpp"
#include "store/lock_store.hpp"
#include "store/settings_store.hpp"
#include "utils/id.hpp"
#include "utils/png.hpp"

namespace vd::app {

namespace detail_settings {

constexpr std::string_view kBadRequest = "Bad request";
constexpr std::string_view kFailedToUpdateConfiguration = "Failed to update configuration";
constexpr std::string_view kFailedToSaveImage = "Failed to save image";
// Ends in a slash because the file name is appended directly.
constexpr std::string_view kDefaultBrandFolder = "frontend/dist/";
// GetEmailServer shows this text in place of the password and UpdateEmailServer recognises it as
// "unchanged", so both must use the same constant. A real password equal to it cannot be set.
constexpr std::string_view kPasswordMask = "********";

AppError badRequest() { return AppError{std::string(kBadRequest), 400}; }

// The fixed file name of a brand image kind; nullopt for any other kind.
std::optional<std::string> brandFileName(std::string_view kind) {
  // Only these three words ever become part of a path: "logo" gives "logo.png", and any other text
  // gives nullopt before a path is built.
  if (kind == "logo" || kind == "favicon" || kind == "background") return std::string(kind) + ".png";
  return std::nullopt;
}

std::string errnoText(int err) { return std::generic_category().message(err); }

// Writes the bytes to a new file beside `path` and renames it over `path`,
// so a failed write never leaves a truncated image behind. The file takes
// mode 0666 less the process mask.
std::expected<void, std::string> replaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // The temporary file lies in the target's folder so that the rename stays within one file
  // system, where it replaces the old file in one step. The fresh id in the name keeps two writers
  // of the same image apart.
  const std::string tmp = path + "." + utils::NewID() + ".tmp";
  // O_EXCL makes the open fail if the name already exists, so no other file's content is
  // overwritten.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected("open " + tmp + ": " + errnoText(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so each round continues at `done`: of 10000 bytes
    // with 4096 written, the next call offers the remaining 5904.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A call interrupted by a signal before it wrote anything is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is built before close and unlink, which could change errno. A write of zero bytes
      // sets no errno, so it is reported as EIO; treating it as a failure also keeps the loop from
      // running forever.
      std::string why = "write " + tmp + ": " + errnoText(n < 0 ? errno : EIO);
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(why);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that the final name does not come to point at
  // content that never reached the disk. The result of close counts too, since a write error can
  // surface there.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string why = "write " + tmp + ": " + errnoText(errno);
    ::unlink(tmp.c_str());
    return std::unexpected(why);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string why = "rename " + tmp + " " + path + ": " + errnoText(errno);
    ::unlink(tmp.c_str());
    return std::unexpected(why);
  }
  return {};
}

// A whole number of days, at least one, whose length in seconds still fits a
// 64-bit count: digits only, no sign, no blanks.
bool validSessionLength(std::string_view text) {
  if (text.empty()) return false;
  std::int64_t days = 0;
  // from_chars skips no blanks and takes no plus sign, and it reports a number too large for 64
  // bits through `ec`.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), days);
  // The whole text must be consumed: "30 " and "30d" stop early and are refused.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // from_chars does accept a minus sign, so a text such as "-0" is turned away by its first
  // character.
  if (text.front() < '0' || text.front() > '9') return false;
  // 86400 is the number of seconds in a day. The largest count accepted is 106751991167300; one
  // day more would overflow once turned into seconds.
  return days >= 1 && days <= std::numeric_limits<std::int64_t>::max() / 86400;
}

bool hasName(const std::vector<domain::Preference>& rows, std::string_view name) {
  for (const auto& p : rows)
    if (p.Name == name) return true;
  return false;
}

domain::Preference defaultRow(std::string_view user_id, std::string_view category, std::string_view name,
                              std::string_view value) {
  return domain::Preference{std::string(user_id), std::string(category), std::string(name), std::string(value)};
}

}  // namespace detail_settings

Settings::Settings(store::SettingsStore& settings, store::FederationStore& federation, store::ClientStore& clients,
                   store::LockStore& locks, config::ConfigStore& config)
    : settings_(settings), federation_(federation), clients_(clients), locks_(locks), config_(config) {}

// ---- Company details ----

std::expected<domain::Company, AppError> Settings::GetCompanyDetails() {
  auto c = settings_.GetCompanyDetails();
  if (!c) return std::unexpected(detail_settings::badRequest());
  return std::move(*c);
}

// Returns a handle that stands for the hold, so the caller has to keep it alive for as long as it
// needs the lock. A failure to get the lock is logged and answered with 503.
std::expected<std::shared_ptr<void>, AppError> Settings::HoldCompanyPublication() {
  auto held = locks_.Hold("company_publication", "the company's published row is locked by another writer", 30);
  if (!held) {
    vdlog::Error("%s", held.error().message);
    return std::unexpected(AppError{std::string(kServerBusyText), 503});
  }
  return std::move(*held);
}

std::expected<void, AppError> Settings::UpdateCompanyDetails(const domain::Company& company) {
  // `turn` lives until the method returns, so the stored record and the published copy are written
  // under the same hold and two updates cannot interleave between them.
  auto turn = HoldCompanyPublication();
  if (!turn) return std::unexpected(turn.error());
  auto stored_id = settings_.UpdateCompanyDetails(company);
  if (!stored_id) {
    vdlog::Error("%s", stored_id.error().message);
    return std::unexpected(detail_settings::badRequest());
  }
  // Republish only when this server has a federation identity, the record
  // names the stored company and the company is already published.
  auto token = federation_.GetAccessToken();
  // From here on the company is already stored, so nothing below turns the answer into an error:
  // an unreadable token or a missing published row just ends the work.
  if (!token || !*token) return {};
  if (company.ID != *stored_id) return {};
  auto published = clients_.GetSharedClientByID(company.ID);
  if (!published) return {};
  // The published row's DeletedAt is handed back unchanged, so an update does not revive a row
  // marked as deleted. A failed republish is only logged.
  auto r = clients_.UpdateCompanyShareClients(CompanyToMap(company), (*token)->ID, company.Name, published->DeletedAt);
  if (!r) vdlog::Error("%s", r.error().message);
  return {};
}

// The keys are the field names of the published row and differ from the member names in places,
// for example vat_nr for Vat and zip_code for ZipCode.
json::Object Settings::CompanyToMap(const domain::Company& c) {
  return json::Object{
      {"id", c.ID},
      {"name", c.Name},
      {"vat_nr", c.Vat},
      {"line1", c.Line1},
      {"line2", c.Line2},
      {"city", c.City},
      {"zip_code", c.ZipCode},
      {"state", c.State},
      {"country", c.Country},
      {"bank_id", c.Bank_ID},
      {"account", c.Account},
      {"global_id", c.Global_ID},
      {"phone", c.Phone},
      {"email", c.Email},
      {"e_invoice", c.Einvoice},
      {"reg_no", ""},
      {"created_at", static_cast<long long>(c.CreatedAt)},
      {"updated_at", static_cast<long long>(c.UpdatedAt)},
  };
}

// ---- Brand images ----

std::expected<void, AppError> Settings::SaveCustomBrandImage(std::string_view file, std::string_view kind) {
  auto name = detail_settings::brandFileName(kind);
  if (!name) return std::unexpected(detail_settings::badRequest());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  // Input that does not decode as PNG is the sender's error, hence 400; the failures after this
  // point answer 500.
  auto picture = utils::DecodePng(std::span<const std::uint8_t>(bytes, file.size()));
  if (!picture) {
    vdlog::Error("%s", picture.error().message);
    return std::unexpected(AppError{std::string(detail_settings::kFailedToSaveImage), 400});
  }
  auto encoded = utils::EncodePng(*picture);
  if (!encoded) {
    vdlog::Error("%s", encoded.error().message);
    return std::unexpected(AppError{std::string(detail_settings::kFailedToSaveImage), 500});
  }
  // The folder and the name are joined without a separator, so BrandDir must end in a slash:
  // "brand/" gives "brand/logo.png". An unset folder means the working directory.
  const std::string path = config_.Get()->FileSettings.BrandDir.value_or("") + *name;
  if (auto w = detail_settings::replaceFile(path, *encoded); !w) {
    vdlog::Error("%s", w.error());
    return std::unexpected(AppError{std::string(detail_settings::kFailedToSaveImage), 500});
  }
  return {};
}

// Answers a path and not the image itself. The default folder is used only when the custom file
// does not exist; any other stat failure is logged and answered with 400.
std::expected<std::string, AppError> Settings::GetCustomBrandImage(std::string_view kind) {
  auto name = detail_settings::brandFileName(kind);
  if (!name) return std::unexpected(AppError{"404 page not found", 404});
  const std::string path = config_.Get()->FileSettings.BrandDir.value_or("") + *name;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return path;
  if (errno == ENOENT) return std::string(detail_settings::kDefaultBrandFolder) + *name;
  vdlog::Error("%s", "stat " + path + ": " + detail_settings::errnoText(errno));
  return std::unexpected(AppError{"Failed to load image", 400});
}

std::string Settings::FilesFolder() const { return config_.Get()->FileSettings.Directory.value_or("data/"); }

// A missing, zero or negative setting falls back to the default. The limit is applied in megabytes
// before the shift, so the shift cannot overflow: 512 gives 536870912 bytes, and anything above
// 1048576 gives 2^40.
std::uint64_t Settings::SpoolDisk() const {
  const auto mb = config_.Get()->ServerSettings.SpooledAnswersDiskMB;
  // Megabytes in bytes, up to a terabyte.
  return static_cast<std::uint64_t>(
             std::min<std::int64_t>(mb && *mb > 0 ? *mb : domain::kDefaultSpooledAnswersDiskMB, std::int64_t{1} << 20))
         << 20;
}

std::expected<void, AppError> Settings::RemoveAppearanceImage(std::string_view kind) {
  auto name = detail_settings::brandFileName(kind);
  if (!name) return std::unexpected(detail_settings::badRequest());
  const std::string path = config_.Get()->FileSettings.BrandDir.value_or("") + *name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // With no custom file, GetCustomBrandImage serves the default, which may not be removed, hence
    // 403. After a successful removal that default is shown again.
    if (errno == ENOENT) return std::unexpected(AppError{"can't remove default logo", 403});
    return {};
  }
  if (::unlink(path.c_str()) != 0) {
    vdlog::Error("%s", "remove " + path + ": " + detail_settings::errnoText(errno));
    return std::unexpected(AppError{"failed to remove " + *name, 400});
  }
  return {};
}

// ---- Appearance, e-mail server, security ----

domain::AppearanceSettings Settings::GetAppearanceSettings() const { return config_.Get()->AppearanceSettings; }

domain::EmailSettings Settings::GetEmailServer() const {
  // Works on a copy, so the mask never reaches the configuration. It is set even when no password
  // is configured.
  domain::EmailSettings shown = config_.Get()->EmailSettings;
  shown.SMTPPassword = std::string(detail_settings::kPasswordMask);
  return shown;
}

SecuritySettings Settings::GetSecuritySettings() const {
  const auto cfg = config_.Get();
  return SecuritySettings{cfg->PasswordSettings, cfg->ServerSettings.SessionLengthInDays.value_or("")};
}

domain::PasswordSettings Settings::GetPasswordPolicy() const { return config_.Get()->PasswordSettings; }

std::expected<void, AppError> Settings::UpdateAppearances(const domain::AppearanceSettings& appearance) {
  auto r = config_.UpdateConfig([&](domain::ServerConfig& cfg) { cfg.AppearanceSettings = appearance; });
  if (!r) {
    vdlog::Error("%s", r.error());
    return std::unexpected(AppError{std::string(detail_settings::kFailedToUpdateConfiguration), 500});
  }
  return {};
}

// Apart from the password, each field is overwritten as sent, so one left out of the request also
// becomes unset in the configuration.
std::expected<void, AppError> Settings::UpdateEmailServer(const domain::EmailSettings& email) {
  auto r = config_.UpdateConfig([&](domain::ServerConfig& cfg) {
    auto& e = cfg.EmailSettings;
    // A left-out password keeps the configured one, as the mask does.
    if (email.SMTPPassword && *email.SMTPPassword != detail_settings::kPasswordMask)
      e.SMTPPassword = email.SMTPPassword;
    e.SMTPUsername = email.SMTPUsername;
    e.SMTPServer = email.SMTPServer;
    e.SMTPPort = email.SMTPPort;
    e.ConnectionSecurity = email.ConnectionSecurity;
    e.EnableSMTPAuth = email.EnableSMTPAuth;
  });
  if (!r) return std::unexpected(AppError{std::string(detail_settings::kFailedToUpdateConfiguration), 500});
  return {};
}

// Tests the configuration as stored, so changed values have to be saved first. The answer is
// either true or an error with the mail library's own text, never false.
std::expected<bool, AppError> Settings::TestEmailServerConnection() {
  const auto cfg = config_.Get();
  const auto& e = cfg->EmailSettings;
  vdmail::SMTPConfig smtp;
  smtp.ConnectionSecurity = e.ConnectionSecurity.value_or("");
  smtp.Server = e.SMTPServer.value_or("");
  smtp.Port = e.SMTPPort.value_or("");
  smtp.Username = e.SMTPUsername.value_or("");
  smtp.Password = e.SMTPPassword.value_or("");
  smtp.EnableSMTPAuth = e.EnableSMTPAuth.value_or(false);
  // Trust the same certificates as the mails do.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') smtp.ca_file = ca;
  auto ok = vdmail::TestConnection(smtp);
  if (!ok) {
    vdlog::Error("%s", ok.error());
    return std::unexpected(AppError{ok.error(), 500});
  }
  return true;
}

std::expected<void, AppError> Settings::UpdateSecuritySettings(const domain::PasswordSettings& password,
                                                               const std::string& session_length) {
  // Sign-in turns the stored text into an expiry; a text that is not a whole
  // number of days would break every later sign-in, so it is refused here.
  if (!detail_settings::validSessionLength(session_length)) return std::unexpected(detail_settings::badRequest());
  // Both values change within one UpdateConfig call, so they succeed or fail together.
  auto r = config_.UpdateConfig([&](domain::ServerConfig& cfg) {
    cfg.PasswordSettings = password;
    cfg.ServerSettings.SessionLengthInDays = session_length;
  });
  if (!r) return std::unexpected(AppError{std::string(detail_settings::kFailedToUpdateConfiguration), 500});
  return {};
}

// ---- Preferences ----

std::expected<std::vector<domain::Preference>, AppError> Settings::GetPreferences() {
  auto stored = settings_.GetPreferences(domain::kCompanyPreferencesUser, domain::kCategoryDefaultNotifications);
  if (!stored) return std::unexpected(detail_settings::badRequest());
  std::vector<domain::Preference> out;
  // Upper bound: every default filled in plus every stored row.
  out.reserve(domain::DefaultNotifications.size() + stored->size());
  if (stored->empty()) {
    for (const auto& [key, value] : domain::DefaultNotifications)
      out.push_back(detail_settings::defaultRow(domain::kCompanyPreferencesUser, domain::kCategoryDefaultNotifications,
                                                key, value));
    return out;
  }
  for (const auto& [key, value] : domain::DefaultNotifications)
    if (!detail_settings::hasName(*stored, key))
      out.push_back(
          detail_settings::defaultRow(domain::kCompanyPreferencesUser, domain::kCategoryNotifications, key, value));
  // Moving empties the stored rows, so this has to come after the name checks above.
  for (auto& p : *stored) out.push_back(std::move(p));
  return out;
}

// Each row must carry the company's reserved user id, or the check in UpdateUserPreferences
// refuses the batch.
std::expected<void, AppError> Settings::UpdatePreferences(const std::vector<domain::Preference>& preferences) {
  return UpdateUserPreferences(domain::kCompanyPreferencesUser, preferences);
}

std::expected<domain::Preferences, AppError> Settings::GetMyPreferences(std::string_view user_id) {
  auto display = settings_.GetPreferences(user_id, domain::kCategoryDisplaySettings);
  if (!display) {
    vdlog::Error("%s", display.error().message);
    return std::unexpected(detail_settings::badRequest());
  }
  auto notifications = settings_.GetPreferences(user_id, domain::kCategoryNotifications);
  if (!notifications) {
    vdlog::Error("%s", notifications.error().message);
    return std::unexpected(detail_settings::badRequest());
  }
  domain::Preferences out;
  out.DisplaySettings = std::move(*display);
  out.Notifications = std::move(*notifications);
  // The count is taken before defaults are appended, so the search below compares against stored
  // rows only. With 3 stored rows, row 4 onwards are fill-ins and are not searched.
  const std::size_t stored = out.Notifications.size();
  for (const auto& [key, value] : domain::DefaultNotifications) {
    bool present = false;
    for (std::size_t i = 0; i < stored && !present; ++i) present = out.Notifications[i].Name == key;
    if (!present)
      out.Notifications.push_back(detail_settings::defaultRow(user_id, domain::kCategoryNotifications, key, value));
  }
  return out;
}

std::expected<void, AppError> Settings::UpdateUserPreferences(std::string_view user_id,
                                                              const std::vector<domain::Preference>& preferences) {
  // All rows are checked before the first write, so one row of another user refuses the whole list
  // and nothing is stored.
  for (const auto& p : preferences)
    if (p.UserID != user_id) return std::unexpected(AppError{"Invalid user id", 400});
  if (auto r = settings_.UpdatePreferences(preferences); !r) {
    vdlog::Error("%s", r.error().message);
    return std::unexpected(detail_settings::badRequest());
  }
  return {};
}

}  // namespace vd::app
