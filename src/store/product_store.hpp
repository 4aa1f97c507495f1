#pragma once

#include "store/result.hpp"

namespace vd::store {

class ProductStore {
 public:
  virtual ~ProductStore() = default;
};

}  // namespace vd::store
