/*
 * Reads and writes user accounts in the users table, along with the clock preference of a new user
 * and the list of people a file is shared with. The statements are set up once at namespace level,
 * and the repository's methods bind values to them over a shared connection pool, keeping no other
 * state between calls. Whole records are read through one table description that supplies both the
 * SQL and the scan order, while the user list uses a narrower one. Callers obtain the repository
 * through NewUserRepository and see only the store interface.
 */
#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "platform/json/record.hpp"
#include "platform/mysql/table.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_user {

using domain::User;

// Rows scan straight into users, the time-zone column's JSON text filling the
// time-zone map.
constexpr auto kUsers = mysql::Table<User>::of("users").rename(&User::MfaActive, "mfa_active");
const std::string kSelectUserById = kUsers.select() + " WHERE id = ?";
// Through the unique key: the address in lower case, byte for byte.
const std::string kSelectUsersByEmail = kUsers.select() + " WHERE email_key = LOWER(?)";
const std::string kSelectUsersByUsername = kUsers.select() + " WHERE username = ?";
// Followed by one placeholder per id and ")".
const std::string kSelectUsersIn = kUsers.select() + " WHERE id IN (";
// The user list leaves the password hash and the two-factor secret unread:
// no caller of the list uses them, and the answer never shows them.
constexpr auto kUserList = kUsers.without(&User::Password, &User::MfaSecret);
const std::string kSelectAllUsers = kUserList.select();
// The column order must match the SharedRow tuple in GetSharedUsersForFile. Being an inner join,
// it leaves out shares whose user row no longer exists.
constexpr std::string_view kSelectSharedUsersForFile =
    "SELECT users.id, users.name, users.lastname, users.email, users.photo, file_share.expiration, "
    "file_share.allow_reshare, file_share.allow_edit, file_share.allow_edit_meta "
    "FROM users, file_share "
    "WHERE file_share.file_id = ? AND file_share.share_with = users.id AND file_share.share_type = 1";
constexpr std::string_view kSelectStorageById = "SELECT storage FROM users WHERE id = ?";
const std::string kInsertUser = kUsers.insert();
// The category and the name are fixed in the statement, so a caller binds only the user id and the
// value.
constexpr std::string_view kInsertClockDisplayPreference =
    "INSERT INTO preferences (user_id, category, name, value) VALUES (?, 'display_settings', 'clock_display', ?)";
constexpr std::string_view kUpdateDeactivatedAt = "UPDATE users SET deactivated_at = ? WHERE id = ?";
// The username, storage, password and photo are not in this statement and keep their stored
// values.
constexpr std::string_view kUpdateUserDetails =
    "UPDATE users SET email = ?, role = ?, name = ?, lastname = ?, quota = ? WHERE id = ?";
constexpr std::string_view kUpdateMfaActive = "UPDATE users SET mfa_active = ? WHERE id = ?";
constexpr std::string_view kUpdateMfaSecret = "UPDATE users SET mfa_secret = ? WHERE id = ?";
constexpr std::string_view kUpdateEmail = "UPDATE users SET email = ? WHERE id = ?";
constexpr std::string_view kUpdateName = "UPDATE users SET name = ?, lastname = ? WHERE id = ?";
constexpr std::string_view kUpdatePassword = "UPDATE users SET password = ? WHERE id = ?";
constexpr std::string_view kUpdatePhoto = "UPDATE users SET photo = ? WHERE id = ?";
constexpr std::string_view kUpdateTimezone = "UPDATE users SET timezone = ? WHERE id = ?";

