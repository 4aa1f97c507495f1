#pragma once

#include <string_view>

#include "domain/user.hpp"
#include "store/result.hpp"

namespace vd::store {

class AdministrationStore {
 public:
  virtual ~AdministrationStore() = default;

  // The live (not revoked, not deleted) token whose text equals `token`
  // after one leading "Bearer " is stripped. No such row is the driver's
  // no-rows error.
  virtual Result<domain::UserToken> ValidToken(std::string_view token) = 0;
};

}  // namespace vd::store
