#pragma once

// Locks of the database that span several repository calls of one
// operation. Every server process on the database shares them, so work under
// one of them runs in one process at a time.

#include <cstdint>
#include <memory>
#include <string_view>

#include "store/result.hpp"

namespace vd::store {

class LockStore {
 public:
  virtual ~LockStore() = default;

  // Holds the lock `name` until the handle is released, waiting up to
  // `wait_seconds` for another holder; after that the error `busy_text`.
  virtual Result<std::shared_ptr<void>> Hold(std::string_view name, std::string_view busy_text, int wait_seconds) = 0;
  // This process's turn at the nightly jobs named `job` for the night
  // planned at `night` (Unix seconds): a handle to hold while they run, or
  // none (a null handle) when another process runs them now or has claimed
  // that night or a later one.
  virtual Result<std::shared_ptr<void>> ClaimNightlyJob(std::string_view job, std::int64_t night) = 0;
};

}  // namespace vd::store
