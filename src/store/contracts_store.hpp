#pragma once

#include "store/result.hpp"

namespace vd::store {

class ContractsStore {
 public:
  virtual ~ContractsStore() = default;
};

}  // namespace vd::store
