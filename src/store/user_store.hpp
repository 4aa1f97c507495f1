#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/user.hpp"
#include "store/result.hpp"

namespace vd::store {

// The `users` table. Every operation runs one statement (two for
// InsertUser) on the shared pool and passes the driver's errors up unchanged.
// The single-column updates succeed whatever number of rows they change.
class UserStore {
 public:
  virtual ~UserStore() = default;

  // Toggles the deactivation: a current value other than 0 stores 0, 0
  // stores the current time. Returns the value stored.
  virtual Result<std::int64_t> DeactivateUser(std::string_view id, std::int64_t current) = 0;
  // Sets email, role, name, lastname and quota; the patch's Photo is not stored.
  virtual Result<void> EditUser(const domain::UserPatch& patch) = 0;
  virtual Result<void> EnableMfa(const domain::User& user, bool active) = 0;
  // The last row whose email equals the argument; no match is an empty
  // record (empty ID, no time-zone map) and no error.
  virtual Result<domain::User> FindByEmail(std::string_view email) = 0;
  virtual Result<domain::User> FindByUsername(std::string_view username) = 0;
  // No row: no user and no error.
  virtual Result<std::optional<domain::User>> FindUserByID(std::string_view id) = 0;
  virtual Result<std::vector<domain::User>> FindUsers(const std::vector<std::string>& ids) = 0;
  // The users a file is shared with (share type 1); Owner is set for the
  // file's owner.
  virtual Result<std::vector<domain::SharedUsers>> GetSharedUsersForFile(std::string_view file_id,
                                                                         std::string_view owner_id) = 0;
  // Every row, active and deactivated, unsorted; [] when there are none.
  virtual Result<std::vector<domain::User>> GetUsers() = 0;
  // Inserts the user and its clock-display preference; returns the user as
  // built from the input with the new id.
  virtual Result<domain::User> InsertUser(const domain::NewUser& user) = 0;
  virtual Result<std::string> Storage(std::string_view id) = 0;
  virtual Result<bool> UpdateEmail(std::string_view id, std::string_view email) = 0;
  virtual Result<void> UpdateMfaSecret(const domain::User& user, std::string_view secret) = 0;
  virtual Result<bool> UpdateName(std::string_view id, std::string_view name, std::string_view lastname) = 0;
  virtual Result<bool> UpdatePassword(std::string_view id, std::string_view hash) = 0;
  virtual Result<std::string> UpdatePhoto(std::string_view id, std::string_view file_name) = 0;
  virtual Result<bool> UpdateTimezone(std::string_view id, std::string_view timezone_json) = 0;
};

}  // namespace vd::store
