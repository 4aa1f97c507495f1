#pragma once

#include "store/result.hpp"

namespace vd::store {

class NotificationStore {
 public:
  virtual ~NotificationStore() = default;
};

}  // namespace vd::store
