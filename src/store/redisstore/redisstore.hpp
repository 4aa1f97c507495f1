#pragma once

// The session repository over Redis.

#include <memory>

#include "platform/redis/client.hpp"
#include "store/auth_store.hpp"

namespace vd::redisstore {

// The no-value error text of a key that does not exist.
inline constexpr std::string_view kNilText = "redis: nil";

std::shared_ptr<store::AuthStore> NewRedisRepository(std::shared_ptr<redis::Client> client);

}  // namespace vd::redisstore
