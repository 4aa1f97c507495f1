#pragma once

#include "store/result.hpp"

namespace vd::store {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
};

}  // namespace vd::store
