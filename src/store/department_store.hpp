#pragma once

#include "store/result.hpp"

namespace vd::store {

class DepartmentStore {
 public:
  virtual ~DepartmentStore() = default;
};

}  // namespace vd::store
