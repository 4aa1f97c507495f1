#pragma once

// Handing freed heap memory back to the system after a large answer.

#include <malloc.h>

namespace vd::utils {

// When it leaves its scope, returns the heap memory freed so far to the
// system. Each handler thread allocates from its own heap arena, which keeps
// what it frees: without this, a report that held hundreds of megabytes while
// it was made leaves the process that large, and the next one on another
// thread adds its own. Declare it before the report's data, so that it runs
// after they are gone.
class FreedMemoryReturned {
 public:
  FreedMemoryReturned() = default;
  FreedMemoryReturned(const FreedMemoryReturned&) = delete;
  FreedMemoryReturned& operator=(const FreedMemoryReturned&) = delete;
  ~FreedMemoryReturned() { malloc_trim(0); }
};

}  // namespace vd::utils
