#pragma once

#include "store/result.hpp"

namespace vd::store {

class RouteStore {
 public:
  virtual ~RouteStore() = default;
};

}  // namespace vd::store
