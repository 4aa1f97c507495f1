// User administration, the password policy and the reset links.

#include "app/accounts.hpp"

#include <chrono>
#include <cstdio>

#include "app/app.hpp"
#include "platform/json/record.hpp"

namespace vd::app {

namespace detail_accounts {

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A refusal as the standard log shows it: "&{message status}".
std::string describe(const AppError& e) { return "&{" + e.message + " " + std::to_string(e.status) + "}"; }

}  // namespace detail_accounts

// --- User administration -------------------------------------------------------------

std::expected<std::vector<domain::User>, AppError> App::GetUsers() {
  auto users = Store.User->GetUsers();
  if (!users) {
    vdlog::Error("%v", users.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  return std::move(*users);
}

namespace detail_accounts {

// An address held by another user; the database's unique key answers a
// holder that appeared after the check the same way.
AppError emailTaken() { return AppError{std::string(kEmailTaken), 409}; }

// Refuses an address that a user other than `own_id` holds.
std::expected<void, AppError> checkEmailFree(store::UserStore& users, const std::string& email,
                                             std::string_view own_id) {
  auto holder = users.FindByEmail(email);
  if (!holder) {
    vdlog::Error("%v", holder.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  if (!holder->ID.empty() && holder->ID != own_id) return std::unexpected(emailTaken());
  return {};
}

}  // namespace detail_accounts

std::expected<domain::User, AppError> App::CreateUser(domain::NewUser input) {
  if (input.Email.empty()) return std::unexpected(AppError{"Email is required", 411});
  input.Email = LowerEmail(input.Email);
  input.Role = kSystemUserRole;

  auto password = NewLinkText();
  if (!password) {
    vdlog::Error("%s", password.error());
    return std::unexpected(AppError{"Error", 500});
  }
  auto hash = auth.HashNewPassword(*password);
  if (!hash) {
    vdlog::Error("%s", hash.error().message);
    return std::unexpected(hash.error().status == 503 ? hash.error() : AppError{"Error", 500});
  }
  input.Password = std::move(*hash);

  if (input.Username.empty()) return std::unexpected(AppError{"Username is required", 411});
  if (input.Name.empty()) return std::unexpected(AppError{"Name is required", 411});
  if (input.LastName.empty()) return std::unexpected(AppError{"LastName is required", 411});
  if (auto free = detail_accounts::checkEmailFree(*Store.User, input.Email, ""); !free) {
    return std::unexpected(free.error());
  }

  auto user = Store.User->InsertUser(input);
  if (!user) {
    vdlog::Error("%v", user.error());
    if (user.error().isDuplicateEntry()) return std::unexpected(detail_accounts::emailTaken());
    return std::unexpected(AppError{"Failed to create user", 404});
  }

  CreatePhoto(user->ID, input.Name);

  auto link = NewLinkText();
  if (!link) {
    vdlog::Error("%s", link.error());
    return std::unexpected(AppError{"Error", 500});
  }
  if (auto stored = Store.PasswordReset->Create(user->ID, HashSha256(*link)); !stored) {
    vdlog::Error("%v", stored.error());
    return std::unexpected(AppError{"Failed to add User", 404});
  }
  StartMailTask(&App::SendFinishRegistrationEmail, std::move(*link), *user);
  return std::move(*user);
}

std::expected<std::optional<domain::User>, AppError> App::EditUser(const domain::UserPatch& patch) {
  if (patch.Email.empty()) return std::unexpected(AppError{"Email is required", 411});
  if (patch.Role.empty()) return std::unexpected(AppError{"Role is required", 411});
  if (patch.Name.empty()) return std::unexpected(AppError{"Name is required", 411});
  if (patch.LastName.empty()) return std::unexpected(AppError{"Last name is required", 411});

  domain::UserPatch stored = patch;
  stored.Email = LowerEmail(patch.Email);
  if (auto free = detail_accounts::checkEmailFree(*Store.User, stored.Email, patch.ID); !free) {
    return std::unexpected(free.error());
  }
  if (auto r = Store.User->EditUser(stored); !r) {
    vdlog::Error("%v", r.error());
    if (r.error().isDuplicateEntry()) return std::unexpected(detail_accounts::emailTaken());
    return std::unexpected(AppError{"Not found", 404});
  }
  auto user = Store.User->FindUserByID(patch.ID);
  if (!user) {
    vdlog::Error("%v", user.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  return std::move(*user);
}

std::expected<domain::User, AppError> App::DeactivateUser(std::string_view id) {
  auto user = Store.User->FindUserByID(id);
  if (!user) {
    vdlog::Error("%v", user.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  if (!*user) return std::unexpected(AppError{"Not found", 404});
  auto stored = Store.User->DeactivateUser(id, (*user)->DeactivatedAt);
  if (!stored) {
    vdlog::Error("%v", stored.error());
    return std::unexpected(AppError{"Not found", 500});
  }
  (*user)->DeactivatedAt = *stored;
  return std::move(**user);
}

std::expected<void, AppError> App::UpdateTimezone(std::string_view automatic_timezone,
                                                  std::string_view manual_timezone,
                                                  std::string_view use_automatic_timezone,
                                                  std::string_view clock_display, const domain::User& user) {
  const std::map<std::string, std::string> zone{
      {"automaticTimezone", std::string(automatic_timezone)},
      {"manualTimezone", std::string(manual_timezone)},
      {"useAutomaticTimezone", std::string(use_automatic_timezone)},
  };
  auto text = json::encode(zone);
  if (!text) {
    vdlog::Error("failed to encode the time zone");
    return std::unexpected(AppError{"Failed to update timezone", 400});
  }
  if (auto r = Store.User->UpdateTimezone(user.ID, *text); !r) {
    vdlog::Error("%v", r.error());
    return std::unexpected(AppError{"Failed to update timezone", 400});
  }
  const std::vector<domain::Preference> clock{{user.ID, std::string(domain::kCategoryDisplaySettings),
                                               "clock_display", std::string(clock_display)}};
  if (auto r = Store.Settings->UpdatePreferences(clock); !r) {
    vdlog::Error("%v", r.error());
    return std::unexpected(AppError{"Failed to update clock settings", 400});
  }
  return {};
}

std::expected<bool, AppError> App::UpdateName(std::string_view id, std::string_view name,
                                              std::string_view lastname) {
  if (name.empty()) {
    Logger.Info("Name is required");
    return std::unexpected(AppError{"Name is required", 411});
  }
  if (lastname.empty()) {
    Logger.Info("Lastname is required");
    return std::unexpected(AppError{"Lastname is required", 411});
  }
  if (auto r = Store.User->UpdateName(id, name, lastname); !r) {
    vdlog::Error("%v", r.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  return true;
}

std::expected<bool, AppError> App::UpdateEmail(std::string_view id, std::string_view email) {
  if (email.empty()) {
    Logger.Info("Email is required");
    return std::unexpected(AppError{"Email is required", 411});
  }
  const std::string lowered = LowerEmail(email);
  if (auto free = detail_accounts::checkEmailFree(*Store.User, lowered, id); !free) {
    return std::unexpected(free.error());
  }
  if (auto r = Store.User->UpdateEmail(id, lowered); !r) {
    vdlog::Error("%v", r.error());
    if (r.error().isDuplicateEntry()) return std::unexpected(detail_accounts::emailTaken());
    return std::unexpected(AppError{"Not found", 404});
  }
  return true;
}

std::expected<bool, AppError> App::UpdatePassword(std::string_view password, std::string_view old_password,
                                                  const domain::User& user) {
  if (password.empty()) {
    Logger.Info("Password is required");
    return std::unexpected(AppError{"Password is required", 411});
  }
  if (old_password.empty()) {
    Logger.Info("Old password is required");
    return std::unexpected(AppError{"Old password is required", 411});
  }
  auto matches = auth.PasswordMatches(user.Password, old_password);
  if (!matches) return std::unexpected(matches.error());
  if (!*matches) return std::unexpected(AppError{"Old password is incorrect", 411});
  if (auto ok = isValidPassword(password); !ok) {
    vdlog::Error("%s", ok.error().message);
    return std::unexpected(ok.error());
  }
  auto hash = auth.HashNewPassword(password);
  if (!hash) {
    vdlog::Error("%s", hash.error().message);
    return std::unexpected(hash.error().status == 503 ? hash.error() : AppError{"Error", 500});
  }
  if (auto r = Store.User->UpdatePassword(user.ID, *hash); !r) {
    vdlog::Error("%v", r.error());
    return std::unexpected(AppError{"Not found", 404});
  }
  return true;
}

std::expected<void, AppError> App::ResetUserPassword(std::string_view id, const domain::User&) {
  auto user = Store.User->FindUserByID(id);
  if (!user || !*user) {
    if (!user) vdlog::Error("%v", user.error());
    return std::unexpected(AppError{"Error", 400});
  }
  auto link = NewLinkText();
  if (!link) {
    vdlog::Error("%s", link.error());
    return std::unexpected(AppError{"Error", 500});
  }
  if (auto stored = Store.PasswordReset->Create((*user)->ID, HashSha256(*link)); !stored) {
    vdlog::Error("%v", stored.error());
    return std::unexpected(AppError{"Failed to add User", 404});
  }
  StartMailTask(&App::SendPasswordResetEmail, std::move(*link), std::move(**user));
  return {};
}

std::expected<void, std::string> App::UpdateUser(const domain::User& user) {
  if (auto r = UpdateName(user.ID, user.Name, user.LastName); !r) {
    vdlog::plain::Printf("Error updating username: %v", detail_accounts::describe(r.error()));
    return std::unexpected("error updating username");
  }
  if (auto r = UpdateEmail(user.ID, user.Email); !r) {
    vdlog::plain::Printf("Error updating user email: %v", detail_accounts::describe(r.error()));
    return std::unexpected("error updating user email");
  }
  return {};
}

std::expected<std::optional<domain::User>, std::string> App::GetUserByID(std::string_view id) {
  auto user = Store.User->FindUserByID(id);
  if (!user) {
    vdlog::plain::Printf("unable to find user: %v", user.error());
    return std::unexpected("unable to find user");
  }
  return std::move(*user);
}

// --- Passwords and links -------------------------------------------------------------

std::expected<bool, AppError> App::isValidPassword(std::string_view password) const {
  if (auto ok = CheckPasswordPolicy(Config()->PasswordSettings, password); !ok) return std::unexpected(ok.error());
  return true;
}

std::expected<void, AppError> App::IsValidLink(std::string_view link) {
  auto row = Store.PasswordReset->Get(HashSha256(link));
  if (!row || row->Created < detail_accounts::nowSeconds()) return std::unexpected(AppError{"Not found", 404});
  return {};
}

std::expected<void, AppError> App::ResetPassword(std::string_view link, std::string_view password) {
  const std::string digest = HashSha256(link);
  auto row = Store.PasswordReset->Get(digest);
  if (!row || row->Created < detail_accounts::nowSeconds()) return std::unexpected(AppError{"Not found", 404});
  if (auto ok = isValidPassword(password); !ok) return std::unexpected(ok.error());

  const AppError failed{"Failed to set password", 400};
  auto user = Store.User->FindUserByID(row->UserID);
  if (!user || !*user) {
    if (!user) vdlog::Error("%v", user.error());
    return std::unexpected(failed);
  }
  auto hash = auth.HashNewPassword(password);
  if (!hash) {
    vdlog::Error("%s", hash.error().message);
    return std::unexpected(hash.error().status == 503 ? hash.error() : failed);
  }
  if (auto r = Store.User->UpdatePassword((*user)->ID, *hash); !r) {
    vdlog::Error("%v", r.error());
    return std::unexpected(failed);
  }
  if (auto r = Store.PasswordReset->Delete(digest); !r) vdlog::Error("%v", r.error());
  return {};
}

}  // namespace vd::app
