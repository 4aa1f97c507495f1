#pragma once

#include "store/result.hpp"

namespace vd::store {

class AdministrationStore {
 public:
  virtual ~AdministrationStore() = default;
};

}  // namespace vd::store