// Whole seconds since the Unix epoch, with the fraction dropped.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class userRepository final : public store::UserStore {
 public:
  explicit userRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  // Switches between active and deactivated according to the value the caller passes in, without
  // reading the row. With `current` 0 the present time is stored and returned; with `current`
  // 1700000000 the result is 0, which makes the user active again.
  store::Result<std::int64_t> DeactivateUser(std::string_view id, std::int64_t current) override {
    const std::int64_t next = current != 0 ? 0 : nowSeconds();
    if (auto r = Db->exec(kUpdateDeactivatedAt, next, id); !r) return std::unexpected(r.error());
    return next;
  }

  store::Result<void> EditUser(const domain::UserPatch& p) override {
    // The values follow the SET list, and the id comes last for the WHERE clause.
    return done(Db->exec(kUpdateUserDetails, p.Email, p.Role, p.Name, p.LastName, p.Quota, p.ID));
  }

  // Only the id of `user` is used. The flag and the secret are separate columns, so switching the
  // flag leaves the secret in place.
  store::Result<void> EnableMfa(const domain::User& user, bool active) override {
    return done(Db->exec(kUpdateMfaActive, active, user.ID));
  }

  // An unknown address is not an error: the result is a success holding a default user. Callers
  // must test a field such as the id to know whether someone was found.
  store::Result<domain::User> FindByEmail(std::string_view email) override {
    return lastMatch(kSelectUsersByEmail, email);
  }

  // The name is bound as given, without the lower-casing of the email lookup. An unknown name
  // gives a default user, as there.
  store::Result<domain::User> FindByUsername(std::string_view username) override {
    return lastMatch(kSelectUsersByUsername, username);
  }

  // Unlike the lookups by email and username, a missing row shows here as an empty optional.
  store::Result<std::optional<domain::User>> FindUserByID(std::string_view id) override {
    return Db->optional(kUsers.columns(), kSelectUserById, id);
  }

  // The statement has no ORDER BY, so users need not come back in the order of `ids`. An id given
  // twice yields its row once, and an unknown id yields none.
  store::Result<std::vector<domain::User>> FindUsers(const std::vector<std::string>& ids) override {
    // An empty list is answered here because MySQL does not accept `IN ()`.
    if (ids.empty()) return std::vector<domain::User>{};
    const std::string sql = kSelectUsersIn + mysql::placeholders(ids.size()) + ")";
    auto users = Db->query(kUsers.columns(), sql, mysql::Args::of(ids));
    // The failure is logged and still returned to the caller.
    if (!users) vdlog::Error("%s", users.error().message);
    return users;
  }

  // The owner id does not filter anything. It only decides which of the returned people carries
  // the Owner mark.
  store::Result<std::vector<domain::SharedUsers>> GetSharedUsersForFile(std::string_view file_id,
                                                                        std::string_view owner_id) override {
    using SharedRow =
        std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, bool, bool, bool>;
    auto rows = Db->query<SharedRow>(kSelectSharedUsersForFile, file_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<domain::SharedUsers> out;
    out.reserve(rows->size());
    for (auto& [id, name, lastname, email, photo, expiration, reshare, edit, edit_meta] : *rows) {
      domain::SharedUsers s;
      // The comparison has to come before the next line, which moves the id out of the row.
      s.Owner = id == owner_id;
      s.ID = std::move(id);
      s.Name = std::move(name);
      s.LastName = std::move(lastname);
      s.Email = std::move(email);
      s.Photo = std::move(photo);
      s.Expiration = std::move(expiration);
      s.AllowReShare = reshare;
      s.AllowEdit = edit;
      s.AllowEditMeta = edit_meta;
      out.push_back(std::move(s));
    }
    return out;
  }

  // The password hash and the two-factor secret are not scanned, so they hold their defaults in
  // these users. Such a record must not be used to check a login.
  store::Result<std::vector<domain::User>> GetUsers() override {
    return Db->query(kUserList.columns(), kSelectAllUsers);
  }

  // Writes the user row first and then the clock preference under the same new id. A failure of
  // either statement is returned as the error.
  store::Result<domain::User> InsertUser(const domain::NewUser& in) override {
    const std::string id = utils::NewID();
    // The stored row: no photo, the automatic time zone, no second factor.
    domain::User row;
    row.ID = id;
    row.Email = in.Email;
    row.Role = in.Role;
    row.Password = in.Password;
    // The storage name starts out equal to the username.
    row.Storage = in.Username;
    row.Username = in.Username;
    row.Name = in.Name;
    row.LastName = in.LastName;
    row.Quota = in.Quota;
    // The time zone is an optional map, so it has to be created before entries can be assigned.
    // Its values are texts, including the "true".
    row.Timezone.emplace();
    row.Timezone->insert_or_assign("useAutomaticTimezone", "true");
    row.Timezone->insert_or_assign("automaticTimezone", "Europe/Helsinki");
    row.Timezone->insert_or_assign("manualTimezone", "");
    row.Created = nowSeconds();
    auto inserted = Db->exec(kInsertUser, kUsers.values(row));
    if (!inserted) return std::unexpected(inserted.error());
    if (auto pref = Db->exec(kInsertClockDisplayPreference, id, in.ClockDisplay); !pref)
      return std::unexpected(pref.error());

    // The answer is built from the request, not read back. It repeats the request's photo and
    // deactivation time, and leaves the time zone and the creation time at their defaults.
    domain::User u;
    u.ID = id;
    u.Email = in.Email;
    u.Role = in.Role;
    u.Password = in.Password;
    u.Storage = in.Username;
    u.Username = in.Username;
    u.Name = in.Name;
    u.LastName = in.LastName;
    u.Quota = in.Quota;
    u.Photo = in.Photo;
    u.DeactivatedAt = in.DeactivatedAt;
    return u;
  }

  // An unknown id gives an empty string with success, the same answer as a user whose storage is
  // stored empty.
  store::Result<std::string> Storage(std::string_view id) override {
    auto rows = Db->query<std::string>(kSelectStorageById, id);
    if (!rows) return std::unexpected(rows.error());
    return rows->empty() ? std::string() : rows->back();
  }

  store::Result<bool> UpdateEmail(std::string_view id, std::string_view email) override {
    return changed(Db->exec(kUpdateEmail, email, id));
  }

  // Stores the secret without touching the active flag, which EnableMfa sets.
  store::Result<void> UpdateMfaSecret(const domain::User& user, std::string_view secret) override {
    return done(Db->exec(kUpdateMfaSecret, secret, user.ID));
  }

  store::Result<bool> UpdateName(std::string_view id, std::string_view name, std::string_view lastname) override {
    return changed(Db->exec(kUpdateName, name, lastname, id));
  }

  // The value goes into the column as given, so the password must be hashed before this call.
  store::Result<bool> UpdatePassword(std::string_view id, std::string_view hash) override {
    return changed(Db->exec(kUpdatePassword, hash, id));
  }

  // The name is returned as an owned string, because the parameter is only a view of the caller's
  // text.
  store::Result<std::string> UpdatePhoto(std::string_view id, std::string_view file_name) override {
    if (auto r = Db->exec(kUpdatePhoto, file_name, id); !r) return std::unexpected(r.error());
    return std::string(file_name);
  }

  // The JSON text is stored as passed. User reads later decode this column into the time-zone map,
  // so the text must fit that shape.
  store::Result<bool> UpdateTimezone(std::string_view id, std::string_view timezone_json) override {
    return changed(Db->exec(kUpdateTimezone, timezone_json, id));
  }

 private:
  // Keeps the error and drops the execution details, for methods that promise only success or
  // failure.
  static store::Result<void> done(const store::Result<mysql::ExecResult>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
  }
  // True says that the statement ran without an error. The execution result is not examined for
  // how many rows it touched.
  static store::Result<bool> changed(const store::Result<mysql::ExecResult>& r) {
    if (!r) return std::unexpected(r.error());
    return true;
  }

  // Every matching row is read; the last one wins. No row: an empty record.
  store::Result<domain::User> lastMatch(std::string_view sql, std::string_view value) {
    auto users = Db->query(kUsers.columns(), sql, value);
    if (!users) return std::unexpected(users.error());
    if (users->empty()) return domain::User{};
    // cppcheck-suppress returnStdMoveLocal ; moves an element of the list out, not a local
    return std::move(users->back());
  }

  // Shared ownership keeps the pool alive for as long as the repository exists.
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_user

// The concrete class stays inside the detail namespace, and callers receive it as the interface.
std::shared_ptr<store::UserStore> NewUserRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_user::userRepository>(std::move(db));
}

}  // namespace vd::sqlstore
