#pragma once

#include "store/result.hpp"

namespace vd::store {

class ClientDataStore {
 public:
  virtual ~ClientDataStore() = default;
};

}  // namespace vd::store
