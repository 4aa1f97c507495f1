#pragma once

#include "store/result.hpp"

namespace vd::store {

class DestinationStore {
 public:
  virtual ~DestinationStore() = default;
};

}  // namespace vd::store
