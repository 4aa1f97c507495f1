#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/user.hpp"
#include "store/result.hpp"

namespace vd::store {

// The no-such-cookie error text of a request without the named cookie.
inline constexpr std::string_view kNoCookieText = "http: named cookie not present";

// Browser sessions: one Redis string key per session id, holding the
// record's JSON, with a time to live.
class AuthStore {
 public:
  virtual ~AuthStore() = default;

  // Deleting a key that does not exist is no error.
  virtual Result<void> Delete(std::string_view key) = 0;
  // A missing key, a Redis failure and undecodable text are errors.
  virtual Result<domain::SessionDetails> Get(std::string_view key) = 0;
  // Every session record of the user, in scan order; [] when none.
  virtual Result<std::vector<domain::SessionDetails>> GetMySessions(std::string_view user_id) = 0;
  // The user id of the session named by the request's VDAUTH cookie (its
  // value, passed in so that the store stays free of HTTP). Without the
  // cookie: the no-such-cookie error. An unreadable session: "" and no error.
  virtual Result<std::string> GetUser(const std::optional<std::string>& session_cookie) = 0;
  // Stores the record with a time to live of days x 86400 seconds (none
  // when not positive).
  virtual Result<void> Set(std::string_view key, std::int64_t days, const domain::SessionDetails& value) = 0;
  // Rewrites the record keeping the key's remaining time to live; a key that
  // no longer exists is not written again.
  virtual Result<void> UpdateLastActivity(const domain::SessionDetails& value) = 0;
  // Rewrites the record under its AccessToken with a fresh time to live.
  virtual Result<void> UpdateSession(const domain::SessionDetails& value, std::int64_t days) = 0;
};

}  // namespace vd::store
