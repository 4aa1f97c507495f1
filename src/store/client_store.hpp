#pragma once

#include "store/result.hpp"

namespace vd::store {

class ClientStore {
 public:
  virtual ~ClientStore() = default;
};

}  // namespace vd::store
