#pragma once

#include "store/result.hpp"

namespace vd::store {

class UserStore {
 public:
  virtual ~UserStore() = default;
};

}  // namespace vd::store
