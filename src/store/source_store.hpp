#pragma once

#include "store/result.hpp"

namespace vd::store {

class SourceStore {
 public:
  virtual ~SourceStore() = default;
};

}  // namespace vd::store
