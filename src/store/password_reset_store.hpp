#pragma once

#include <string_view>

#include "domain/accounts.hpp"
#include "store/result.hpp"

namespace vd::store {

// The password-reset and registration links (`password_resets`). Rows are
// keyed by the SHA-256 digest of the link text; the text itself is never stored.
class PasswordResetStore {
 public:
  virtual ~PasswordResetStore() = default;

  // Inserts a link for the user that stays valid for 24 hours from now.
  virtual Result<void> Create(std::string_view user_id, std::string_view digest) = 0;
  // Deletes every row holding the digest.
  virtual Result<void> Delete(std::string_view digest) = 0;
  // The row holding the digest; no such row is the error "sql: no rows in result set".
  virtual Result<domain::PasswordReset> Get(std::string_view digest) = 0;
};

}  // namespace vd::store
