#pragma once

#include "store/result.hpp"

namespace vd::store {

// Repository interfaces; each owning area adds its operations.
class AuthStore {
 public:
  virtual ~AuthStore() = default;
};

}  // namespace vd::store
