#pragma once

#include "store/result.hpp"

namespace vd::store {

class PasswordResetStore {
 public:
  virtual ~PasswordResetStore() = default;
};

}  // namespace vd::store
